// SPDX-License-Identifier: GPL-3.0-or-later
// The real board's service as tarvod runs it - the Linux backend, the service loop
// (service::bus::Serve) with fan control, its bus connection (service::bus::OpenBus: no
// descriptor passing) and its confinement (service::bus::Confine: root given up for the
// service's own user when run as root, then the service's system call filter) - on a machine of
// files and recorded port instructions (FakeMachine: a sysfs and procfs tree, the kernel's CMOS
// file as a plain file), with polkit's authority asked on the same bus.
// confined_service_test.py drives it on a private bus: a system call the service makes that its
// list lacks ends it with SIGSYS. Usage: ConfinedService IDLE_SECONDS; the session bus from
// DBUS_SESSION_BUS_ADDRESS, the machine's files under TEST_TMPDIR. Prints "ready" once it owns
// the name, just before the filter is installed.
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FakeMachine.h"
#include "hw/linux/LinuxPortBackend.h"
#include "posix/Privileges.h"
#include "service/BoardCore.h"
#include "service/bus/Confinement.h"
#include "service/bus/Connection.h"
#include "service/bus/Serve.h"
#include "service/bus/Watchdog.h"

int main(int argc, char** argv) {
    long idle = 0;
    const std::string_view arg = argc == 2 ? argv[1] : "";
    if (const auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), idle);
        arg.empty() || ec != std::errc() || end != arg.data() + arg.size()) {
        std::fputs("usage: ConfinedService IDLE_SECONDS\n", stderr);
        return 2;
    }
    // Never destroyed: removing its files at the end is no call the service makes (the test
    // removes the folder).
    auto* machine = new tarvo::test::FakeMachine;
    machine->AddBoard();
    machine->SetIoports(std::string(tarvo::test::kIoportsWithoutDrivers) + "0070-0077 : rtc0\n");
    machine->SetNvmem(std::vector<std::uint8_t>(242, 0x00));
    tarvo::hw::LinuxPortBackend backend(machine->System());
    // Fan control's record and kept choice beside the machine's files, opened before the filter
    // as tarvod does.
    tarvo::service::fan::FanLoopOptions fan;
    fan.recordPath = std::string(std::getenv("TEST_TMPDIR")) + "fan-record.json";
    fan.choicePath = std::string(std::getenv("TEST_TMPDIR")) + "fan-choice.json";
    fan.log = [](const std::string& line) { std::fprintf(stderr, "tarvod: %s\n", line.c_str()); };
    tarvo::service::BoardCore core(backend, {}, {}, fan);
    if (const tarvo::service::PortAccessState& access = core.Start(); !access.granted) {
        std::fprintf(stderr, "no port access: %s\n", access.reason.c_str());
        return 3;
    }
    if (const std::string failed = core.OpenFanRecord(); !failed.empty()) {
        std::fprintf(stderr, "%s\n", failed.c_str());
        return 3;
    }
    sd_event* event = nullptr;
    sd_bus* bus = nullptr;
    if (sd_event_default(&event) < 0 || tarvo::service::bus::OpenBus(false, &bus) < 0) {
        std::fputs("cannot reach the session bus\n", stderr);
        return 4;
    }
    // systemd's watchdog, as tarvod takes it: before the filter goes on.
    tarvo::service::bus::Watchdog watchdog = tarvo::service::bus::Watchdog::FromEnvironment();
    const tarvo::service::bus::ServeEnd end = tarvo::service::bus::Serve(
        bus, event, core,
        {std::nullopt, std::chrono::seconds(idle), std::string("org.freedesktop.PolicyKit1")},
        [] {
            std::puts("ready");
            std::fflush(stdout);
            return geteuid() == 0 ? tarvo::service::bus::Confine(tarvo::posix::PrivilegeCalls::Real(
                                        tarvo::service::bus::kServiceUser))
                                  : tarvo::service::bus::RestrictSystemCalls();
        },
        [] {}, &watchdog);
    core.FanOff(end.status != 0 ? "the service failed" : "the service stopped");
    return end.status;
}
