// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/fan/FanLoop.h"

#include <chrono>
#include <cstdio>

#include "hw/VoltageControls.h"

namespace tarvo::service::fan {

namespace {

std::string Hex(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFF);
    return text;
}

std::string Registers(FanRegisters r) {
    return "0x03=" + Hex(r.output) + " 0x04=" + Hex(r.control);
}

}  // namespace

const char* FanModeName(FanMode mode) {
    switch (mode) {
        case FanMode::kOff:
            return "off";
        case FanMode::kOn:
            return "on";
        case FanMode::kPaused:
            return "paused";
    }
    return "off";
}

const char* DutyOwnerName(DutyOwner owner) {
    switch (owner) {
        case DutyOwner::kNone:
            return "";
        case DutyOwner::kCurve:
            return "curve";
        case DutyOwner::kFailsafe:
            return "failsafe";
        case DutyOwner::kPerson:
            return "person";
    }
    return "";
}

FanLoop::FanLoop(hw::PortIo& io, FanLoopOptions options)
    : io_(io), options_(std::move(options)), recordFile_(options_.recordPath) {
    if (!options_.steadySeconds) {
        options_.steadySeconds = [] {
            return std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
    }
    if (!options_.wallSeconds) {
        options_.wallSeconds = [] {
            return std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                .count();
        };
    }
}

void FanLoop::Log(const std::string& line) const {
    if (options_.log) {
        options_.log(line);
    }
}

std::string FanLoop::OpenRecord() {
    return Available() ? recordFile_.Open() : std::string();
}

void FanLoop::Recover() {
    if (!Available()) {
        return;
    }
    const RecordRead record = recordFile_.Read();
    switch (record.result) {
        case RecordRead::Result::kNone:
            return;
        case RecordRead::Result::kRead:
            RestoreFan(io_, record.registers);
            Log("fan control: the last run did not hand the fan back; handed back now as found "
                "before it took the fan (" +
                Registers(HandBack(record.registers)) + ")");
            break;
        case RecordRead::Result::kDamaged:
            TakeFan(io_, kFullDuty);
            Log("fan control: " + record.problem + "; the fan's own mode is unknown: full duty");
            break;
    }
    ForgetRecord();
    Changed();
}

void FanLoop::ForgetRecord() {
    // A hand-back that did not reach the chip keeps the record for the next try (the restore
    // mode, the next start).
    if (!io_.Confirm()) {
        Log("fan control: the fan could not be handed back: " + io_.Fault() +
            "; the record stays for the next start");
        return;
    }
    if (const std::string failed = recordFile_.Remove(); !failed.empty()) {
        Log("fan control: " + failed);
    }
}

std::string FanLoop::Take(const FanConfig& config) {
    if (!Available()) {
        return "fan control is not available in this service";
    }
    if (state_.mode == FanMode::kOff) {
        const FanRegisters found = ReadFanRegisters(io_);
        if (std::string fault = io_.Fault(); !fault.empty()) {
            return "no port access: " + fault;
        }
        // The record is on disk before the first write: whatever ends this process, the fan can
        // be handed back.
        if (std::string failed = recordFile_.Write(found); !failed.empty()) {
            return failed;
        }
        record_ = found;
        Log("fan control: took the fan, found " + Registers(found));
    }
    controller_.emplace(config);
    state_.mode = FanMode::kOn;
    state_.curve = FanConfigJson(config);
    state_.note.clear();
    written_.reset();
    mismatchSaid_ = false;
    overrides_.clear();
    Changed();
    return {};
}

bool FanLoop::Checked(std::int64_t now, bool& retake) {
    const FanRegisters found = ReadFanRegisters(io_);
    if (!io_.Fault().empty() ||
        ((found.control & hw::kFanAutomaticBits) == (seen_.control & hw::kFanAutomaticBits) &&
         found.output == seen_.output)) {
        return true;
    }
    // Firmware after a resume from suspend, or another program: take the fan back, unless that
    // keeps happening, then hand it back rather than fight over it.
    while (!overrides_.empty() && now - overrides_.front() >= 60) {
        overrides_.pop_front();
    }
    overrides_.push_back(now);
    const std::string what = "the fan's registers changed behind fan control's back (" +
                             Registers(found) + ", fan control wrote 0x03=" + Hex(*written_) + ")";
    if (overrides_.size() > kMaxTakeBacksPerMinute) {
        Log("fan control: " + what + " again; another program drives the fan");
        Off(what + " " + std::to_string(overrides_.size()) +
            " times in a minute: fan control handed the fan back");
        return false;
    }
    Log("fan control: " + what + "; taken back");
    retake = true;
    return true;
}

void FanLoop::Step(std::optional<int> celsius, int rpm, const std::string& failure) {
    if (state_.mode == FanMode::kOff) {
        return;
    }
    const std::int64_t now = options_.steadySeconds();
    bool retake = !written_;
    // What fan control wrote itself is watched for a change behind its back; a person's choice
    // is not.
    if (written_ && state_.dutyBy != DutyOwner::kPerson && !Checked(now, retake)) {
        return;
    }

    FanSample sample;
    sample.second = now;
    sample.celsius = celsius;
    sample.rpm = rpm;
    sample.readFailure = failure;
    sample.duty = written_;
    sample.dutySince = writtenSince_;
    const FanDecision d = controller_->Step(sample);
    state_.celsius = d.smoothedCelsius;
    if (d.fresh) {
        state_.celsiusTime = options_.wallSeconds();
    }
    bool changed = NoteFailsafe(d);

    // On, the curve (or its failsafe's full duty); paused, the person's duty unless a failsafe's
    // cause is there, which overrides it until the cause has gone.
    const bool on = state_.mode == FanMode::kOn;
    const int duty = on || !state_.failsafe.empty() ? d.duty : *personDuty_;
    const DutyOwner by = !state_.failsafe.empty() ? DutyOwner::kFailsafe
                         : on                     ? DutyOwner::kCurve
                                                  : DutyOwner::kPerson;
    const std::optional<int> target = on ? std::optional<int>(d.target) : std::nullopt;
    changed =
        changed || retake || duty != *written_ || state_.target != target || state_.dutyBy != by;
    if (retake || duty != *written_) {
        // Paused, the whole sequence, as the person's fan command wrote it.
        Write(duty, retake || !on);
    }
    state_.dutyBy = by;
    state_.target = target;
    if (changed) {
        Changed();
    }
}

bool FanLoop::NoteFailsafe(const FanDecision& d) {
    const std::string failsafe = FailsafeName(d.failsafe);
    if (failsafe == state_.failsafe) {
        return false;
    }
    if (!failsafe.empty()) {
        state_.lastFailsafe = failsafe;
        state_.lastReason = d.reason;
        state_.lastFailsafeTime = options_.wallSeconds();
        Log(std::string(d.failsafe == Failsafe::kStall ? "warning: " : "") +
            "fan control: full duty: " + d.reason);
    } else {
        Log(std::string("fan control: back to ") +
            (state_.mode == FanMode::kOn ? "the curve" : "the speed set by hand") + " after " +
            state_.failsafe);
    }
    state_.failsafe = failsafe;
    return true;
}

void FanLoop::Write(int duty, bool take) {
    const auto byte = static_cast<std::uint8_t>(duty);
    if (take) {
        TakeFan(io_, byte);
    } else {
        WriteDuty(io_, byte);
    }
    Written(byte);
    written_ = duty;
    writtenSince_ = options_.steadySeconds();
    state_.duty = duty;
}

void FanLoop::Written(std::uint8_t duty) {
    seen_ = ReadFanRegisters(io_);
    if (!io_.Fault().empty() || mismatchSaid_ ||
        ((seen_.control & hw::kFanAutomaticBits) == 0 && seen_.output == duty)) {
        return;
    }
    // Said once a take: the chip keeps bits of its own (or nothing answers on the bus, which
    // reads 0xFF); what it shows now is what a later change is judged against.
    mismatchSaid_ = true;
    Log("warning: fan control: the chip shows " + Registers(seen_) +
        " after fan control wrote 0x03=" + Hex(duty) +
        " with the chip's mode cleared; changes are judged against what it shows");
}

void FanLoop::Off(const std::string& why) {
    if (state_.mode == FanMode::kOff) {
        return;
    }
    RestoreFan(io_, record_);
    ForgetRecord();
    Log("fan control: off (" + why + "); handed the fan back: " + Registers(HandBack(record_)));
    controller_.reset();
    written_.reset();
    state_.mode = FanMode::kOff;
    state_.duty.reset();
    state_.dutyBy = DutyOwner::kNone;
    state_.target.reset();
    state_.celsius.reset();
    state_.celsiusTime = 0;
    state_.failsafe.clear();
    state_.curve.clear();
    state_.note = why;
    Changed();
}

void FanLoop::Pause(const std::string& why, int duty) {
    if (state_.mode == FanMode::kOff) {
        return;
    }
    state_.mode = FanMode::kPaused;
    state_.note = why;
    personDuty_ = duty;
    written_ = duty;
    writtenSince_ = options_.steadySeconds();
    state_.duty = duty;
    state_.dutyBy = DutyOwner::kPerson;
    state_.target.reset();
    Log("fan control: paused: " + why);
    if (!state_.failsafe.empty()) {
        // A failsafe in force keeps its full duty: the person's speed comes back once its cause
        // has gone.
        Write(kFullDuty, true);
        state_.dutyBy = DutyOwner::kFailsafe;
        Log("fan control: full duty kept: " + state_.failsafe + " in force");
    }
    Changed();
}

bool FanLoop::Resume() {
    if (state_.mode != FanMode::kPaused) {
        return false;
    }
    state_.mode = FanMode::kOn;
    state_.note.clear();
    personDuty_.reset();
    written_.reset();  // the next step takes the fan again
    overrides_.clear();
    Log("fan control: resumed");
    Changed();
    return true;
}

}  // namespace tarvo::service::fan
