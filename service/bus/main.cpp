// SPDX-License-Identifier: GPL-3.0-or-later
// `tarvod`: the board service. Without --sim it is the real board's system service, started by
// the system bus through systemd as root: it opens the board (board check, lockdown, port
// claims, ports, the kernel's CMOS file, the lock) through the Linux backend, connects to the
// system bus and takes its name while still root, then gives up root and narrows its system calls
// before it serves anyone; polkit decides each call. With --sim it serves the simulated board
// (TARVO_SIM_BOARD, TARVO_SIM_TRACE, TARVO_SIM_PORT_ACCESS) on the session bus, started by the
// first front end that needs it, and asks polkit only when TARVO_SIM_AUTHORITY names a stand-in
// on the same bus (tests).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "hw/linux/LinuxPortBackend.h"
#include "posix/Privileges.h"
#include "service/BoardCore.h"
#include "service/bus/BusObject.h"
#include "service/bus/Confinement.h"
#include "service/bus/Connection.h"
#include "service/bus/FanStartup.h"
#include "service/bus/Serve.h"
#include "sim/SimStartup.h"

namespace {

struct Options {
    bool help = false;
    bool sim = false;
    bool restoreFan = false;
    std::string fanCurve;  // a curve file to take the fan with once serving
    int readyFd = -1;      // gets "ready" or the reason for not serving, one line, then is closed
    long idleSeconds = 60;
};

// polkit's authority on the system bus, asked for every call to the real board's service.
constexpr char kPolkitAuthority[] = "org.freedesktop.PolicyKit1";

constexpr char kUsage[] =
    "usage: tarvod [--idle-exit=SECONDS] [--fan-curve=FILE]\n"
    "       tarvod --restore-fan\n"
    "       tarvod --sim [--ready-fd=N] [--idle-exit=SECONDS] [--fan-curve=FILE]\n"
    "       tarvod --sim --restore-fan\n"
    "  --help            print this and end\n"
    "  --sim             serve the simulated board on the session bus; without it, serve the\n"
    "                    real board on the system bus (as root, started by systemd)\n"
    "  --ready-fd=N      with --sim: tell descriptor N the warnings (\"warning TEXT\" lines),\n"
    "                    then \"ready\" once serving or why not, and close it\n"
    "  --idle-exit=S     end after S seconds without a client while fan control does not hold\n"
    "                    the fan (default 60; 0: never)\n"
    "  --restore-fan     hand the fan back as a killed service's record says, and end (the\n"
    "                    unit's ExecStopPost=; without a record it does nothing)\n"
    "  --fan-curve=FILE  take the fan with this curve file at start (missing: no fan control;\n"
    "                    the real board's default: /etc/tarvo/fan.json)\n";

bool Number(std::string_view text, long& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value >= 0;
}

bool Parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        long n = 0;
        if (arg == "--help") {
            o.help = true;
        } else if (arg == "--sim") {
            o.sim = true;
        } else if (arg == "--restore-fan") {
            o.restoreFan = true;
        } else if (arg.starts_with("--fan-curve=") && arg.size() > 12) {
            o.fanCurve = arg.substr(12);
        } else if (arg.starts_with("--ready-fd=") && Number(arg.substr(11), n) && n > 2 &&
                   n < 1024) {
            o.readyFd = static_cast<int>(n);
        } else if (arg.starts_with("--idle-exit=") && Number(arg.substr(12), n) && n <= 86400) {
            o.idleSeconds = n;
        } else {
            return false;
        }
    }
    // The real board's service tells nobody but the journal.
    return o.sim || o.readyFd < 0;
}

// A warning for the front end that started this, before Tell.
void Warn(const Options& o, const std::string& line) {
    std::fprintf(stderr, "tarvod: %s\n", line.c_str());
    if (o.readyFd >= 0) {
        const std::string text = "warning " + line + "\n";
        (void)!::write(o.readyFd, text.data(), text.size());
    }
}

// Tells the front end that started this the last line, once.
void Tell(Options& o, const std::string& line) {
    if (o.readyFd >= 0) {
        const std::string text = line + "\n";
        (void)!::write(o.readyFd, text.data(), text.size());
        ::close(o.readyFd);
        o.readyFd = -1;
    }
}

int Refuse(Options& o, const std::string& line, int status) {
    std::fprintf(stderr, "tarvod: %s\n", line.c_str());
    Tell(o, line);
    return status;
}

// The default event loop and a connection to the session or the system bus: 0, or the exit
// status once the reason was told.
int Connect(Options& o, bool systemBus, sd_event*& event, sd_bus*& bus) {
    int r = sd_event_default(&event);
    if (r >= 0) {
        r = tarvo::service::bus::OpenBus(systemBus, &bus);
    }
    if (r < 0) {
        return Refuse(o,
                      std::string("cannot reach the ") + (systemBus ? "system" : "session") +
                          " bus: " + std::strerror(-r),
                      4);
    }
    return 0;
}

