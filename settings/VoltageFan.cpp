#include "settings/VoltageFan.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "hw/BoardPorts.h"
#include "hw/VoltageControls.h"
#include "res/Ids.h"

namespace tarvo::settings {

namespace {

enum class Control {
    kFan,                   // value: fan output
    kCpuVoltage,            // value: regulator code
    kCpuVoltageDefault,     // the board's own CPU voltage
    kMemoryVoltage,         // value: raise code
    kMemoryVoltageDefault,  // the board's own memory voltage
    kChipsetVoltage,        // value: raise code, 0 for the board's own
};

struct VoltageFanCommand {
    int command;
    std::string_view key;       // on the command line
    std::string_view fanSpeed;  // the fan's value names there; the voltages' follow their codes
    Control control;
    std::uint8_t value;
};

constexpr std::string_view kFan = "fan";
constexpr std::string_view kCpu = "cpu-voltage";
constexpr std::string_view kMemory = "memory-voltage";
constexpr std::string_view kChipset = "chipset-voltage";

// The command numbers do not follow the voltages; each pair is as the CPU voltage menu binds it.
constexpr VoltageFanCommand kCommands[] = {
    {res::ID_FAN_FULL, kFan, "full", Control::kFan, 0xFF},
    {res::ID_FAN_HIGH, kFan, "high", Control::kFan, 0xE0},
    {res::ID_FAN_MIDDLE, kFan, "middle", Control::kFan, 0x80},
    {res::ID_FAN_LOW, kFan, "low", Control::kFan, 0x00},

    {res::ID_CPU_VOLTAGE_DEFAULT, kCpu, {}, Control::kCpuVoltageDefault, 0},
    {res::ID_CPU_VOLTAGE_1550, kCpu, {}, Control::kCpuVoltage, 0x00},
    {res::ID_CPU_VOLTAGE_1525, kCpu, {}, Control::kCpuVoltage, 0x01},
    {res::ID_CPU_VOLTAGE_1475, kCpu, {}, Control::kCpuVoltage, 0x02},
    {res::ID_CPU_VOLTAGE_1450, kCpu, {}, Control::kCpuVoltage, 0x03},
    {res::ID_CPU_VOLTAGE_1425, kCpu, {}, Control::kCpuVoltage, 0x04},
    {res::ID_CPU_VOLTAGE_1400, kCpu, {}, Control::kCpuVoltage, 0x05},
    {res::ID_CPU_VOLTAGE_1375, kCpu, {}, Control::kCpuVoltage, 0x06},
    {res::ID_CPU_VOLTAGE_1350, kCpu, {}, Control::kCpuVoltage, 0x07},
    {res::ID_CPU_VOLTAGE_1325, kCpu, {}, Control::kCpuVoltage, 0x08},
    {res::ID_CPU_VOLTAGE_1300, kCpu, {}, Control::kCpuVoltage, 0x09},
    {res::ID_CPU_VOLTAGE_1275, kCpu, {}, Control::kCpuVoltage, 0x0A},
    {res::ID_CPU_VOLTAGE_1250, kCpu, {}, Control::kCpuVoltage, 0x0B},
    {res::ID_CPU_VOLTAGE_1225, kCpu, {}, Control::kCpuVoltage, 0x0C},
    {res::ID_CPU_VOLTAGE_1200, kCpu, {}, Control::kCpuVoltage, 0x0D},

    {res::ID_MEM_VOLTAGE_DEFAULT, kMemory, {}, Control::kMemoryVoltageDefault, 0},
    {res::ID_MEM_VOLTAGE_20, kMemory, {}, Control::kMemoryVoltage, 0x42},
    {res::ID_MEM_VOLTAGE_40, kMemory, {}, Control::kMemoryVoltage, 0x41},
    {res::ID_MEM_VOLTAGE_60, kMemory, {}, Control::kMemoryVoltage, 0x40},
    {res::ID_MEM_VOLTAGE_80, kMemory, {}, Control::kMemoryVoltage, 0x03},
    {res::ID_MEM_VOLTAGE_100, kMemory, {}, Control::kMemoryVoltage, 0x02},
    {res::ID_MEM_VOLTAGE_120, kMemory, {}, Control::kMemoryVoltage, 0x01},
    {res::ID_MEM_VOLTAGE_140, kMemory, {}, Control::kMemoryVoltage, 0x00},

    {res::ID_CHIPSET_VOLTAGE_DEFAULT, kChipset, {}, Control::kChipsetVoltage, 0x00},
    {res::ID_CHIPSET_VOLTAGE_20, kChipset, {}, Control::kChipsetVoltage, 0x01},
    {res::ID_CHIPSET_VOLTAGE_40, kChipset, {}, Control::kChipsetVoltage, 0x02},
    {res::ID_CHIPSET_VOLTAGE_60, kChipset, {}, Control::kChipsetVoltage, 0x03},
};

// Clearing the automatic-mode bits hands the fan to the output register.
constexpr std::uint8_t kFanManualKeep = ~hw::kFanAutomaticBits & 0xFF;

void Run(const VoltageFanCommand& c, hw::PortIo& io) {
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
std::string ValueName(const VoltageFanCommand& c) {
    switch (c.control) {
        case Control::kFan:
            return std::string(c.fanSpeed);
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

const VoltageFanCommand* Find(int command) {
    const auto it = std::ranges::find(kCommands, command, &VoltageFanCommand::command);
    return it == std::end(kCommands) ? nullptr : &*it;
}

}  // namespace

std::vector<int> VoltageFanCommands() {
    return CommandsOf(kCommands);
}

bool IsVoltageFanCommand(int command) {
    return Find(command) != nullptr;
}

void RunVoltageFanCommand(int command, hw::PortIo& io) {
    if (const VoltageFanCommand* c = Find(command)) {
        Run(*c, io);
    }
}

std::vector<CommandName> VoltageFanCommandNames() {
    std::vector<CommandName> names;
    for (const VoltageFanCommand& c : kCommands) {
        names.push_back({c.command, c.key, ValueName(c)});
    }
    // The menu lists 1500 mV, between 1525 and 1475, but the regulator has no code for it.
    names.push_back({0, kCpu, "1500", "no register code is known for 1500 mV"});
    return names;
}

}  // namespace tarvo::settings
