// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "hw/PortIo.h"
#include "service/fan/FanConfig.h"
#include "service/fan/FanController.h"
#include "service/fan/FanRecord.h"
#include "service/fan/FanRegisters.h"

namespace tarvo::service::fan {

enum class FanMode {
    kOff,     // the chip's registers are as fan control found them (or it never took the fan)
    kOn,      // fan control writes the duty each step
    kPaused,  // a client set the fan by hand: the curve writes nothing until resumed
};
const char* FanModeName(FanMode mode);  // "off", "on", "paused"

// Whose duty the chip's fan output holds while fan control holds the fan.
enum class DutyOwner {
    kNone,      // fan control claims no duty (off, or before its first write)
    kCurve,     // the curve's, hysteresis and hold included
    kFailsafe,  // a failsafe's full duty
    kPerson,    // a fan speed a client set by hand
};
const char* DutyOwnerName(DutyOwner owner);  // "", "curve", "failsafe", "person"

// What clients see of fan control: what the chip holds, never what fan control would write.
struct FanState {
    FanMode mode = FanMode::kOff;
    // The duty on the chip as last written through the service, by fan control or by a person's
    // fan speed, and whose it is; none while off (the chip's own mode, or whatever was set
    // before, drives the fan then).
    std::optional<int> duty;
    DutyOwner dutyBy = DutyOwner::kNone;
    std::optional<int> target;          // while on: the curve's duty at the smoothed temperature
    std::optional<double> celsius;      // the smoothed temperature, read each second while held
    std::int64_t celsiusTime = 0;       // when its newest reading was taken (Unix seconds)
    std::string failsafe;               // the failsafe whose full duty the chip holds, or empty
    std::string lastFailsafe;           // the last one that came into force, kept after it ended
    std::string lastReason;             // ... in words
    std::int64_t lastFailsafeTime = 0;  // ... when (Unix seconds); 0: never
    std::string note;                   // why paused, or why fan control ended
    std::string curve;                  // the curve in force as JSON; empty when off
};

struct FanLoopOptions {
    // The record of the registers found before the fan was taken; empty: no fan control.
    std::string recordPath;
    // Where an administrator's choice (off, a curve) is kept for the service's later starts in
    // this boot; empty: nowhere.
    std::string choicePath;
    std::function<void(const std::string& line)> log;  // the journal; null: nowhere
    std::function<std::int64_t()> steadySeconds;       // null: the steady clock
    std::function<std::int64_t()> wallSeconds;         // null: the system clock
};

// Fan control on the board: takes the fan after recording its registers, runs the controller
// once a step, checks the registers each step for a change behind its back, and hands the fan
// back as recorded when switched off or stopped. Calls come from the service's one loop, between
// other commands, each whole.
class FanLoop {
public:
    FanLoop(hw::PortIo& io, FanLoopOptions options);

    bool Available() const { return !options_.recordPath.empty(); }
    // Opens the record file now, so that taking the fan later needs no open (the real board's
    // service, before it gives up root). An empty string, or what failed.
    std::string OpenRecord();
    // A record left by a run that did not hand the fan back (killed, crashed): hands it back now.
    void Recover();
    // Takes the fan (recording its registers first when it is not held yet) with `config`, or
    // changes the curve of a fan already held; resumes a paused one. An empty string, or why
    // nothing was written.
    std::string Take(const FanConfig& config);
    // One control step with the readout just made (nullopt values: the read failed, `failure`
    // says why). On, the curve's duty; paused, the person's, unless a failsafe's cause is there
    // (full duty until it has gone); off, nothing.
    void Step(std::optional<int> celsius, int rpm, const std::string& failure);
    // Hands the fan back as recorded and removes the record; `why` goes into the state's note.
    void Off(const std::string& why);
    // A client's fan speed `duty` reached the chip: the curve writes nothing until Resume, the
    // failsafes go on acting (one in force writes full duty again at once). Once more while
    // paused: the newer choice is the one held.
    void Pause(const std::string& why, int duty);
    bool Resume();  // false unless paused

    bool Active() const { return state_.mode != FanMode::kOff; }
    const FanState& State() const { return state_; }
    // Grows whenever the state changed in a way clients should hear of.
    std::uint64_t Version() const { return version_; }

private:
    void Log(const std::string& line) const;
    void ForgetRecord();
    // A change behind fan control's back since its last write: taken back (true), or given up
    // after too many (false: the fan is handed back). `retake` is set when taken back.
    bool Checked(std::int64_t now, bool& retake);
    // A failsafe that came into force or ended with the decision `d`: kept in the state and said
    // in the journal. True when it changed.
    bool NoteFailsafe(const FanDecision& d);
    // Writes `duty` (`take`: the whole sequence that takes the fan from the chip's mode).
    void Write(int duty, bool take);
    // After a write of `duty`: what the chip shows now becomes the baseline of the next step.
    void Written(std::uint8_t duty);
    void Changed() { ++version_; }

    hw::PortIo& io_;
    FanLoopOptions options_;
    FanRecordFile recordFile_;
    FanState state_;
    std::optional<FanController> controller_;
    FanRegisters record_{};
    // The duty last written through the service (by fan control or a person's fan speed);
    // nullopt: fan control takes the fan anew at its next write.
    std::optional<int> written_;
    std::int64_t writtenSince_ = 0;  // when it was written (the steady clock)
    std::optional<int> personDuty_;  // the fan speed set by hand, while paused
    // The registers as the chip showed them just after fan control's last write: a change behind
    // its back is a change from these (a chip may show bits otherwise than they were written).
    FanRegisters seen_{};
    bool mismatchSaid_ = false;  // the journal was told the chip shows other bits than written
    std::deque<std::int64_t> overrides_;  // when the registers were found changed, last minute
    std::uint64_t version_ = 0;
};

// Changes behind fan control's back within a minute that it takes back; one more and it hands
// the fan back instead of fighting whoever else drives it.
inline constexpr std::size_t kMaxTakeBacksPerMinute = 2;

}  // namespace tarvo::service::fan
