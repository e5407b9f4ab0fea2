// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hw/CmosImage.h"
#include "hw/PortIo.h"
#include "service/fan/FanChoice.h"
#include "service/fan/FanLoop.h"
#include "settings/BiosStatus.h"
#include "settings/CmosChecksums.h"
#include "settings/History.h"
#include "settings/NamedSettings.h"

namespace tarvo::service {

// Whether accesses reach the board, and the reason when they do not (or which functions stay
// off under partial access).
struct PortAccessState {
    bool granted = false;
    std::string reason;
};

// What a Set did: refused before anything was touched (`errors`), or applied as far as the
// board let it (`outcome`).
struct SetResult {
    std::vector<settings::SettingError> errors;
    settings::ApplyOutcome outcome;
    // The simulated board's state file could not be saved after a change reached the board.
    bool unsaved = false;
};

// Watchers at once, however many clients: one readout a second serves all of them, so this bounds
// only the memory of their names.
inline constexpr std::size_t kMaxWatchers = 1024;

// The owner of the board, for every client at once: the port backend, the image of the CMOS chip
// that no one else writes, the readout and its history ring, the named settings. It knows
// nothing of D-Bus: the bus object, a test or an in-process front end calls it. Each call runs
// its whole port sequence before it returns, and calls come one at a time (the caller's event
// loop is the queue), so no command's accesses ever interleave with another's.
class BoardCore {
public:
    using WallClock = std::function<std::int64_t()>;  // seconds since the Unix epoch

    // `save` writes the simulated board's state file (null on the real board); `now` dates the
    // history (null: the system clock). `fan`: where fan control keeps its record (none: no fan
    // control), its journal and its clocks.
    BoardCore(hw::PortBackend& backend, std::function<bool()> save = {}, WallClock now = {},
              fan::FanLoopOptions fan = {});

    // Asks for port access and loads the CMOS image from the chip; once, before serving. A fan
    // record left by a run that did not hand the fan back is handed back here.
    const PortAccessState& Start();
    // As Start left it, or lost since (the backend's fault).
    PortAccessState Access();

    enum class WatchResult { kAdded, kAlready, kFull };
    // `client` names a watcher (its bus name); a watch ends with Unwatch or when the caller
    // ends it for a client that left.
    WatchResult Watch(const std::string& client);
    bool Unwatch(const std::string& client);
    bool Watched() const { return !watchers_.empty(); }
    std::size_t WatcherCount() const { return watchers_.size(); }
    const std::set<std::string>& Watchers() const { return watchers_; }

    // One readout: the tick's accesses in one sequence, kept in the history ring; a gap, with no
    // access at all, when there is no port access. With fan control on, its step follows. The
    // service's timer alone calls it: the ring and the fan's step are the timer's.
    const settings::HistorySample& Tick();
    // The readings for a client that asks, never a tick: while watched, or when the timer read
    // this second, the last tick's (no access); otherwise one readout, not kept in the history
    // and stepping nothing, served to every reader for the rest of its second. Nullopt without
    // port access.
    std::optional<settings::ReadoutValues> Readings();

    // The BIOS settings as status shows them, from the image (no access).
    std::vector<settings::BiosStatusRow> Settings() const;

    // The keys and values of `tarvoctl set`, "key=value" each: every one checked against the
    // command table before anything is touched; BIOS changes made to the named bits of the
    // image, only changed bytes written, read back before they count as applied. A fan speed
    // that reached the board pauses fan control: a person chose it.
    SetResult Set(const std::vector<std::string>& keyValues);

    // Fan control. SetFanCurve takes the fan with the curve file's JSON text (checked whole; a
    // refused text keeps the curve in force) and runs the first step at once, or says why nothing
    // changed. FanOff hands the fan back as found; FanResume ends a pause.
    struct FanCurveResult {
        enum class Kind { kTaken, kInvalid, kNoPortAccess, kNotTaken };
        Kind kind = Kind::kTaken;
        std::string error;  // one line; empty when taken
    };
    FanCurveResult SetFanCurve(std::string_view json);
    void FanOff(const std::string& why);
    bool FanResume();
    // The same, chosen by a client allowed to control the fan: the choice is kept for every later
    // start of the service in this boot (FanChoiceAtStart), before the boot's default curve.
    FanCurveResult ChooseFanCurve(std::string_view json);
    void ChooseFanOff();
    bool ChooseFanResume();
    // The choice kept by an earlier run in this boot (kNone when none, or none to trust).
    fan::FanChoice FanChoiceAtStart() { return choice_.Read(); }
    bool FanActive() const { return fan_.Active(); }
    bool FanAvailable() const { return fan_.Available(); }
    // Opens fan control's record and choice files now (the real board's service does, before it
    // gives up root): an empty string, or what failed.
    std::string OpenFanRecord();
    const fan::FanState& FanState() const { return fan_.State(); }
    // The fan's speed in the readings (Readings: current, at most one readout a second): what the
    // fan does, whoever drives it. Nullopt without port access.
    std::optional<int> FanRpm();
    std::uint64_t FanVersion() const { return fan_.Version(); }

    // The chip's 256 bytes, read now (as `tarvoctl cmos dump` reads them); the image follows what
    // was read. Nullopt without port access or when it was lost on the way.
    std::optional<hw::CmosImage> ReadCmos();
    // Both checksums over the chip read now.
    std::optional<std::array<settings::ChecksumCheck, 2>> VerifyCmos();

    // The samples kept whose time is `since` or later, oldest first.
    std::vector<settings::HistorySample> History(std::int64_t since) const;

private:
    bool Usable();
    void SaveFan();
    void KeepChoice(const std::string& failed);

    hw::PortIo io_;
    std::function<bool()> save_;
    WallClock now_;
    PortAccessState access_;
    hw::CmosImage image_{};
    std::set<std::string> watchers_;
    settings::ReadoutHistory history_;
    std::optional<settings::HistorySample> asked_;  // the readout Readings took, for its second
    fan::FanLoop fan_;
    fan::FanChoiceFile choice_;
    std::function<void(const std::string&)> log_;  // fan control's journal
};

}  // namespace tarvo::service