// Takes the fan with the curve file at start (while root may still read it, on the real
// board), serves until the end, hands the fan back however the loop ended (a stop signal, the
// bus gone, a failure of the loop itself), then tells why it ended (if it was not a normal end).
int Run(Options& o, sd_bus* bus, sd_event* event, tarvo::service::BoardCore& core,
        tarvo::service::bus::BusOptions busOptions,
        const std::function<std::optional<std::string>()>& confine,
        tarvo::service::bus::Watchdog& watchdog) {
    tarvo::service::bus::TakeFanAtStart(core, o.fanCurve);
    const tarvo::service::bus::ServeEnd end = tarvo::service::bus::Serve(
        bus, event, core, std::move(busOptions), confine, [&o] { Tell(o, "ready"); }, &watchdog);
    core.FanOff(end.status != 0 ? "the service failed" : "the service stopped");
    return end.problem.empty() ? end.status : Refuse(o, end.problem, end.status);
}

// The simulated board, on the session bus, as the user who started it: no confinement of its own
// (it writes its state and trace files).
int ServeSimBoard(Options& o) {
    tarvo::sim::SimStartup startup =
        tarvo::sim::OpenSimBoard([](const char* name) { return std::getenv(name); });
    for (const std::string& warning : startup.warnings) {
        Warn(o, warning);
    }
    if (!startup.error.empty() || !startup.board) {
        return Refuse(o, startup.error, 3);
    }
    std::string statePath;
    if (const char* board = std::getenv("TARVO_SIM_BOARD"); board != nullptr && *board != '\0') {
        statePath = board;
    } else {
        statePath =
            tarvo::sim::DefaultStatePath([](const char* name) { return std::getenv(name); });
    }
    std::optional<std::string> authority;
    if (const char* name = std::getenv("TARVO_SIM_AUTHORITY"); name != nullptr && *name != '\0') {
        authority = name;
    }

    if (o.restoreFan) {
        return tarvo::service::bus::RestoreFan(*startup.board,
                                               tarvo::service::bus::SimFanRecordPath(statePath));
    }

    sd_event* event = nullptr;
    sd_bus* bus = nullptr;
    if (const int status = Connect(o, false, event, bus); status != 0) {
        return status;
    }
    tarvo::service::bus::Watchdog watchdog = tarvo::service::bus::Watchdog::FromEnvironment();
    tarvo::service::BoardCore core(
        *startup.board, startup.save, {},
        tarvo::service::bus::FanOptions(tarvo::service::bus::SimFanRecordPath(statePath),
                                        tarvo::service::bus::SimFanChoicePath(statePath)));
    core.Start();
    return Run(
        o, bus, event, core, {statePath, std::chrono::seconds(o.idleSeconds), std::move(authority)},
        [] { return std::optional<std::string>(); }, watchdog);
}

// The real board, on the system bus. Root only until the board is open, fan control's files
// opened and the bus connection made and named; polkit's authority answers for every call.
int ServeRealBoard(Options& o) {
    if (::geteuid() != 0) {
        return Refuse(o,
                      "the real board's service runs as root, started by the system bus through "
                      "systemd (tarvod.service); --sim serves the simulated board",
                      2);
    }
    // systemd's watchdog is taken before the environment goes.
    tarvo::service::bus::Watchdog watchdog = tarvo::service::bus::Watchdog::FromEnvironment();
    // Nothing from whoever started it steers it: no environment (the system bus's address
    // included: the well-known socket), files private to root until root is given up.
    clearenv();
    ::umask(077);

    tarvo::hw::LinuxPortBackend backend(tarvo::hw::LinuxPortSystem::Real());
    if (o.restoreFan) {
        return tarvo::service::bus::RestoreFan(backend, tarvo::service::bus::kRealFanRecordPath);
    }
    tarvo::service::BoardCore core(
        backend, {}, {},
        tarvo::service::bus::FanOptions(tarvo::service::bus::kRealFanRecordPath,
                                        tarvo::service::bus::kRealFanChoicePath));
    // Refused access is served too: every client hears the reason (PortAccess).
    const tarvo::service::PortAccessState& access = core.Start();
    if (!access.granted) {
        std::fprintf(stderr, "tarvod: no port access: %s\n", access.reason.c_str());
    } else if (!access.reason.empty()) {
        std::fprintf(stderr, "tarvod: %s\n", access.reason.c_str());
    }
    // Fan control's record is written after root is given up, in root's folder: opened now.
    if (const std::string failed = core.OpenFanRecord(); !failed.empty() && access.granted) {
        std::fprintf(stderr, "tarvod: no fan control: %s\n", failed.c_str());
    }

    // Connected as root: the bus and polkit keep these credentials for the connection.
    sd_event* event = nullptr;
    sd_bus* bus = nullptr;
    if (const int status = Connect(o, true, event, bus); status != 0) {
        return status;
    }
    if (o.fanCurve.empty()) {
        o.fanCurve = tarvo::service::bus::kRealFanCurvePath;
    }
    return Run(o, bus, event, core,
               {std::nullopt, std::chrono::seconds(o.idleSeconds), std::string(kPolkitAuthority),
                /*rootAllowed=*/true},
               [] {
                   return tarvo::service::bus::Confine(
                       tarvo::posix::PrivilegeCalls::Real(tarvo::service::bus::kServiceUser));
               },
               watchdog);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!Parse(argc, argv, o)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (o.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    return o.sim ? ServeSimBoard(o) : ServeRealBoard(o);
}
