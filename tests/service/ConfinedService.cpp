// SPDX-License-Identifier: GPL-3.0-or-later
// The real board's service loop (service::bus::Serve) under the real board's confinement
// (service::bus::Confine: root given up when run as root, then the service's system call filter),
// on the simulated board kept in memory (no state file, no trace: nothing the real service does
// not do), with polkit's authority asked on the same bus. confined_service_test.py drives it on a
// private bus: any system call the service makes that its list lacks ends it with SIGSYS.
// Usage: ConfinedService IDLE_SECONDS; the session bus from DBUS_SESSION_BUS_ADDRESS. Prints
// "ready" once it owns the name, just before the filter is installed.
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "posix/Privileges.h"
#include "service/BoardCore.h"
#include "service/bus/Confinement.h"
#include "service/bus/Serve.h"
#include "sim/BoardState.h"
#include "sim/SimBoard.h"

int main(int argc, char** argv) {
    long idle = 0;
    const std::string_view arg = argc == 2 ? argv[1] : "";
    if (const auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), idle);
        arg.empty() || ec != std::errc() || end != arg.data() + arg.size()) {
        std::fputs("usage: ConfinedService IDLE_SECONDS\n", stderr);
        return 2;
    }
    // A fixed wall clock: the host's would read the zone's file, which the real board's RTC
    // (bytes of the kernel's CMOS file) never does.
    tarvo::sim::SimBoardConfig config;
    config.wallNow = [] { return tarvo::sim::RtcTime{}; };
    tarvo::sim::SimBoard board(tarvo::sim::FactoryState(), std::move(config), nullptr);
    tarvo::service::BoardCore core(board);
    if (!core.Start().granted) {
        std::fputs("the simulated board refused access\n", stderr);
        return 3;
    }
    sd_event* event = nullptr;
    sd_bus* bus = nullptr;
    if (sd_event_default(&event) < 0 || sd_bus_open_user(&bus) < 0) {
        std::fputs("cannot reach the session bus\n", stderr);
        return 4;
    }
    const tarvo::service::bus::ServeEnd end = tarvo::service::bus::Serve(
        bus, event, core,
        {std::nullopt, std::chrono::seconds(idle), std::string("org.freedesktop.PolicyKit1")},
        [] {
            std::puts("ready");
            std::fflush(stdout);
            return geteuid() == 0
                       ? tarvo::service::bus::Confine(tarvo::posix::PrivilegeCalls::Real())
                       : tarvo::service::bus::RestrictSystemCalls();
        },
        [] {});
    return end.status;
}
