// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "service/fan/FanRegisters.h"

// The fan's registers as the service found them before it first took the fan, kept in a file
// while fan control holds the fan: a service that was killed (SIGKILL, a crash) hands the fan back
// from it in the unit's ExecStopPost= (`tarvod --restore-fan`) or at its next start.
namespace tarvo::service::fan {

struct RecordRead {
    enum class Result { kNone, kRead, kDamaged };
    Result result = Result::kNone;
    FanRegisters registers;
    std::string problem;  // kDamaged: what is wrong, one line naming the file
};

RecordRead ReadFanRecord(const std::string& path);
// Replaces the record atomically; an empty string, or what failed.
std::string WriteFanRecord(const std::string& path, FanRegisters registers);
// Removes the record; an empty string, or what failed (a missing record is no failure).
std::string RemoveFanRecord(const std::string& path);

// A damaged record hands the fan back as full duty under manual control: the mode the firmware
// left is unknown, and a fast fan is safe.
inline constexpr FanRegisters kUnknownRecord{0xFF, 0x00};

}  // namespace tarvo::service::fan
