#include "settings/CpuClock.h"

#include <algorithm>
#include <cmath>

#include "hw/ClockWord.h"
#include "res/Ids.h"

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

constexpr std::uint8_t kTargetBit8 = 0x01;  // bit 0 of the high record byte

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

// For a fixed N the difference grows with M (the clock falls, and rounding to float and the
// subtraction are monotonic), so the pairs a target accepts form one run of M. Its first member
// is the first M whose difference exceeds -1; it sits next to 775 N / (4 (target + 1)), and a
// short walk with the very test of the scan pins it down, so both give the same word.
int FindPllSetting(int target) {
    if (target < 0) {
        return 0;  // every clock is positive, so every difference is below -1
    }
    const double mPerN = hw::kClockStepMhz / (static_cast<double>(target) + 1.0);
    for (int n = 1; n <= hw::kClockMaxN; ++n) {
        const double estimate = std::floor(n * mPerN) + 1.0;
        int m = static_cast<int>(std::clamp(estimate, 1.0, hw::kClockMaxM + 1.0));
        while (m > 1 && Difference(target, n, m - 1) > -1.0F) {
            --m;
        }
        while (m <= hw::kClockMaxM && !(Difference(target, n, m) > -1.0F)) {
            ++m;
        }
        if (m <= hw::kClockMaxM && Accepts(Difference(target, n, m))) {
            return hw::ComposeClockWord(n, m);
        }
    }
    return 0;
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
    image[hw::cmos::kCpuClockLow] = static_cast<std::uint8_t>(target & 0xFF);
    std::uint8_t& high = image[hw::cmos::kCpuClockHigh];
    high = static_cast<std::uint8_t>((high & ~kTargetBit8) | ((target >> 8) & kTargetBit8));
}

}  // namespace tarvo::settings
