// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/BoardCore.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "hw/VoltageFanSettings.h"
#include "service/fan/FanConfig.h"
#include "settings/Readout.h"

namespace tarvo::service {

namespace {

// Where the temperature and the fan's count are in a readout.
std::size_t ReadingIndex(settings::TreeItem item) {
    // Samples hold their values in the order of kReadings, so Tick and FanRpm look a position up
    // here once and keep it in a static.
    for (std::size_t i = 0; i < settings::kReadingCount; ++i) {
        if (settings::kReadings[i].item == item) {
            return i;
        }
    }
    return 0;
}

// The duty a fan speed writes; nullopt for every other change.
std::optional<int> FanSpeedDuty(const settings::SettingChange& change) {
    // A change that is not live is turned away before its command is compared with the table, so a
    // matching number alone does not make it a fan speed.
    if (change.kind != settings::SettingKind::kLive) {
        return std::nullopt;
    }
    // Voltages and fan speeds share this table: the command must match in a row whose control is
    // the fan, so a voltage's command ends as nullopt.
    const auto* setting = std::find_if(
        std::begin(hw::kVoltageFanSettings), std::end(hw::kVoltageFanSettings),
        [&](const hw::VoltageFanSetting& s) {
            return s.command == change.command && s.control == hw::VoltageFanControl::kFan;
        });
    if (setting == std::end(hw::kVoltageFanSettings)) {
        return std::nullopt;
    }
    return setting->value;
}

}  // namespace

// io_ is declared before fan_, so it is built before fan_ receives it and destroyed after it.
// `fan` is passed on without a move because choicePath and log are still read from it afterwards.
BoardCore::BoardCore(hw::PortBackend& backend, std::function<bool()> save, WallClock now,
                     fan::FanLoopOptions fan)
    : io_(backend),
      save_(std::move(save)),
      now_(std::move(now)),
      fan_(io_, fan),
      choice_(fan.choicePath),
      log_(fan.log) {
    // Filled in once, so no caller of now_ has to test for null. The unit is whole seconds, which
    // Readings relies on when it compares times for equality.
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
        // Loaded before any Set, which hands this image to ApplySettingChanges, and before
        // Settings, which reads nothing else.
        hw::ReadCmosImage(io_, image_);
        // Recover does not say whether it did anything; a changed version does, and the state file
        // is written only then.
        const std::uint64_t before = fan_.Version();
        fan_.Recover();
        if (fan_.Version() != before) {
            SaveFan();
        }
    }
    return access_;
}

PortAccessState BoardCore::Access() {
    // A fault is looked up at each call and not stored: access_ stays as Start left it. Without
    // access from the start, Start's reason is the one returned and the backend is not asked.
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
    // Tested before the limit, so a client already watching gets kAlready even when all 1024
    // places are taken; a new name then gets kFull.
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
    // Access is tested before the readout and the fault again after it, since it can be lost
    // halfway.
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
    // Every path above adds one entry, a sample or a gap, so the ring is not empty here and its
    // last entry belongs to this tick.
    const settings::HistorySample& sample = history_.at(history_.size() - 1);
    if (fan_.Active()) {
        const std::uint64_t before = fan_.Version();
        static const std::size_t kCelsius = ReadingIndex(settings::TreeItem::kCpuTemp);
        static const std::size_t kRpm = ReadingIndex(settings::TreeItem::kFan);
        // A gap still steps the fan loop, with no temperature and the reason for it, so the loop
        // learns that the reading is missing instead of acting on an old one.
        if (sample.gap) {
            fan_.Step(std::nullopt, 0, Access().reason);
        } else {
            fan_.Step(sample.values[kCelsius], sample.values[kRpm], {});
        }
        if (fan_.Version() != before) {
            SaveFan();
        }
    }
    return history_.at(history_.size() - 1);
}

std::optional<int> BoardCore::FanRpm() {
    static const std::size_t kRpm = ReadingIndex(settings::TreeItem::kFan);
    const std::optional<settings::ReadoutValues> values = Readings();
    return values ? std::optional<int>((*values)[kRpm]) : std::nullopt;
}

std::optional<settings::ReadoutValues> BoardCore::Readings() {
    // Taken once, so both comparisons below speak of the same second.
    const std::int64_t now = now_();
    const settings::HistorySample* last =
        history_.empty() ? nullptr : &history_.at(history_.size() - 1);
    // Unwatched, with the last tick at 100: a read at 105 goes to the board and fills asked_, a
    // second read at 105 is served from asked_, and one at 106 reads the board again. While
    // watched, the last tick serves whatever its time.
    if (last == nullptr || (!Watched() && last->time != now)) {
        // A read never adds to the ring nor steps the fan: a flood of them must not crowd the
        // history (and fan control's smoothing, which counts samples) or drive the fan.
        if (!asked_ || asked_->time != now) {
            // Marked as a gap before the board is tried, so a failed readout also counts for its
            // whole second and is not repeated by the next reader.
            asked_ = settings::HistorySample{now, {}, true};
            if (Usable()) {
                const settings::ReadoutValues values = settings::ReadMonitor(io_);
                if (io_.Fault().empty()) {
                    asked_->gap = false;
                    asked_->values = values;
                }
            }
        }
        last = &*asked_;
    }
    if (last->gap) {
        return std::nullopt;
    }
    return last->values;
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
    // Comes before the access test: a Set without changes succeeds even when the board cannot be
    // reached.
    if (parsed.changes.empty()) {
        return result;
    }
    if (!Usable()) {
        result.outcome.fault = Access().reason;
        // Nothing was tried, so each change is listed as not applied, beside the fault that
        // explains it.
        for (const settings::SettingChange& c : parsed.changes) {
            result.outcome.notApplied.push_back(c.text);
        }
        return result;
    }
    result.outcome = settings::ApplySettingChanges(io_, parsed.changes, &image_);
    for (const settings::SettingChange& c : parsed.changes) {
        // Applied changes are recognised by their text. A fan speed the board did not take leaves
        // fan control running; one that was applied pauses it at the duty from the table.
        if (const std::optional<int> duty = FanSpeedDuty(c);
            duty && fan_.Active() &&
            std::find(result.outcome.applied.begin(), result.outcome.applied.end(), c.text) !=
                result.outcome.applied.end()) {
            fan_.Pause(
                "a client set " + c.text + "; fan control resumes with `tarvoctl fan resume`",
                *duty);
        }
    }
    // Saved once after all changes, and not at all when none was applied. A failed save does not
    // undo them: `applied` stays as it is and `unsaved` tells the client.
    if (!result.outcome.applied.empty() && save_ && !save_()) {
        result.unsaved = true;
    }
    return result;
}

