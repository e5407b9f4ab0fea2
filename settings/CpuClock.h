// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "hw/CmosImage.h"
#include "hw/PortIo.h"

namespace tarvo::settings {

// What "More..." does, on the command line: KEY=MHz.
inline constexpr std::string_view kCpuClockKey = "cpu-clock";

// Clock word N * 512 + M of the first pair (N outer 1-127, M inner 1-511) whose clock lies within
// 1 MHz of `target`; 0 when there is none.
int FindPllSetting(int target);

// The same answer by the plain 127 x 511 scan; the oracle for tests and benchmarks.
int FindPllSettingByScan(int target);

// The preset commands of the CPU clock menu, in menu order.
std::vector<int> CpuClockPresetCommands();

// Target in MHz of a preset command of the CPU clock menu; nullopt for any other command.
std::optional<int> CpuClockPresetTarget(int command);

// Writes the clock word for `target`; when no pair exists writes nothing and returns false.
bool SetCpuClock(hw::PortIo& io, int target);

// Current CPU clock in whole MHz from the clock register, the start value of "More...".
int CpuClockStartValue(hw::PortIo& io);

// Records a target entered by the user: bits 7-0 in 0xD8, bit 8 in bit 0 of 0xD9.
void StoreCpuClockTarget(hw::CmosImage& image, int target);

// The last target recorded with StoreCpuClockTarget, 0-511.
int CpuClockRecord(const hw::CmosImage& image);

// What "More..." does with a target: writes its clock word and records the target in the image.
// When no pair exists nothing is written or recorded and the result is false.
bool SetCpuClockTarget(hw::PortIo& io, hw::CmosImage& image, int target);

}  // namespace tarvo::settings
