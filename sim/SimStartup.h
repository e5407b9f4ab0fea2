// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hw/PortBackend.h"
#include "posix/PidLock.h"
#include "sim/SimBoard.h"

namespace tarvo::sim {

// What `tarvo-sim` needs to start: the board, or why it must not start.
struct SimStartup {
    // Held on "<state file>.lock" while the board lives, so that one program at a time uses the
    // board; declared first so that it is released after the board has saved its state.
    posix::PidLock lock;
    std::unique_ptr<hw::PortBackend> board;  // null when `error` is set
    std::string error;  // non-empty: refuse to start; names the file and what is wrong
    std::vector<std::string> warnings;  // one line each, e.g. an unwritable trace path
    // Writes the board's state file now: false when it cannot be saved (the board has said why
    // through its warning sink). Null when there is no board.
    std::function<bool()> save;
};

using GetEnv = std::function<const char*(const char*)>;

// The simulated board, configured by TARVO_SIM_BOARD, TARVO_SIM_TRACE and TARVO_SIM_PORT_ACCESS
// through `getenv`. The board saves its state when it is destroyed (when port access was
// enabled). A board that another program has open is refused: "Another tarvo program (pid 1234)
// is using the board.". The lock file keeps the state file's owner. In a directory this process
// cannot write, where the lock file cannot be made or opened, the board runs unlocked: this
// process cannot replace the state file there, and the board says once that it cannot save. A
// lock held there is still refused.
// `warn` takes the board's warnings while it runs (null: stderr, as "tarvo-sim: ...").
SimStartup OpenSimBoard(const GetEnv& getenv, WarningSink warn = {});

// Where the state file lives when TARVO_SIM_BOARD is not set: $XDG_STATE_HOME/tarvo/sim-board.json,
// or ~/.local/state/tarvo/sim-board.json when XDG_STATE_HOME is unset, empty or relative. Empty
// when neither it nor HOME gives a place.
std::string DefaultStatePath(const GetEnv& getenv);

}  // namespace tarvo::sim
