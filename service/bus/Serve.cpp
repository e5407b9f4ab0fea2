// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/bus/Serve.h"

#include <signal.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "service/Api.h"

namespace tarvo::service::bus {

// Runs the service's whole time on the bus: the object is installed before the name is requested,
// so whoever finds the name finds the object too. Confinement, the ready call, the watchdog and
// the loop follow, each only if what came before succeeded.
ServeEnd Serve(sd_bus* bus, sd_event* event, BoardCore& core, BusOptions options,
               const std::function<std::optional<std::string>()>& confine,
               const std::function<void()>& ready, Watchdog* watchdog) {
    sd_bus_attach_event(bus, event, SD_EVENT_PRIORITY_NORMAL);
    // Without its bus the service has no clients left: it ends (and the board saves).
    sd_bus_set_exit_on_disconnect(bus, 1);
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGHUP);
    // sd-event takes a signal only if it is blocked already. The null handlers below make each of
    // the three end the loop with exit code 0.
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) {
        sd_event_add_signal(event, nullptr, s, nullptr, nullptr);
    }

    ServeEnd end;
    {
        // This scope destroys the object, which keeps plain pointers to the bus and the loop,
        // before both are released below.
        BusObject object(bus, event, core, std::move(options));
        int r = object.Install();
        if (r >= 0) {
            // Without flags the request neither queues nor replaces an owner, so a taken name
            // comes back as -EEXIST.
            r = sd_bus_request_name(bus, api::kBusName, 0);
        }
        if (r == -EEXIST) {
            end = {5, "another service owns " + std::string(api::kBusName)};
        } else if (r < 0) {
            end = {4, std::string("cannot serve on the bus: ") + std::strerror(-r)};
        } else if (std::optional<std::string> why = confine()) {
            end = {6, std::move(*why)};
        } else {
            ready();
            if (watchdog != nullptr) {
                r = watchdog->Arm(event);
            }
            r = r < 0 ? r : sd_event_loop(event);
            // Only a negative result counts as a failure; an exit code of zero or more gives
            // status 0.
            end.status = r < 0 ? 4 : 0;
        }
        sd_bus_flush(bus);
    }
    sd_bus_flush_close_unref(bus);
    sd_event_unref(event);
    return end;
}

}  // namespace tarvo::service::bus
