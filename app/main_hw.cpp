// SPDX-License-Identifier: GPL-3.0-or-later
// `tarvo`: the application on the real board. The window runs as the user and never opens a port
// itself: the board service (tarvod on the system bus, started by the bus) owns the board.
// Without it the window opens as it does without port access, its warning saying what is
// missing.
#include <cstdio>
#include <string>
#include <utility>

#include "app/Program.h"
#include "client/ServiceClient.h"
#include "hw/RefusedBoard.h"

int main(int argc, char** argv) {
    constexpr const char* kName = "tarvo";
    // Before the board is reached: asking for help must not start a service.
    if (const auto status = tarvo::app::AnswerInformationOptions(argc, argv, kName)) {
        return *status;
    }
    std::string missing = tarvo::client::ServiceClient::SystemServiceMissing();
    if (missing.empty()) {
        tarvo::client::ServiceClient::Connected connected =
            tarvo::client::ServiceClient::ConnectSystem();
        if (connected.client) {
            return tarvo::app::RunTarvo(argc, argv, kName, std::move(connected.client));
        }
        missing = std::move(connected.error);
    }
    // As when the board refuses access: the window opens, its warning saying why.
    std::fprintf(stderr, "%s: %s\n", kName, missing.c_str());
    tarvo::hw::RefusedBoard unreachable(missing);
    return tarvo::app::RunTarvo(argc, argv, kName, unreachable);
}
