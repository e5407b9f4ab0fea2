// SPDX-License-Identifier: GPL-3.0-or-later
// `tarvo`: the application on the real board. The window runs as the user; port access lives
// in tarvo-helper, started through pkexec (or directly as root) when the window enables access.
#include "app/Program.h"
#include "hw/remote/RealBoard.h"

int main(int argc, char** argv) {
    const std::unique_ptr<tarvo::hw::PortBackend> backend =
        tarvo::hw::remote::MakeRealBoardBackend();
    return tarvo::app::RunTarvo(argc, argv, "tarvo", *backend);
}
