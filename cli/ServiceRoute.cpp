// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ServiceRoute.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "cli/ExitStatus.h"
#include "cli/PolkitAgent.h"
#include "cli/Say.h"
#include "sim/SimStartup.h"

namespace tarvo::cli {

bool SimServiceChosen() {
    const char* chosen = std::getenv("TARVO_SIM_SERVICE");
    // Only the exact text "1" counts: unset, empty, "0" and "true" all leave the service unchosen.
    return chosen != nullptr && std::string_view(chosen) == "1";
}

RealRoute ChooseRealRoute() {
    std::string missing = client::ServiceClient::SystemServiceMissing();
    // An empty string means that nothing is missing. This is tested before the user is, so root
    // also goes through the service when there is one, and the rescue route is taken only without
    // it.
    if (missing.empty()) {
        return {RealRoute::Kind::kService, {}};
    }
    if (::geteuid() == 0) {
        return {RealRoute::Kind::kRescue, std::move(missing)};
    }
    return {RealRoute::Kind::kNone,
            missing + "; without the board service only root opens the board (a rescue shell)"};
}

namespace {

client::ServiceClient::Connected ConnectSim() {
    std::string statePath;
    // A variable that is set but empty counts as unset and gives the default path.
    if (const char* board = std::getenv("TARVO_SIM_BOARD"); board != nullptr && *board != '\0') {
        statePath = board;
    } else {
        statePath = sim::DefaultStatePath([](const char* name) { return std::getenv(name); });
    }
    // Passing an error code keeps read_symlink from throwing; on failure `self` is simply empty.
    std::error_code ignored;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", ignored);
    return client::ServiceClient::ConnectSim(self, statePath);
}

}  // namespace

int WithService(std::ostream& err, bool askPassword, bool simulated,
                const std::function<int(client::ServiceClient&)>& command) {
    auto connected = simulated ? ConnectSim() : client::ServiceClient::ConnectSystem();
    for (const std::string& warning : connected.warnings) {
        Say(err, warning);
    }
    if (!connected.client) {
        Say(err, connected.error);
        return kExitNoAccess;
    }
    client::ServiceClient& service = *connected.client;
    // Set before PortAccess(), the first call made on the client here, so that the choice already
    // holds for it.
    service.AllowInteraction(askPassword);
    // The simulated board's service asks a test's stand-in, never a person.
    const std::unique_ptr<PolkitAgent> agent =
        simulated ? nullptr : PolkitAgent::Start(AgentPlanHere(askPassword));
    // By now an agent, if one was started, has registered or its wait has ended, so this call can
    // already lead to a password prompt.
    const auto access = service.PortAccess();
    if (!access.value) {
        Say(err, access.error);
        return kExitNoAccess;
    }
    // `first` says whether access was granted and `second` why not; when granted, a non-empty
    // `second` is only a warning.
    if (!access.value->first) {
        Say(err, "port access refused: " + access.value->second);
        return kExitNoAccess;
    }
    if (!access.value->second.empty()) {
        Say(err, "warning: " + access.value->second);
    }
    // The agent and the client are locals of this function, so both last until `command` returns;
    // it must not keep the reference beyond that.
    return command(service);
}

}  // namespace tarvo::cli
