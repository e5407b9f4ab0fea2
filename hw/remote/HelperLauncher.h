// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::hw::remote {

// A started helper: its standard input and output are one end of a socket, `fd` the other.
struct HelperConnection {
    int fd = -1;
    // Waits up to `timeoutMs` for the helper to end and returns its wait status (as waitpid
    // gives it), or nullopt while it still runs.
    std::function<std::optional<int>(int timeoutMs)> wait;
};

struct LaunchOutcome {
    std::optional<HelperConnection> connection;
    std::string error;  // one line when nothing was started
};

// Starts the helper; separated from the client so that tests need no processes or pkexec.
class HelperLauncher {
public:
    virtual ~HelperLauncher() = default;
    virtual LaunchOutcome Launch() = 0;
    // One line saying why the helper ended before it answered, from its wait status.
    virtual std::string ExplainEarlyExit(int waitStatus) const;
};

// How a program is started: its argument list, its environment (nullopt: inherit ours), and
// what its exit statuses mean before the handshake.
struct SpawnSpec {
    std::vector<std::string> argv;
    std::optional<std::vector<std::string>> env;
    std::function<std::string(int waitStatus)> explain;  // empty: the generic wording
    // A descriptor of this process that the program gets as descriptor `passAs` (a lock it
    // takes over); -1: none. It stays open here.
    int passFd = -1;
    int passAs = 3;
};

// Starts argv[0] with posix_spawn, standard input and output on the socket, no signal blocked;
// standard error is shared with this process.
std::unique_ptr<HelperLauncher> MakeSpawnLauncher(SpawnSpec command);

// "the port helper ended with status 3", "the port helper was killed by signal 9", "... signal
// 31 (a system call outside its filter)".
std::string DescribeExit(int waitStatus);

}  // namespace tarvo::hw::remote
