// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <systemd/sd-bus.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service/bus/Actions.h"

namespace tarvo::service::bus {

// polkit's answer for each call, asked of the authority for the caller (subject
// "system-bus-name"), with user interaction only when the caller's message allows it.
class Authority {
public:
    // `name`: the authority's bus name on `bus` (org.freedesktop.PolicyKit1 on the system bus);
    // nullopt: every call is allowed (the simulated board's service unless a test names one).
    // `rootAllowed`: a caller that is root to the bus may do everything without a question, as
    // it could anyway (the boot profile's unit runs as root, with nobody to ask).
    Authority(sd_bus* bus, std::optional<std::string> name, bool rootAllowed = false);
    ~Authority();
    Authority(const Authority&) = delete;
    Authority& operator=(const Authority&) = delete;

    // Whether `m`'s sender may do all of `actions`, asked one after another without blocking.
    // >0: allowed. 0: an answer is awaited; the bus dispatches `m` again once it came, and the
    // handler, which returns 1 meanwhile and replies nothing, asks again and gets it. <0: refused
    // (`error` says why, one line) or not askable.
    // `interaction`: false asks without it whatever the message allows.
    int Check(sd_bus_message* m, const std::vector<Action>& actions, sd_bus_error* error,
              bool interaction = true);
    // The same for a property read (Get, GetAll), asked without interaction before the bus
    // dispatches the read to the getters, which cannot wait: once allowed, AllowedNow says so to
    // each getter the read reaches.
    int CheckProperties(sd_bus_message* m, const std::vector<Action>& actions, sd_bus_error* error);
    bool AllowedNow(sd_bus_message* m) const;

    // Calls wait for an answer.
    bool Waiting() const { return !queries_.empty(); }

private:
    struct Verdict {
        bool allowed = false;
        std::string error;  // the D-Bus error name when refused
        std::string text;
    };
    struct Query {
        Authority* owner = nullptr;
        sd_bus_message* request = nullptr;  // a reference, dispatched again on the answer
        sd_bus_slot* slot = nullptr;        // the pending question
        bool interactive = false;
        Action asking{};
        std::map<std::string, Verdict> verdicts;  // by action id
        ~Query();
    };

    static int OnAnswer(sd_bus_message* reply, void* userdata, sd_bus_error* error);
    // The CheckAuthorization call for `m`'s sender and `action`.
    int Question(sd_bus_message* m, const Action& action, bool interactive, sd_bus_message** call);
    static Verdict Judge(sd_bus_message* reply, const Action& action, bool interactive);
    static int Refuse(const Verdict& verdict, sd_bus_error* error);
    // The bus's word (taken when the caller connected) that the caller is root.
    bool CallerIsRoot(sd_bus_message* m) const;

    sd_bus* bus_;
    std::optional<std::string> name_;
    bool rootAllowed_;
    std::map<sd_bus_message*, std::unique_ptr<Query>> queries_;
    // The last property read allowed (a reference): GetAll reads every property of one call.
    sd_bus_message* allowedNow_ = nullptr;
};

}  // namespace tarvo::service::bus
