// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hw/VoltageControls.h"
#include "res/Ids.h"

// Every voltage and fan setting the program offers, with the value it writes. The commands that
// write them (settings/VoltageFan.cpp), their names and the window's message map read this one
// table.
namespace tarvo::hw {

enum class VoltageFanControl {
    kFan,                   // value: fan output
    kCpuVoltage,            // value: regulator code
    kCpuVoltageDefault,     // the board's own CPU voltage
    kMemoryVoltage,         // value: raise code
    kMemoryVoltageDefault,  // the board's own memory voltage
    kChipsetVoltage,        // value: raise code, 0 for the board's own
};

struct VoltageFanSetting {
    int command;  // the menu's command
    VoltageFanControl control;
    std::uint8_t value;
    std::string_view name;  // the fan's speeds on the command line; a voltage's follows its code
};

// In menu order. The command numbers do not follow the voltages; each pair is as the CPU voltage
// menu binds it.
inline constexpr VoltageFanSetting kVoltageFanSettings[] = {
    {res::ID_FAN_FULL, VoltageFanControl::kFan, 0xFF, "full"},
    {res::ID_FAN_HIGH, VoltageFanControl::kFan, 0xE0, "high"},
    {res::ID_FAN_MIDDLE, VoltageFanControl::kFan, 0x80, "middle"},
    {res::ID_FAN_LOW, VoltageFanControl::kFan, 0x00, "low"},

    {res::ID_CPU_VOLTAGE_DEFAULT, VoltageFanControl::kCpuVoltageDefault, 0, {}},
    {res::ID_CPU_VOLTAGE_1550, VoltageFanControl::kCpuVoltage, 0x00, {}},
    {res::ID_CPU_VOLTAGE_1525, VoltageFanControl::kCpuVoltage, 0x01, {}},
    {res::ID_CPU_VOLTAGE_1475, VoltageFanControl::kCpuVoltage, 0x02, {}},
    {res::ID_CPU_VOLTAGE_1450, VoltageFanControl::kCpuVoltage, 0x03, {}},
    {res::ID_CPU_VOLTAGE_1425, VoltageFanControl::kCpuVoltage, 0x04, {}},
    {res::ID_CPU_VOLTAGE_1400, VoltageFanControl::kCpuVoltage, 0x05, {}},
    {res::ID_CPU_VOLTAGE_1375, VoltageFanControl::kCpuVoltage, 0x06, {}},
    {res::ID_CPU_VOLTAGE_1350, VoltageFanControl::kCpuVoltage, 0x07, {}},
    {res::ID_CPU_VOLTAGE_1325, VoltageFanControl::kCpuVoltage, 0x08, {}},
    {res::ID_CPU_VOLTAGE_1300, VoltageFanControl::kCpuVoltage, 0x09, {}},
    {res::ID_CPU_VOLTAGE_1275, VoltageFanControl::kCpuVoltage, 0x0A, {}},
    {res::ID_CPU_VOLTAGE_1250, VoltageFanControl::kCpuVoltage, 0x0B, {}},
    {res::ID_CPU_VOLTAGE_1225, VoltageFanControl::kCpuVoltage, 0x0C, {}},
    {res::ID_CPU_VOLTAGE_1200, VoltageFanControl::kCpuVoltage, 0x0D, {}},

    {res::ID_MEM_VOLTAGE_DEFAULT, VoltageFanControl::kMemoryVoltageDefault, 0, {}},
    {res::ID_MEM_VOLTAGE_20, VoltageFanControl::kMemoryVoltage, 0x42, {}},
    {res::ID_MEM_VOLTAGE_40, VoltageFanControl::kMemoryVoltage, 0x41, {}},
    {res::ID_MEM_VOLTAGE_60, VoltageFanControl::kMemoryVoltage, 0x40, {}},
    {res::ID_MEM_VOLTAGE_80, VoltageFanControl::kMemoryVoltage, 0x03, {}},
    {res::ID_MEM_VOLTAGE_100, VoltageFanControl::kMemoryVoltage, 0x02, {}},
    {res::ID_MEM_VOLTAGE_120, VoltageFanControl::kMemoryVoltage, 0x01, {}},
    {res::ID_MEM_VOLTAGE_140, VoltageFanControl::kMemoryVoltage, 0x00, {}},

    {res::ID_CHIPSET_VOLTAGE_DEFAULT, VoltageFanControl::kChipsetVoltage, 0x00, {}},
    {res::ID_CHIPSET_VOLTAGE_20, VoltageFanControl::kChipsetVoltage, 0x01, {}},
    {res::ID_CHIPSET_VOLTAGE_40, VoltageFanControl::kChipsetVoltage, 0x02, {}},
    {res::ID_CHIPSET_VOLTAGE_60, VoltageFanControl::kChipsetVoltage, 0x03, {}},
};

// The values the settings of one control write, in table order.
template <VoltageFanControl kControl>
constexpr auto VoltageFanValues() {
    constexpr auto kCount = static_cast<std::size_t>(
        std::ranges::count(kVoltageFanSettings, kControl, &VoltageFanSetting::control));
    std::array<std::uint8_t, kCount> values{};
    std::size_t i = 0;
    for (const VoltageFanSetting& setting : kVoltageFanSettings) {
        if (setting.control == kControl) {
            values[i++] = setting.value;
        }
    }
    return values;
}

}  // namespace tarvo::hw
