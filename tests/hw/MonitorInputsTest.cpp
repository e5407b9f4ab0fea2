// SPDX-License-Identifier: GPL-3.0-or-later
#include "hw/MonitorInputs.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarvo::hw {
namespace {

// One row serves both directions: one test turns `units` into `raw`, the other `raw` into `units`.
// `units` is a double so that a row can hold half a degree.
struct Conversion {
    const char* what;
    const MonitorInput& input;
    double units;
    int raw;
};

// A fan's raw value is a count that falls as the speed rises, so its limits are reversed: a
// stopped fan gives 255, and one too fast gives 1, not 0, which would read back as standing. At
// 3300 the count is 168750 / 3300 = 51.1, so 51.
TEST(MonitorInputs, RawValuesFromUnitsStayWithinOneByte) {
    const Conversion cases[] = {
        {"a stopped fan", kFanInput, 0, 255},
        {"a fan too slow to count", kFanInput, 600, 255},
        {"the fan at full speed", kFanInput, 3300, 51},
        {"a fan faster than the counter", kFanInput, 2000000, 1},
        {"CPU voltage above the range", kCpuVoltageInput, 5000, 255},
        {"a negative voltage", kCpuVoltageInput, -10, 0},
        {"CPU voltage, 8 mV steps", kCpuVoltageInput, 1352, 169},
        {"memory voltage, 16 mV steps", kMemoryVoltageInput, 1808, 113},
        {"chipset voltage, 8 mV steps", kChipsetVoltageInput, 1200, 150},
        {"+12 V, 52.8 mV steps", k12VInput, 12040, 228},
        {"below freezing", kCpuTemperatureInput, -3, 0},
        {"above the range", kCpuTemperatureInput, 300, 255},
        {"half a degree rounds up", kCpuTemperatureInput, 40.5, 41},
    };
    for (const Conversion& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RawFromUnits(c.input, c.units), c.raw);
    }
}

// Here `raw` is the input. 168750 / 51 = 3308.8 reads as 3308, and one step of 52.8 mV reads as
// 52.
TEST(MonitorInputs, UnitsFromRawAreTruncated) {
    const Conversion cases[] = {
        {"no pulses: the fan stands", kFanInput, 0, 0},
        {"the fastest count", kFanInput, 168750, 1},
        {"factory speed", kFanInput, 3308, 51},
        {"a slow fan", kFanInput, 661, 255},
        {"CPU voltage", kCpuVoltageInput, 1400, 175},
        {"memory voltage", kMemoryVoltageInput, 2640, 165},
        {"chipset voltage", kChipsetVoltageInput, 1600, 200},
        {"+12 V, 12038.4 truncated", k12VInput, 12038, 228},
        {"+12 V, one step", k12VInput, 52, 1},
        {"temperature", kCpuTemperatureInput, 45, 45},
    };
    for (const Conversion& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(UnitsFromRaw(c.input, c.raw), static_cast<int>(c.units));
    }
}

// What the program shows for a raw value, the simulated board turns back into that raw value:
// both directions describe the same input.
TEST(MonitorInputs, VoltagesAndTemperatureGoBothWays) {
    // This works only because RawFromUnits rounds: raw 1 of +12 V reads as 52, and 52 / 52.8 =
    // 0.98 must become 1 again. The fan is left out since it cannot return: raw 0 reads as 0,
    // which turns into raw 255.
    for (const MonitorInput* input : {&kCpuVoltageInput, &kMemoryVoltageInput,
                                      &kChipsetVoltageInput, &k12VInput, &kCpuTemperatureInput}) {
        for (int raw = 0; raw <= 255; ++raw) {
            ASSERT_EQ(RawFromUnits(*input, UnitsFromRaw(*input, raw)), raw)
                << "register 0x" << std::hex << int(input->index) << std::dec << " raw " << raw;
        }
    }
}

}  // namespace
}  // namespace tarvo::hw
