// SPDX-License-Identifier: GPL-3.0-or-later
// `tarvo`: the application on the real board. The window runs as the user. The board service
// (tarvod on the system bus, started by the bus) owns the board whenever the system bus has it;
// without it (no system bus, or the service's files missing) port access lives in tarvo-helper,
// started through pkexec (or directly as root) when the window enables access.
#include <cstdio>

#include "app/Program.h"
#include "client/ServiceClient.h"
#include "hw/RefusedBoard.h"
#include "hw/remote/RealBoard.h"

int main(int argc, char** argv) {
    constexpr const char* kName = "tarvo";
    // Before the board is reached: asking for help must not start a service or a helper.
    if (const auto status = tarvo::app::AnswerInformationOptions(argc, argv, kName)) {
        return *status;
    }
    if (tarvo::client::ServiceClient::SystemServicePresent()) {
        tarvo::client::ServiceClient::Connected connected =
            tarvo::client::ServiceClient::ConnectSystem();
        if (!connected.client) {
            // As when the board refuses access: the window opens, its warning saying why.
            std::fprintf(stderr, "%s: %s\n", kName, connected.error.c_str());
            tarvo::hw::RefusedBoard unreachable(connected.error);
            return tarvo::app::RunTarvo(argc, argv, kName, unreachable);
        }
        return tarvo::app::RunTarvo(argc, argv, kName, std::move(connected.client));
    }
    const std::unique_ptr<tarvo::hw::PortBackend> backend =
        tarvo::hw::remote::MakeRealBoardBackend();
    return tarvo::app::RunTarvo(argc, argv, kName, *backend);
}
