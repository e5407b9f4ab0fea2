// SPDX-License-Identifier: GPL-3.0-or-later
// `tarvod`: the board service. With --sim it serves the simulated board (TARVO_SIM_BOARD,
// TARVO_SIM_TRACE, TARVO_SIM_PORT_ACCESS) on the session bus, started by the first front end
// that needs it; the real board's system service is not built yet. The simulated board's
// service asks polkit only when TARVO_SIM_AUTHORITY names a stand-in on the same bus (tests).
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "service/Api.h"
#include "service/BoardCore.h"
#include "service/bus/BusObject.h"
#include "service/bus/FanStartup.h"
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

constexpr char kUsage[] =
    "usage: tarvod --sim [--ready-fd=N] [--idle-exit=SECONDS] [--fan-curve=FILE]\n"
    "       tarvod --sim --restore-fan\n"
    "  --help            print this and end\n"
    "  --sim             serve the simulated board on the session bus\n"
    "  --restore-fan     hand the fan back as a killed service's record says, and end\n"
    "  --fan-curve=FILE  take the fan with this curve file at start (missing: no fan control)\n"
    "  --ready-fd=N      tell descriptor N the warnings (\"warning TEXT\" lines), then\n"
    "                    \"ready\" once serving or why not, and close it\n"
    "  --idle-exit=S     end after S seconds without a client (default 60; 0: never)\n";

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
    return true;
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
    if (!o.sim) {
        // The system service's files are installed, but its real-board mode is not built: it
        // ends here, before it opens the bus or reaches any port.
        return Refuse(o,
                      "the real board's service is not built yet; only the simulated board is "
                      "served (--sim, on the session bus)",
                      2);
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);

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

    if (o.restoreFan) {
        return tarvo::service::bus::RestoreFan(*startup.board,
                                               tarvo::service::bus::SimFanRecordPath(statePath));
    }

    sd_event* event = nullptr;
    sd_bus* bus = nullptr;
    int r = sd_event_default(&event);
    if (r >= 0) {
        r = sd_bus_open_user(&bus);
    }
    if (r < 0) {
        return Refuse(o, std::string("cannot reach the session bus: ") + std::strerror(-r), 4);
    }
    sd_bus_attach_event(bus, event, SD_EVENT_PRIORITY_NORMAL);
    // Without its bus the service has no clients left: it ends (and the board saves).
    sd_bus_set_exit_on_disconnect(bus, 1);
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGHUP);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) {
        sd_event_add_signal(event, nullptr, s, nullptr, nullptr);
    }

    int status = 0;
    {
        tarvo::service::BoardCore core(
            *startup.board, startup.save, {},
            tarvo::service::bus::FanOptions(tarvo::service::bus::SimFanRecordPath(statePath)));
        core.Start();
        std::optional<std::string> authority;
        if (const char* name = std::getenv("TARVO_SIM_AUTHORITY");
            name != nullptr && *name != '\0') {
            authority = name;
        }
        tarvo::service::bus::BusObject object(
            bus, event, core, {statePath, std::chrono::seconds(o.idleSeconds), authority});
        tarvo::service::bus::TakeFanAtStart(core, o.fanCurve);
        r = object.Install();
        if (r >= 0) {
            r = sd_bus_request_name(bus, tarvo::service::api::kBusName, 0);
        }
        if (r == -EEXIST) {
            status =
                Refuse(o, "another service owns " + std::string(tarvo::service::api::kBusName), 5);
        } else if (r < 0) {
            status = Refuse(o, std::string("cannot serve on the bus: ") + std::strerror(-r), 4);
        } else {
            Tell(o, "ready");
            r = sd_event_loop(event);
            status = r < 0 ? 4 : 0;
        }
        // However the loop ended (a stop signal, the bus gone, a failure of the loop itself), the
        // fan goes back as fan control found it.
        core.FanOff(r < 0 ? "the service failed: " + std::string(std::strerror(-r))
                          : "the service stopped");
        sd_bus_flush(bus);
    }
    sd_bus_flush_close_unref(bus);
    sd_event_unref(event);
    return status;
}
