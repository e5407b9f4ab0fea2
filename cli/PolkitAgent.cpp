// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/PolkitAgent.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tarvo::cli {

namespace {

// How long the agent may take to register; polkit asks nobody for a call made before that.
constexpr int kRegisterMilliseconds = 10'000;

}  // namespace

AgentPlan AgentPlanHere(bool askPassword) {
    return {TARVO_PKTTYAGENT_PATH, askPassword, ::isatty(STDIN_FILENO) == 1, ::geteuid() == 0};
}

std::unique_ptr<PolkitAgent> PolkitAgent::Start(const AgentPlan& plan) {
    if (!plan.askPassword || !plan.terminal || plan.root ||
        ::access(plan.program.c_str(), X_OK) != 0) {
        return nullptr;
    }
    int notify[2];
    if (::pipe2(notify, O_CLOEXEC) != 0) {
        return nullptr;
    }
    const std::string process = std::to_string(::getpid());
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The agent reads the password from this terminal; it gets the signals a terminal sends,
        // whatever this process holds back.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int fd = ::dup(notify[1]);  // without close-on-exec
        if (fd < 0) {
            ::_exit(127);
        }
        const std::string fdText = std::to_string(fd);
        ::execl(plan.program.c_str(), plan.program.c_str(), "--process", process.c_str(),
                "--notify-fd", fdText.c_str(), "--fallback", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(notify[1]);
    if (pid < 0) {
        ::close(notify[0]);
        return nullptr;
    }
    // Registered once it closes its end; ended, the same.
    pollfd p{notify[0], POLLIN, 0};
    char byte = 0;
    while (::poll(&p, 1, kRegisterMilliseconds) > 0 && ::read(notify[0], &byte, 1) > 0) {
    }
    ::close(notify[0]);
    return std::unique_ptr<PolkitAgent>(new PolkitAgent(pid));
}

PolkitAgent::~PolkitAgent() {
    ::kill(pid_, SIGTERM);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace tarvo::cli
