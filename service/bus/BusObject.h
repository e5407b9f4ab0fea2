// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "service/BoardCore.h"
#include "service/bus/Authority.h"

namespace tarvo::service::bus {

struct BusOptions {
    // The simulated board's state file: every client must first name the same file
    // (AttachSimBoard) before anything else reaches the board. Nullopt on the real board.
    std::optional<std::string> simStatePath;
    // Ends the loop after this long with no client known and no call; zero: never.
    std::chrono::seconds idleExit{60};
    // The polkit authority's bus name, asked for every call; nullopt: every call is allowed
    // (only the simulated board's service, when no test names a stand-in).
    std::optional<std::string> authority;
    // Callers that are root to the bus are allowed without asking the authority (the real board's
    // system service; never the simulated board's, whose tests run as root too).
    bool rootAllowed = false;
};

// The board service's object on the bus: io.github.tarvo.Tarvo1.Board at /io/github/tarvo/Tarvo1.
// Marshalling, limits and the callers' bookkeeping; everything the board does is BoardCore's.
// Every call is answered from the one event loop, so calls run one after another, whole.
class BusObject {
public:
    BusObject(sd_bus* bus, sd_event* event, BoardCore& core, BusOptions options);
    ~BusObject();
    BusObject(const BusObject&) = delete;
    BusObject& operator=(const BusObject&) = delete;

    // Adds the object and its timers; a negative errno when that fails.
    int Install();

    // For the handlers (static functions of the vtable).
    struct Access;

private:
    friend struct Access;
    struct Client {
        bool attached = false;
        sd_bus_slot* gone = nullptr;  // the match that tells when it leaves the bus
    };

    // The caller's record, made when it is first needed; null (and `error` set) when it cannot be.
    Client* Track(const std::string& sender, sd_bus_error* error);
    void Forget(const std::string& sender);
    // In the simulated board's service, the caller must have named the same state file.
    bool Admitted(sd_bus_message* m, sd_bus_error* error);
    void StartTicks();
    void StopTicksWhenUnwatched();
    void Tick();
    // Tells every client when fan control's state changed.
    void SayFanChanged();
    // ... and keeps the tick running while fan control holds the fan (after a call; the tick
    // re-arms itself).
    void FanChanged();
    void Touch();  // a call came: the idle spell starts again

    sd_bus* bus_;
    sd_event* event_;
    BoardCore& core_;
    BusOptions options_;
    sd_bus_slot* object_ = nullptr;
    sd_bus_slot* propertyGate_ = nullptr;  // the filter that asks polkit before a property read
    sd_event_source* tick_ = nullptr;
    sd_event_source* idle_ = nullptr;
    std::map<std::string, Client> clients_;
    Authority authority_;
    std::uint64_t fanVersion_ = 0;
};

}  // namespace tarvo::service::bus
