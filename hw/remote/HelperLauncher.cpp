// SPDX-License-Identifier: GPL-3.0-or-later
#include "hw/remote/HelperLauncher.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

extern char** environ;

namespace tarvo::hw::remote {

std::string DescribeExit(int waitStatus) {
    if (WIFSIGNALED(waitStatus)) {
        // The real helper's own system call filter kills it with SIGSYS: a fault of the program
        // (a call it makes that the filter lacks), which a report should name.
        return "the port helper was killed by signal " + std::to_string(WTERMSIG(waitStatus)) +
               (WTERMSIG(waitStatus) == SIGSYS ? " (a system call outside its filter)" : "");
    }
    return "the port helper ended with status " + std::to_string(WEXITSTATUS(waitStatus));
}

std::string HelperLauncher::ExplainEarlyExit(int waitStatus) const {
    return DescribeExit(waitStatus);
}

namespace {

std::vector<char*> CStrings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

std::optional<int> WaitChild(pid_t pid, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            return status;
        }
        if (r < 0 && errno != EINTR) {
            return std::nullopt;  // not ours any more
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

class SpawnLauncher : public HelperLauncher {
public:
    explicit SpawnLauncher(SpawnSpec command) : spec_(std::move(command)) {}

    LaunchOutcome Launch() override {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            return {std::nullopt, std::string("cannot create a socket: ") + std::strerror(errno)};
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        // dup2 onto a number the descriptor already has would keep its close-on-exec flag: go
        // through a fresh copy, which closes with exec itself.
        const int passed =
            spec_.passFd >= 0 ? fcntl(spec_.passFd, F_DUPFD_CLOEXEC, spec_.passAs + 1) : -1;
        if (passed >= 0) {
            posix_spawn_file_actions_adddup2(&actions, passed, spec_.passAs);
        }
        std::vector<std::string> argv = spec_.argv;
        std::vector<char*> cargv = CStrings(argv);
        std::vector<std::string> env = spec_.env.value_or(std::vector<std::string>{});
        std::vector<char*> cenv = CStrings(env);
        // The front ends hold the termination signals from their first line on, and a signal
        // mask outlives exec: the program (pkexec and its text authentication agent) starts with
        // none blocked, so that Ctrl-C reaches it. The handlers that catch them end with exec
        // anyway: there they are back at their defaults.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, cargv[0], &actions, &attributes, cargv.data(),
                                   spec_.env ? cenv.data() : environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (passed >= 0) {
            close(passed);
        }
        if (rc != 0) {
            close(fds[0]);
            return {std::nullopt, "cannot start " + spec_.argv[0] + ": " + std::strerror(rc)};
        }
        return {HelperConnection{fds[0], [pid](int ms) { return WaitChild(pid, ms); }}, {}};
    }

    std::string ExplainEarlyExit(int waitStatus) const override {
        return spec_.explain ? spec_.explain(waitStatus) : DescribeExit(waitStatus);
    }

private:
    SpawnSpec spec_;
};

}  // namespace

std::unique_ptr<HelperLauncher> MakeSpawnLauncher(SpawnSpec command) {
    return std::make_unique<SpawnLauncher>(std::move(command));
}

}  // namespace tarvo::hw::remote
