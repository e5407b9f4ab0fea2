// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/CpuClock.h"

#include <algorithm>
#include <cmath>

#include "hw/ClockWord.h"
#include "res/Ids.h"
#include "settings/CommandName.h"

namespace tarvo::settings {

namespace {

struct CpuClockPreset {
    int command;
    int target;
};

constexpr CpuClockPreset kPresets[] = {
    {res::ID_CPU_CLOCK_DEFAULT, 200}, {res::ID_CPU_CLOCK_205, 205}, {res::ID_CPU_CLOCK_210, 210},
    {res::ID_CPU_CLOCK_220, 220},     {res::ID_CPU_CLOCK_240, 240}, {res::ID_CPU_CLOCK_280, 280},
};

constexpr std::uint8_t kTargetBit8 = hw::cmos::kCpuClockHigh.bits;

// target - clock, where the clock is N x 193.75 / M taken to single precision, as the firmware's
// tables hold it. A pair is taken when this difference truncates to 0, that is lies strictly
// between -1 and 1; comparing instead of converting keeps huge targets well defined.
float Difference(int target, int n, int m) {
    const auto clock = static_cast<float>(n * hw::kClockStepMhz / m);
    return static_cast<float>(target) - clock;
}

bool Accepts(float difference) {
    return difference > -1.0F && difference < 1.0F;
}

}  // namespace

int FindPllSettingByScan(int target) {
    for (int n = 1; n <= hw::kClockMaxN; ++n) {
        for (int m = 1; m <= hw::kClockMaxM; ++m) {
            if (Accepts(Difference(target, n, m))) {
                return hw::ComposeClockWord(n, m);
            }
        }
    }
    return 0;
}

// Rounding a clock to single precision moves it by less than 24607 x 2^-24 < 0.0015 MHz, and
// the float test only takes differences that are strictly within 1 MHz before rounding, so a
// pair it takes has an exact clock within 1.0015 MHz of the target. Widened by kWindowSlack,
// the M of such a pair lies strictly between N x 193.75 / (target + 1 + slack) and
// N x 193.75 / (target - 1 - slack); a multiplier whose window holds no whole M cannot hit and is
// passed over without a division. The bound needs target - 1 - slack > 0 and a target that a
// float holds exactly.
constexpr double kWindowSlack = 1.0 / 64;
constexpr int kWindowMinTarget = 2;
constexpr int kWindowMaxTarget = 1 << 24;

// For a fixed N the difference grows with M (the clock falls, and rounding to float and the
// subtraction are monotonic), so the pairs a target accepts form one run of M. Its first member
// is the first M whose difference exceeds -1; it sits next to N x 193.75 / (target + 1), and a
// short walk with the very test of the scan pins it down, so both give the same word. The walk
// down only matters if rounding puts that estimate past the float boundary.
int FindPllSetting(int target) {
    if (target < 0) {
        return 0;  // every clock is positive, so every difference is below -1
    }
    const double t = target;
    const double firstMPerN = hw::kClockStepMhz / (t + 1.0);
    const bool windowed = target >= kWindowMinTarget && target <= kWindowMaxTarget;
    const double lowMPerN = hw::kClockStepMhz / (t + 1.0 + kWindowSlack);
    const double highMPerN = windowed ? hw::kClockStepMhz / (t - 1.0 - kWindowSlack) : 0.0;
    for (int n = 1; n <= hw::kClockMaxN; ++n) {
        if (windowed) {
            const double lowest = std::floor(n * lowMPerN) + 1.0;
            if (lowest > n * highMPerN || lowest > hw::kClockMaxM) {
                continue;
            }
        }
        const double estimate = std::floor(n * firstMPerN) + 1.0;
        int m = static_cast<int>(std::clamp(estimate, 1.0, hw::kClockMaxM + 1.0));
        while (m > 1 && Difference(target, n, m - 1) > -1.0F) {
            --m;
        }
        for (; m <= hw::kClockMaxM; ++m) {
            const float difference = Difference(target, n, m);
            if (difference > -1.0F) {
                if (difference < 1.0F) {
                    return hw::ComposeClockWord(n, m);
                }
                break;
            }
        }
    }
    return 0;
}

std::vector<int> CpuClockPresetCommands() {
    return CommandsOf(kPresets);
}

std::optional<int> CpuClockPresetTarget(int command) {
    const auto it = std::ranges::find(kPresets, command, &CpuClockPreset::command);
    if (it == std::end(kPresets)) {
        return std::nullopt;
    }
    return it->target;
}

bool SetCpuClock(hw::PortIo& io, int target) {
    const int word = FindPllSetting(target);
    if (word == 0) {
        return false;
    }
    io.WriteClockRegister(static_cast<std::uint16_t>(word));
    return true;
}

int CpuClockStartValue(hw::PortIo& io) {
    return hw::ClockMhz(io.ReadClockRegister());
}

void StoreCpuClockTarget(hw::CmosImage& image, int target) {
    image[hw::cmos::kCpuClockLow.address] = static_cast<std::uint8_t>(target & 0xFF);
    std::uint8_t& high = image[hw::cmos::kCpuClockHigh.address];
    high = static_cast<std::uint8_t>((high & ~kTargetBit8) | ((target >> 8) & kTargetBit8));
}

int CpuClockRecord(const hw::CmosImage& image) {
    return (image[hw::cmos::kCpuClockHigh.address] & kTargetBit8) * 256 +
           image[hw::cmos::kCpuClockLow.address];
}

bool SetCpuClockTarget(hw::PortIo& io, hw::CmosImage& image, int target) {
    if (!SetCpuClock(io, target)) {
        return false;
    }
    StoreCpuClockTarget(image, target);
    return true;
}

}  // namespace tarvo::settings
