// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/BoardCore.h"

#include <chrono>
#include <utility>

#include "settings/Readout.h"

namespace tarvo::service {

BoardCore::BoardCore(hw::PortBackend& backend, std::function<bool()> save, WallClock now)
    : io_(backend), save_(std::move(save)), now_(std::move(now)) {
    if (!now_) {
        now_ = [] {
            return std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                .count();
        };
    }
}

const PortAccessState& BoardCore::Start() {
    const hw::EnableResult enabled = io_.EnablePortAccess();
    access_ = {enabled.ok, enabled.reason};
    if (access_.granted) {
        hw::ReadCmosImage(io_, image_);
    }
    return access_;
}

PortAccessState BoardCore::Access() {
    if (access_.granted) {
        if (std::string fault = io_.Fault(); !fault.empty()) {
            return {false, std::move(fault)};
        }
    }
    return access_;
}

bool BoardCore::Usable() {
    return access_.granted && io_.Fault().empty();
}

BoardCore::WatchResult BoardCore::Watch(const std::string& client) {
    if (watchers_.contains(client)) {
        return WatchResult::kAlready;
    }
    if (watchers_.size() >= kMaxWatchers) {
        return WatchResult::kFull;
    }
    watchers_.insert(client);
    return WatchResult::kAdded;
}

bool BoardCore::Unwatch(const std::string& client) {
    return watchers_.erase(client) > 0;
}

const settings::HistorySample& BoardCore::Tick() {
    if (Usable()) {
        const settings::ReadoutValues values = settings::ReadMonitor(io_);
        // A fault met during the readout leaves values read from the undriven bus.
        if (io_.Fault().empty()) {
            history_.Add(now_(), values);
        } else {
            history_.AddGap(now_());
        }
    } else {
        history_.AddGap(now_());
    }
    return history_.at(history_.size() - 1);
}

std::optional<settings::ReadoutValues> BoardCore::Readings() {
    if (!Watched() || history_.empty()) {
        Tick();
    }
    const settings::HistorySample& last = history_.at(history_.size() - 1);
    if (last.gap) {
        return std::nullopt;
    }
    return last.values;
}

std::vector<settings::BiosStatusRow> BoardCore::Settings() const {
    return settings::BiosStatus(image_);
}

SetResult BoardCore::Set(const std::vector<std::string>& keyValues) {
    SetResult result;
    settings::ParsedSettings parsed = settings::ParseSettings(keyValues);
    if (!parsed.errors.empty()) {
        result.errors = std::move(parsed.errors);
        return result;
    }
    if (parsed.changes.empty()) {
        return result;
    }
    if (!Usable()) {
        result.outcome.fault = Access().reason;
        for (const settings::SettingChange& c : parsed.changes) {
            result.outcome.notApplied.push_back(c.text);
        }
        return result;
    }
    result.outcome = settings::ApplySettingChanges(io_, parsed.changes, &image_);
    if (!result.outcome.applied.empty() && save_ && !save_()) {
        result.unsaved = true;
    }
    return result;
}

std::optional<hw::CmosImage> BoardCore::ReadCmos() {
    if (!Usable()) {
        return std::nullopt;
    }
    hw::CmosImage read{};
    hw::ReadCmosImage(io_, read);
    if (!io_.Fault().empty()) {
        return std::nullopt;
    }
    image_ = read;
    return read;
}

std::optional<std::array<settings::ChecksumCheck, 2>> BoardCore::VerifyCmos() {
    const std::optional<hw::CmosImage> read = ReadCmos();
    if (!read) {
        return std::nullopt;
    }
    return settings::CheckCmosChecksums(*read);
}

std::vector<settings::HistorySample> BoardCore::History(std::int64_t since) const {
    std::vector<settings::HistorySample> samples;
    for (std::size_t i = 0; i < history_.size(); ++i) {
        if (history_.at(i).time >= since) {
            samples.push_back(history_.at(i));
        }
    }
    return samples;
}

}  // namespace tarvo::service
