// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hw/CmosImage.h"
#include "settings/BiosStatus.h"
#include "settings/CmosChecksums.h"
#include "settings/History.h"
#include "settings/NamedSettings.h"
#include "settings/Readings.h"

struct sd_bus;

namespace tarvo::client {

// A call's answer, or the one line that says why there is none (the service's own error text,
// or what went wrong on the way).
template <typename T>
struct Answer {
    std::optional<T> value;
    std::string error;
    // The service refused the call before it did anything (a value, a size, polkit); otherwise
    // an error may have come half way (the service ended).
    bool refused = false;
};

// Fan control as the service reports it (its FanControl property).
struct FanStatus {
    std::string state;  // "on", "paused" or "off"
    // The duty the chip holds, as last written through the service, and whose it is ("curve",
    // "failsafe", "person"); none while fan control is off: it claims no duty then.
    std::optional<int> duty;
    std::string dutyBy;
    std::optional<int> target;      // while on: the curve's duty at the smoothed temperature
    std::optional<double> celsius;  // the smoothed temperature
    std::int64_t celsiusTime = 0;   // when its newest reading was taken (Unix seconds); 0: unknown
    std::optional<int> rpm;         // the fan's speed in the service's current readout
    std::string failsafe;           // whose full duty the chip holds now: "critical", ...; or none
    std::string lastFailsafe;       // the last one, kept after it ended
    std::string lastReason;
    std::int64_t lastFailsafeTime = 0;  // Unix seconds; 0: never
    std::string note;                   // why paused, or why fan control ended
    std::string curve;                  // the curve in force, JSON
};

// Whose the duty is, in the words every front end shows: "the curve's", "the failsafe's", "a
// person's choice"; empty when fan control claims no duty.
std::string DutyOwnerWords(const FanStatus& fan);

// The board service's client (no Qt): the same calls for every front end. Each call blocks until
// the service answers (the bus's own time limit); the service runs calls one after another.
class ServiceClient {
public:
    ~ServiceClient();
    ServiceClient(const ServiceClient&) = delete;
    ServiceClient& operator=(const ServiceClient&) = delete;

    // The simulated board's service on the session bus: started as `tarvod --sim` beside the
    // front end at `selfExe` (../libexec/tarvo/tarvod) with this
    // process's environment when nobody owns the name, then asked to admit the board of
    // `statePath`. A service of another state file refuses, and so does this.
    // The service's warnings while it opened the board (an unwritable trace) come back in
    // `warnings`, for the front end to show.
    struct Connected {
        std::unique_ptr<ServiceClient> client;  // null: `error` says why
        std::string error;
        std::vector<std::string> warnings;
    };
    static Connected ConnectSim(const std::string& selfExe, const std::string& statePath);

    // The real board's service on the system bus (DBUS_SYSTEM_BUS_ADDRESS or the standard
    // socket), started by the bus on the first call when it is not running.
    static Connected ConnectSystem();
    // Empty when the system bus answers and has the service or can start it; otherwise the one
    // line that says what is missing: the system bus (a rescue shell, an initramfs), or the
    // service on it (its files not installed).
    static std::string SystemServiceMissing();

    // Whether the calls that follow allow the service's polkit to ask the user for a password
    // (the D-Bus flag of interactive authorisation); not allowed until this is called.
    void AllowInteraction(bool allow);

    // Granted, and the reason when not (or which functions stay off).
    Answer<std::pair<bool, std::string>> PortAccess();
    Answer<settings::ReadoutValues> Readings();
    Answer<std::vector<settings::BiosStatusRow>> Settings();
    // "key", "value" pairs as `tarvoctl set` takes them; the outcome as the board gave it.
    Answer<settings::ApplyOutcome> Set(const std::vector<std::pair<std::string, std::string>>& kv);
    Answer<hw::CmosImage> ReadCmos();
    Answer<std::array<settings::ChecksumCheck, 2>> VerifyCmos();
    Answer<std::vector<settings::HistorySample>> History(std::int64_t since);
    // While watched the service reads the board once a second, for every watcher at once.
    std::optional<std::string> Watch();
    std::optional<std::string> Unwatch();

    // Fan control: its state; taking the fan with a curve file's JSON text (checked whole by the
    // service); handing the fan back; ending a pause. Each nullopt when done, else the one line.
    Answer<FanStatus> FanControl();
    std::optional<std::string> SetFanCurve(const std::string& jsonText);
    std::optional<std::string> FanOff();
    std::optional<std::string> FanResume();

    // Takes in what the bus sent meanwhile (signals this client does not use), so that a
    // long-running watcher's queue stays empty.
    void Drain();

    // The connection itself, for the calls an event loop drives (AsyncServiceClient).
    sd_bus* bus() const { return bus_; }

private:
    explicit ServiceClient(sd_bus* bus) : bus_(bus) {}
    sd_bus* bus_;
};

// Where tarvod lies for a front end at `selfExe`: the installed layout has the front ends in
// /usr/bin and tarvod in /usr/libexec/tarvo, and the build tree keeps the same shape (a front end
// one directory below the build directory, tarvod in libexec/tarvo/ of it).
std::string ServicePath(const std::string& selfExe);

}  // namespace tarvo::client
