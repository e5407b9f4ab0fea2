// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace tarvo::helper {

// Keeps the helper alive for its client's last write-back: it leaves the client's session and
// process group (so that Ctrl-C, Ctrl-\ and the terminal's hang-up, sent to the foreground group,
// do not reach it) and ignores SIGINT, SIGQUIT, SIGHUP, SIGTERM and SIGTSTP, which a session
// stop sends to every process of the session. The helper then ends when its input closes, which
// the client's end does at the latest when it dies. SIGPIPE is ignored as well: a client that
// went away ends the helper through a failed write.
void OutliveClientSignals();

}  // namespace tarvo::helper
