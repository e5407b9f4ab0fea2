// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace tarvo::cli {

// When a terminal client starts polkit's text agent: only a user who may be asked (not root,
// whom the service does not ask) at a terminal (standard input), and only when asking is allowed.
struct AgentPlan {
    std::string program;       // pkttyagent
    bool askPassword = false;  // not --no-ask-password
    bool terminal = false;     // standard input is a terminal
    bool root = false;         // the effective user is root
};

// The plan for this process: the installed pkttyagent, its terminal and user.
AgentPlan AgentPlanHere(bool askPassword);

// polkit's text agent for this process, registered before the first call that may need it (it
// closes the notify descriptor once registered) and stopped when this ends. A program that is
// missing or fails to start leaves none: polkit then answers as if nobody could be asked.
class PolkitAgent {
public:
    static std::unique_ptr<PolkitAgent> Start(const AgentPlan& plan);
    ~PolkitAgent();
    PolkitAgent(const PolkitAgent&) = delete;
    PolkitAgent& operator=(const PolkitAgent&) = delete;

    pid_t Pid() const { return pid_; }

private:
    explicit PolkitAgent(pid_t pid) : pid_(pid) {}
    pid_t pid_;
};

}  // namespace tarvo::cli