BoardCore::FanCurveResult BoardCore::SetFanCurve(std::string_view json) {
    using Kind = FanCurveResult::Kind;
    if (!fan_.Available()) {
        return {Kind::kNotTaken, "fan control is not available in this service"};
    }
    // Parsed whole before the fan is touched: each return above Take leaves the curve in force as
    // it was.
    const fan::ParsedFanConfig parsed = fan::ParseFanConfig(json);
    if (!parsed.config) {
        return {Kind::kInvalid, "the fan curve: " + parsed.error};
    }
    if (!Usable()) {
        return {Kind::kNoPortAccess, "no port access: " + Access().reason};
    }
    if (std::string failed = fan_.Take(*parsed.config); !failed.empty()) {
        return {Kind::kNotTaken, std::move(failed)};
    }
    Tick();
    // Not left to Tick, which compares versions only around its own step and so would miss what
    // Take changed.
    SaveFan();
    return {};
}

void BoardCore::FanOff(const std::string& why) {
    const std::uint64_t before = fan_.Version();
    fan_.Off(why);
    if (fan_.Version() != before) {
        SaveFan();
    }
}

void BoardCore::SaveFan() {
    // The simulated board keeps its chips in its state file: what fan control wrote is there for
    // the next program even when this one is killed.
    if (save_) {
        save_();
    }
}

std::string BoardCore::OpenFanRecord() {
    std::string failed = fan_.OpenRecord();
    // The choice file is opened even when the record failed, so one failure does not cost the
    // other file; the record's message is the one returned.
    if (const std::string choice = choice_.Open(); failed.empty()) {
        failed = choice;
    }
    return failed;
}

void BoardCore::KeepChoice(const std::string& failed) {
    // A choice that could not be kept is logged and no more: the fan has already changed by then,
    // so the client's call still counts as done.
    if (!failed.empty() && log_) {
        log_("warning: fan control: " + failed + "; a later start in this boot may not honour it");
    }
}

BoardCore::FanCurveResult BoardCore::ChooseFanCurve(std::string_view json) {
    FanCurveResult result = SetFanCurve(json);
    if (result.kind == FanCurveResult::Kind::kTaken) {
        // Keeps the curve as the fan loop now holds it, not the client's text, and only once
        // taken: a refused curve leaves the earlier choice in place.
        KeepChoice(choice_.KeepCurve(fan_.State().curve));
    }
    return result;
}

void BoardCore::ChooseFanOff() {
    FanOff("switched off by a client");
    KeepChoice(choice_.KeepOff());
}

bool BoardCore::ChooseFanResume() {
    // With nothing resumed, the kept choice stays untouched.
    if (!FanResume()) {
        return false;
    }
    KeepChoice(choice_.KeepCurve(fan_.State().curve));
    return true;
}

bool BoardCore::FanResume() {
    if (!fan_.Resume()) {
        return false;
    }
    // Steps the fan at once, without waiting for the timer's next tick.
    Tick();
    return true;
}

std::optional<hw::CmosImage> BoardCore::ReadCmos() {
    if (!Usable()) {
        return std::nullopt;
    }
    // Read into a local first: if access is lost on the way, image_ keeps its last good bytes
    // instead of values from an undriven bus.
    hw::CmosImage read{};
    hw::ReadCmosImage(io_, read);
    if (!io_.Fault().empty()) {
        return std::nullopt;
    }
    image_ = read;
    return read;
}

std::optional<std::array<settings::ChecksumCheck, 2>> BoardCore::VerifyCmos() {
    // Goes through ReadCmos, so a check also refreshes the image that Settings shows.
    const std::optional<hw::CmosImage> read = ReadCmos();
    if (!read) {
        return std::nullopt;
    }
    return settings::CheckCmosChecksums(*read);
}

std::vector<settings::HistorySample> BoardCore::History(std::int64_t since) const {
    std::vector<settings::HistorySample> samples;
    // Each sample is tested, with no stop at the first match: the times come from a wall clock,
    // which can be set back, so they need not rise along the ring.
    for (std::size_t i = 0; i < history_.size(); ++i) {
        if (history_.at(i).time >= since) {
            samples.push_back(history_.at(i));
        }
    }
    return samples;
}

}  // namespace tarvo::service
