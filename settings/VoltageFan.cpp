// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/VoltageFan.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "hw/BoardPorts.h"
#include "hw/VoltageControls.h"
#include "hw/VoltageFanSettings.h"

namespace tarvo::settings {

namespace {

using Control = hw::VoltageFanControl;
using hw::VoltageFanSetting;

constexpr std::string_view kCpu = "cpu-voltage";

// The command line's key of each control.
std::string_view Key(Control control) {
    switch (control) {
        case Control::kFan:
            return "fan";
        case Control::kCpuVoltage:
        case Control::kCpuVoltageDefault:
            return kCpu;
        case Control::kMemoryVoltage:
        case Control::kMemoryVoltageDefault:
            return "memory-voltage";
        case Control::kChipsetVoltage:
            return "chipset-voltage";
    }
    return {};
}

// Clearing the automatic-mode bits hands the fan to the output register.
constexpr std::uint8_t kFanManualKeep = ~hw::kFanAutomaticBits & 0xFF;

void Run(const VoltageFanSetting& c, hw::PortIo& io) {
    using namespace hw;
    switch (c.control) {
        case Control::kFan:
            io.SelectMonitorBank(kHwmBank0);
            io.ModifyMonitorRegister(kHwmFanControl, kFanManualKeep, 0);
            io.WriteMonitorRegister(kHwmFanOutput, c.value);
            return;
        case Control::kCpuVoltage:
            io.EnterSuperIoConfig();
            io.SelectLogicalDevice(kLdnCpuVoltage);
            io.ModifySuperIoRegister(kSioF0, ~kCpuVoltageBoardDefault & 0xFF, 0);
            io.WriteSuperIoRegister(kSioF1, c.value);
            return;
        case Control::kCpuVoltageDefault:
            io.EnterSuperIoConfig();
            io.SelectLogicalDevice(kLdnCpuVoltage);
            io.ModifySuperIoRegister(kSioF0, 0xFF, kCpuVoltageBoardDefault);
            return;
        case Control::kMemoryVoltage:
            io.EnterSuperIoConfig();
            io.SelectLogicalDevice(kLdnMemoryVoltage);
            io.ModifySuperIoRegister(kSioActivate, 0xFF, kMemoryVoltageActive);
            io.WriteSuperIoRegister(kSioF0, 0x00);
            io.WriteSuperIoRegister(kSioF1, c.value);
            io.WriteSuperIoRegister(kSioF2, 0x00);
            return;
        case Control::kMemoryVoltageDefault:
            io.EnterSuperIoConfig();
            io.SelectLogicalDevice(kLdnMemoryVoltage);
            io.ModifySuperIoRegister(kSioActivate, 0xFF, kMemoryVoltageActive);
            io.ModifySuperIoRegister(kSioF0, 0xFF, kMemoryVoltageBoardDefault);
            return;
        case Control::kChipsetVoltage:
            io.EnterSuperIoConfig();
            io.SelectLogicalDevice(kLdnChipsetVoltage);
            io.ModifySuperIoRegister(kSioActivate, 0xFF, kChipsetVoltageActive);
            io.WriteSuperIoRegister(kSioF1, c.value);
            return;
    }
}

// "+20": built by appending, because GCC 12 at -O2 warns (-Wrestrict, a false alarm that the
// release build turns into an error) about "+" + std::to_string(...).
std::string RaiseName(int millivolts) {
    std::string name(1, '+');
    name += std::to_string(millivolts);
    return name;
}

// "default", the fan's speed, or the voltage (CPU) or raise (memory, chipset) the code sets.
std::string ValueName(const VoltageFanSetting& c) {
    switch (c.control) {
        case Control::kFan:
            return std::string(c.name);
        case Control::kCpuVoltage:
            return std::to_string(hw::CpuVoltageMv(c.value));
        case Control::kMemoryVoltage:
            return RaiseName(hw::MemoryVoltageRaiseMv(c.value));
        case Control::kChipsetVoltage:
            if (c.value != 0) {
                return RaiseName(hw::ChipsetVoltageRaiseMv(c.value));
            }
            break;
        case Control::kCpuVoltageDefault:
        case Control::kMemoryVoltageDefault:
            break;
    }
    return "default";
}

const VoltageFanSetting* Find(int command) {
    const auto it =
        std::ranges::find(hw::kVoltageFanSettings, command, &VoltageFanSetting::command);
    return it == std::end(hw::kVoltageFanSettings) ? nullptr : &*it;
}

}  // namespace

std::vector<int> VoltageFanCommands() {
    return CommandsOf(hw::kVoltageFanSettings);
}

bool IsVoltageFanCommand(int command) {
    return Find(command) != nullptr;
}

void RunVoltageFanCommand(int command, hw::PortIo& io) {
    if (const VoltageFanSetting* c = Find(command)) {
        Run(*c, io);
    }
}

std::vector<CommandName> VoltageFanCommandNames() {
    std::vector<CommandName> names;
    for (const VoltageFanSetting& c : hw::kVoltageFanSettings) {
        names.push_back({c.command, Key(c.control), ValueName(c)});
    }
    // The menu lists 1500 mV, between 1525 and 1475, but the regulator has no code for it.
    names.push_back({0, kCpu, "1500", "no register code is known for 1500 mV"});
    return names;
}

}  // namespace tarvo::settings
