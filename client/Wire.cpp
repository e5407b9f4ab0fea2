// SPDX-License-Identifier: GPL-3.0-or-later
#include "client/Wire.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "client/ServiceClient.h"
#include "posix/Excerpt.h"
#include "service/Api.h"

namespace tarvo::client::wire {

namespace {

namespace api = service::api;

// Appends one array of strings to `into` without clearing it. The read gives 1 for each element
// and 0 at the end of the array, which ends the loop without an error; a negative status skips the
// exit and goes to the caller.
int ReadStrings(sd_bus_message* m, std::vector<std::string>& into) {
    int r = sd_bus_message_enter_container(m, 'a', "s");
    const char* s = nullptr;
    while (r >= 0 && (r = sd_bus_message_read(m, "s", &s)) > 0) {
        // `s` points into the message, so the text is copied here and outlives it.
        into.emplace_back(s);
    }
    return r < 0 ? r : sd_bus_message_exit_container(m);
}

}  // namespace

// `r` may carry either sign of an errno value: -110 and 110 give the same text. The service's own
// message wins when there is one, cut by the limit of 300.
std::string ErrorText(const sd_bus_error* error, int r) {
    if (error != nullptr && error->message != nullptr) {
        return posix::Excerpt(error->message, 300);
    }
    return std::string("the board service did not answer: ") + std::strerror(r < 0 ? -r : r);
}

// An error without a name gives false, and so does a name outside the two tested here: the caller
// must then allow for a call that took effect in part.
bool Refused(const sd_bus_error* error) {
    if (error == nullptr || error->name == nullptr) {
        return false;
    }
    const std::string_view name(error->name);
    return name.starts_with(api::kErrorNamespace) || name == api::kErrorInteractionRequired;
}

std::string Unreadable(int r, const char* what) {
    return std::string("the board service's answer could not be read (") + what +
           "): " + std::strerror(r < 0 ? -r : r);
}

// Collects the dictionary in a local copy and marks each known key in `seen`, so a partial set is
// never handed out. A well-formed message that lacks a reading still returns success, with
// `values` empty; the caller has to check both.
int ReadReadings(sd_bus_message* m, std::optional<settings::ReadoutValues>& values) {
    settings::ReadoutValues read{};
    std::array<bool, settings::kReadingCount> seen{};
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    while (r >= 0 && (r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        int value = 0;
        r = sd_bus_message_read(m, "s", &key);
        if (r >= 0) {
            r = sd_bus_message_read(m, "v", "i", &value);
        }
        // The status in the loop condition keeps `key` from being compared after a failed read. A
        // key that is not in kReadings matches nothing and is passed over, but its value must
        // still be an integer, or the read above fails.
        for (std::size_t i = 0; r >= 0 && i < settings::kReadingCount; ++i) {
            if (settings::kReadings[i].key == key) {
                read[i] = value;
                seen[i] = true;
            }
        }
        if (r >= 0) {
            r = sd_bus_message_exit_container(m);
        }
    }
    if (r >= 0) {
        r = sd_bus_message_exit_container(m);
    }
    // Cleared on every path, so that a failed read cannot leave the readings of an earlier message
    // in place.
    values.reset();
    if (r >= 0 && std::ranges::all_of(seen, [](bool s) { return s; })) {
        values = read;
    }
    return r;
}

// Rows are appended as they are completed, so on a negative status `rows` may already hold those
// that came before the bad one. The fields have to be read in the order of the signature: three
// strings, the variant, then the unit.
int ReadSettings(sd_bus_message* m, std::vector<settings::BiosStatusRow>& rows) {
    int r = sd_bus_message_enter_container(m, 'a', "(sssvs)");
    while (r >= 0 && (r = sd_bus_message_enter_container(m, 'r', "sssvs")) > 0) {
        const char* key = nullptr;
        const char* label = nullptr;
        const char* text = nullptr;
        const char* unit = nullptr;
        settings::BiosStatusRow row;
        r = sd_bus_message_read(m, "sss", &key, &label, &text);
        char type = 0;
        const char* contents = nullptr;
        if (r >= 0) {
            // A variant can only be read with the type it holds, so its contents are looked at
            // first. "i" becomes a number; everything else is read as a string, and a variant of a
            // third type makes that read fail.
            r = sd_bus_message_peek_type(m, &type, &contents);
        }
        if (r >= 0 && contents != nullptr && std::strcmp(contents, "i") == 0) {
            int number = 0;
            r = sd_bus_message_read(m, "v", "i", &number);
            row.value = number;
        } else if (r >= 0) {
            const char* name = nullptr;
            r = sd_bus_message_read(m, "v", "s", &name);
            // After a failed read `name` may still be null, and a std::string must not be built
            // from null.
            row.value = std::string(r >= 0 ? name : "");
        }
        if (r >= 0) {
            r = sd_bus_message_read(m, "s", &unit);
        }
        if (r >= 0) {
            row.key = key;
            row.label = label;
            row.text = text;
            row.unit = unit;
            rows.push_back(std::move(row));
            r = sd_bus_message_exit_container(m);
        }
    }
    return r < 0 ? r : sd_bus_message_exit_container(m);
}

// sd-bus stores a D-Bus boolean in an int, not in a bool, hence `granted` and the comparison with
// 0. `access` stays untouched when the read fails.
int ReadPortAccess(sd_bus_message* m, std::pair<bool, std::string>& access) {
    int granted = 0;
    const char* reason = nullptr;
    const int r = sd_bus_message_read(m, "(bs)", &granted, &reason);
    if (r >= 0) {
        access = {granted != 0, reason};
    }
    return r;
}

// Pairs go out in the order given, duplicates included, and an empty list makes an empty array.
// After the first failure the remaining pairs are skipped and that status is returned, so the
// caller must not send the message then.
int AppendSettings(sd_bus_message* call,
                   const std::vector<std::pair<std::string, std::string>>& keyValues) {
    int r = sd_bus_message_open_container(call, 'a', "{ss}");
    for (const auto& [key, value] : keyValues) {
        if (r >= 0) {
            r = sd_bus_message_append(call, "{ss}", key.c_str(), value.c_str());
        }
    }
    return r < 0 ? r : sd_bus_message_close_container(call);
}

// Reads the five parts strictly in wire order, each only if the one before it succeeded. The lists
// fill as they are read, while `fault` and `restartNeeded` are set only once the whole answer was
// readable; use `outcome` only when the status is not negative.
int ReadSetOutcome(sd_bus_message* m, settings::ApplyOutcome& outcome) {
    const char* fault = nullptr;
    int restart = 0;
    int r = ReadStrings(m, outcome.applied);
    if (r >= 0) {
        r = ReadStrings(m, outcome.notApplied);
    }
    if (r >= 0) {
        r = sd_bus_message_read(m, "sb", &fault, &restart);
    }
    if (r >= 0) {
        r = ReadStrings(m, outcome.warnings);
    }
    if (r >= 0) {
        outcome.fault = fault;
        outcome.restartNeeded = restart != 0;
    }
    return r;
}

// Each sample is a time, a gap flag and an array of integers. The array is read for a gap too,
// because the struct cannot be left before all its members were consumed; its contents are then
// ignored.
int ReadHistory(sd_bus_message* m, std::vector<settings::HistorySample>& samples) {
    int r = sd_bus_message_enter_container(m, 'a', "(xbai)");
    while (r >= 0 && (r = sd_bus_message_enter_container(m, 'r', "xbai")) > 0) {
        settings::HistorySample s;
        int gap = 0;
        const void* data = nullptr;
        std::size_t size = 0;
        r = sd_bus_message_read(m, "xb", &s.time, &gap);
        if (r >= 0) {
            r = sd_bus_message_read_array(m, 'i', &data, &size);
        }
        s.gap = gap != 0;
        // `size` counts bytes, four for each integer, so it is compared with the size of the whole
        // value array and not with a number of elements. Any other length outside a gap is a bad
        // message: copying it would overrun `s.values` or leave part of it unset.
        if (r >= 0 && !s.gap && size == sizeof s.values) {
            std::memcpy(s.values.data(), data, size);
        } else if (r >= 0 && !s.gap) {
            r = -EBADMSG;
        }
        if (r >= 0) {
            samples.push_back(s);
            r = sd_bus_message_exit_container(m);
        }
    }
    return r < 0 ? r : sd_bus_message_exit_container(m);
}

// Fills only the fields whose keys arrive; the others keep what the caller passed in. A fresh
// FanStatus is therefore needed to tell a missing duty from one of 0.
int ReadFanStatus(sd_bus_message* m, FanStatus& status) {
    struct Text {
        std::string_view key;
        std::string FanStatus::*field;
    };
    // Wire keys of the string properties and the members they fill. A further text key needs only
    // a row here; numbers have their own branches below, by variant type.
    static constexpr Text kTexts[] = {
        {"state", &FanStatus::state},
        {"duty_by", &FanStatus::dutyBy},
        {"failsafe", &FanStatus::failsafe},
        {"last_failsafe", &FanStatus::lastFailsafe},
        {"last_failsafe_reason", &FanStatus::lastReason},
        {"note", &FanStatus::note},
        {"curve", &FanStatus::curve},
    };
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    while (r >= 0 && (r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        r = sd_bus_message_read(m, "s", &key);
        const std::string_view k = r >= 0 ? key : "";
        const auto text = std::find_if(std::begin(kTexts), std::end(kTexts),
                                       [&](const Text& t) { return t.key == k; });
        if (r < 0) {
            // Leaves the loop with the negative status, which the last line returns without
            // touching the containers.
            break;
        } else if (text != std::end(kTexts)) {
            const char* value = nullptr;
            r = sd_bus_message_read(m, "v", "s", &value);
            if (r >= 0) {
                status.*(text->field) = posix::ExcerptUtf8(value, 4096);
            }
        } else if (k == "duty" || k == "target" || k == "fan_rpm") {
            int value = 0;
            r = sd_bus_message_read(m, "v", "i", &value);
            (k == "duty" ? status.duty : k == "target" ? status.target : status.rpm) = value;
        } else if (k == "celsius") {
            double value = 0;
            r = sd_bus_message_read(m, "v", "d", &value);
            status.celsius = value;
        } else if (k == "last_failsafe_time" || k == "celsius_time") {
            std::int64_t value = 0;
            r = sd_bus_message_read(m, "v", "x", &value);
            (k == "celsius_time" ? status.celsiusTime : status.lastFailsafeTime) = value;
        } else {
            r = sd_bus_message_skip(m, "v");  // a newer service's key
        }
        if (r >= 0) {
            r = sd_bus_message_exit_container(m);
        }
    }
    return r < 0 ? r : sd_bus_message_exit_container(m);
}

// A signal for another interface returns success with an empty `change` and the rest of the
// message unread.
int ReadPropertiesChanged(sd_bus_message* m, PropertiesChange& change) {
    change = {};
    const char* interface = nullptr;
    int r = sd_bus_message_read(m, "s", &interface);
    if (r < 0 || std::strcmp(interface, api::kInterface) != 0) {
        return r;
    }
    r = sd_bus_message_enter_container(m, 'a', "{sv}");
    while (r >= 0 && (r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* name = nullptr;
        r = sd_bus_message_read(m, "s", &name);
        if (r >= 0 && std::strcmp(name, "Readings") == 0) {
            // ReadReadings expects to stand at the dictionary itself, so the variant around it is
            // opened here and closed again after it.
            r = sd_bus_message_enter_container(m, 'v', "a{sv}");
            if (r >= 0) {
                r = ReadReadings(m, change.readings);
            }
            if (r >= 0) {
                // Set even when `readings` is empty, which tells a listener that access is gone,
                // as opposed to a signal that did not mention the readings.
                change.readingsCarried = true;
                r = sd_bus_message_exit_container(m);
            }
        } else if (r >= 0) {
            // The flag is only ever raised in this loop, so a later property cannot clear it. A
            // value sent for FanControl is skipped: the listener reads it again, as after an
            // invalidation.
            change.fanControl = change.fanControl || std::strcmp(name, "FanControl") == 0;
            r = sd_bus_message_skip(m, "v");
        }
        if (r >= 0) {
            r = sd_bus_message_exit_container(m);
        }
    }
    if (r >= 0) {
        r = sd_bus_message_exit_container(m);
    }
    // The names of properties that changed without a value follow the dictionary, so they can be
    // read only after it was left.
    std::vector<std::string> invalidated;
    if (r >= 0) {
        r = ReadStrings(m, invalidated);
    }
    if (r >= 0 && std::ranges::find(invalidated, "FanControl") != invalidated.end()) {
        change.fanControl = true;
    }
    return r;
}

}  // namespace tarvo::client::wire
