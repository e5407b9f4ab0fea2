// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <systemd/sd-bus.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "settings/BiosStatus.h"
#include "settings/History.h"
#include "settings/NamedSettings.h"
#include "settings/Readings.h"

// The board service's messages as the client library reads and writes them: one place for the
// blocking calls (ServiceClient) and those an event loop drives (AsyncServiceClient). Each
// reader starts at the message's read position and returns sd-bus's status (negative: the
// message is not what the interface says).
namespace tarvo::client {
struct FanStatus;  // client/ServiceClient.h
}

namespace tarvo::client::wire {

// The one line a front end shows for a failed call: the service's own text, or what went wrong
// on the way (`r`, the call's status).
std::string ErrorText(const sd_bus_error* error, int r);
// The service refused the call before it did anything (its own errors, polkit's
// interaction-required): nothing of it was applied.
bool Refused(const sd_bus_error* error);
// A reply that does not read as the interface says.
std::string Unreadable(int r, const char* what);

// `Readings` (a{sv}); `values` stays empty unless every reading is there (no port access).
int ReadReadings(sd_bus_message* m, std::optional<settings::ReadoutValues>& values);
// `Settings` (a(sssvs)).
int ReadSettings(sd_bus_message* m, std::vector<settings::BiosStatusRow>& rows);
// `PortAccess` ((bs)).
int ReadPortAccess(sd_bus_message* m, std::pair<bool, std::string>& access);
// `Set`'s argument (a{ss}) and answer (as as s b as).
int AppendSettings(sd_bus_message* call,
                   const std::vector<std::pair<std::string, std::string>>& keyValues);
int ReadSetOutcome(sd_bus_message* m, settings::ApplyOutcome& outcome);
// `History`'s answer (a(xbai)).
int ReadHistory(sd_bus_message* m, std::vector<settings::HistorySample>& samples);
// `FanControl` (a{sv}); a newer service's keys are skipped. `state` stays empty when the
// service did not send it.
int ReadFanStatus(sd_bus_message* m, FanStatus& status);

// What a PropertiesChanged signal of the board's interface (s a{sv} as) says changed.
struct PropertiesChange {
    bool readingsCarried = false;
    std::optional<settings::ReadoutValues> readings;  // empty without port access
    // FanControl is said changed without its value (invalidated): a listener reads it again.
    bool fanControl = false;
};
int ReadPropertiesChanged(sd_bus_message* m, PropertiesChange& change);

}  // namespace tarvo::client::wire
