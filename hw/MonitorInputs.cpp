// SPDX-License-Identifier: GPL-3.0-or-later
#include "hw/MonitorInputs.h"

#include <cmath>

namespace tarvo::hw {

namespace {

// Turns physical values into raw monitor bytes, rounding where UnitsFromRaw truncates. Values are
// clamped because a plain cast would wrap 256 to 0.
std::uint8_t ClampToByte(long value) {
    if (value < 0) {
        return 0;
    }
    return static_cast<std::uint8_t>(value > 0xFF ? 0xFF : value);
}

}  // namespace

std::uint8_t RawFromUnits(const MonitorInput& input, double units) {
    switch (input.unit) {
        case MonitorUnit::kCelsius:
            return ClampToByte(std::lround(units));
        case MonitorUnit::kRpm: {
            if (units <= 0) {
                return 0xFF;
            }
            // 3000 rpm gives 1350000 / (8 x 3000) = 56.25, so 56. A count of 0 would read back as
            // a standing fan, hence the floor of 1.
            const long count = std::lround(kFanCountClock / (kFanDivisor * units));
            return count < 1 ? 1 : ClampToByte(count);
        }
        case MonitorUnit::kMillivolts: {
            const double stepMv = static_cast<double>(input.stepNumerator) / input.stepDenominator;
            return ClampToByte(std::lround(units / stepMv));
        }
    }
    return 0xFF;
}

}  // namespace tarvo::hw
