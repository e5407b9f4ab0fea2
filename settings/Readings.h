// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "hw/MonitorInputs.h"
#include "settings/TreeModel.h"

namespace tarvo::settings {

// One reading of the hardware monitor readout: where it is read, how it is computed, and how the
// tree, the history window and the command line name and show it.
struct Reading {
    TreeItem item;                  // its line in the tree; its name there is ItemName(item)
    const hw::MonitorInput* input;  // nullptr: the chipset's clock register
    std::string_view captionUnit;   // in the tree's caption, "CPU Fan Speed - [2596 RPM]"
    std::string_view unit;          // in the history window and on the command line
    std::string_view key;           // JSON member and CSV column, with the unit in it
    std::string_view label;         // the command line's name for people
    std::string_view shortName;     // the command line's monitor text lines, "fan=2596RPM"
    int minSpan;                    // the smallest value range a history plot shows
    int averageDecimals;            // places after the point of the history's average
};

// The readings in the order a tick reads, captions and stores them. A new reading is one row
// here (and its TreeItem).
inline constexpr std::array<Reading, 7> kReadings = {{
    // Only the temperature moves in fractions worth seeing on average. The spans keep the
    // step or two that a steady reading wanders visibly small.
    {TreeItem::kCpuTemp, &hw::kCpuTemperatureInput, " Degree", "°C", "cpu_temperature_celsius",
     "CPU temperature", "temp", 10, 1},
    {TreeItem::kFan, &hw::kFanInput, " RPM", "RPM", "cpu_fan_rpm", "CPU fan speed", "fan", 500, 0},
    {TreeItem::kCpuClock, nullptr, "MHz", "MHz", "cpu_clock_mhz", "CPU clock", "clock", 20, 0},
    {TreeItem::kCpuVolt, &hw::kCpuVoltageInput, " mv", "mV", "cpu_voltage_mv", "CPU voltage", "cpu",
     100, 0},
    {TreeItem::kMemVolt, &hw::kMemoryVoltageInput, " mv", "mV", "memory_voltage_mv",
     "Memory voltage", "memory", 100, 0},
    {TreeItem::kChipsetVolt, &hw::kChipsetVoltageInput, " mv", "mV", "chipset_voltage_mv",
     "Chipset voltage", "chipset", 100, 0},
    {TreeItem::kV12, &hw::k12VInput, " mv", "mV", "plus_12v_mv", "+12 V", "+12v", 500, 0},
}};

inline constexpr std::size_t kReadingCount = kReadings.size();

// The values of one tick, in tick order.
using ReadoutValues = std::array<int, kReadingCount>;

// The reading's value in its unit, from what its register read.
int UnitsOf(const Reading& reading, int raw);

// The one CSV form of readings, for the history window's export and the command line's monitor:
// a header line "time,<key>,<key>,..." and per sample the time and the values in tick order, no
// quoting (no field holds a comma), each line ending in "\n".
std::string ReadingsCsvHeader();
std::string ReadingsCsvLine(std::string_view time, const ReadoutValues& values);

}  // namespace tarvo::settings
