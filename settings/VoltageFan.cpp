#include "settings/VoltageFan.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "hw/BoardPorts.h"
#include "res/Ids.h"

namespace tarvo::settings {

namespace {

enum class Control {
    Fan,                   // value: fan output
    CpuVoltage,            // value: regulator code
    CpuVoltageDefault,     // the board's own CPU voltage
    MemoryVoltage,         // value: raise code
    MemoryVoltageDefault,  // the board's own memory voltage
    ChipsetVoltage,        // value: raise code, 0 for the board's own
};

struct VoltageFanCommand {
    int command;
    std::string_view key;   // on the command line
    std::string_view name;  // the value's name there
    Control control;
    std::uint8_t value;
};

constexpr std::string_view kFan = "fan";
constexpr std::string_view kCpu = "cpu-voltage";
constexpr std::string_view kMemory = "memory-voltage";
constexpr std::string_view kChipset = "chipset-voltage";

// The command numbers do not follow the voltages; each pair is as the CPU voltage menu binds it.
constexpr VoltageFanCommand kCommands[] = {
    {res::ID_FAN_FULL, kFan, "full", Control::Fan, 0xFF},
    {res::ID_FAN_HIGH, kFan, "high", Control::Fan, 0xE0},
    {res::ID_FAN_MIDDLE, kFan, "middle", Control::Fan, 0x80},
    {res::ID_FAN_LOW, kFan, "low", Control::Fan, 0x00},

    {res::ID_CPU_VOLTAGE_DEFAULT, kCpu, "default", Control::CpuVoltageDefault, 0},
    {res::ID_CPU_VOLTAGE_1550, kCpu, "1550", Control::CpuVoltage, 0x00},
    {res::ID_CPU_VOLTAGE_1525, kCpu, "1525", Control::CpuVoltage, 0x01},
    {res::ID_CPU_VOLTAGE_1475, kCpu, "1475", Control::CpuVoltage, 0x02},
    {res::ID_CPU_VOLTAGE_1450, kCpu, "1450", Control::CpuVoltage, 0x03},
    {res::ID_CPU_VOLTAGE_1425, kCpu, "1425", Control::CpuVoltage, 0x04},
    {res::ID_CPU_VOLTAGE_1400, kCpu, "1400", Control::CpuVoltage, 0x05},
    {res::ID_CPU_VOLTAGE_1375, kCpu, "1375", Control::CpuVoltage, 0x06},
    {res::ID_CPU_VOLTAGE_1350, kCpu, "1350", Control::CpuVoltage, 0x07},
    {res::ID_CPU_VOLTAGE_1325, kCpu, "1325", Control::CpuVoltage, 0x08},
    {res::ID_CPU_VOLTAGE_1300, kCpu, "1300", Control::CpuVoltage, 0x09},
    {res::ID_CPU_VOLTAGE_1275, kCpu, "1275", Control::CpuVoltage, 0x0A},
    {res::ID_CPU_VOLTAGE_1250, kCpu, "1250", Control::CpuVoltage, 0x0B},
    {res::ID_CPU_VOLTAGE_1225, kCpu, "1225", Control::CpuVoltage, 0x0C},
    {res::ID_CPU_VOLTAGE_1200, kCpu, "1200", Control::CpuVoltage, 0x0D},

    {res::ID_MEM_VOLTAGE_DEFAULT, kMemory, "default", Control::MemoryVoltageDefault, 0},
    {res::ID_MEM_VOLTAGE_20, kMemory, "+20", Control::MemoryVoltage, 0x42},
    {res::ID_MEM_VOLTAGE_40, kMemory, "+40", Control::MemoryVoltage, 0x41},
    {res::ID_MEM_VOLTAGE_60, kMemory, "+60", Control::MemoryVoltage, 0x40},
    {res::ID_MEM_VOLTAGE_80, kMemory, "+80", Control::MemoryVoltage, 0x03},
    {res::ID_MEM_VOLTAGE_100, kMemory, "+100", Control::MemoryVoltage, 0x02},
    {res::ID_MEM_VOLTAGE_120, kMemory, "+120", Control::MemoryVoltage, 0x01},
    {res::ID_MEM_VOLTAGE_140, kMemory, "+140", Control::MemoryVoltage, 0x00},

    {res::ID_CHIPSET_VOLTAGE_DEFAULT, kChipset, "default", Control::ChipsetVoltage, 0x00},
    {res::ID_CHIPSET_VOLTAGE_20, kChipset, "+20", Control::ChipsetVoltage, 0x01},
    {res::ID_CHIPSET_VOLTAGE_40, kChipset, "+40", Control::ChipsetVoltage, 0x02},
    {res::ID_CHIPSET_VOLTAGE_60, kChipset, "+60", Control::ChipsetVoltage, 0x03},
};

// The regulator has no code for 1500 mV, between those of 1525 and 1475 mV.
constexpr CommandName kWithoutCommand[] = {
    {0, kCpu, "1500", "no register code is known for 1500 mV"},
};

// Bits 5-4 of the fan control register hand the fan to the chip's automatic mode; cleared, the
// fan follows the output register.
constexpr std::uint8_t kFanManualKeep = 0xCF;
// Bit 7 of register 0xF0 of the CPU voltage device selects the board's own voltage over the code.
constexpr std::uint8_t kCpuVoltageBoardDefault = 0x80;
// Activation bits of the memory and chipset voltage devices.
constexpr std::uint8_t kMemoryVoltageActive = 0x01;
constexpr std::uint8_t kChipsetVoltageActive = 0x02;
// The bits the memory raise codes use; set, the board's own memory voltage applies.
constexpr std::uint8_t kMemoryVoltageBoardDefault = 0x43;

void Run(const VoltageFanCommand& c, hw::PortIo& io) {
    using namespace hw;
    switch (c.control) {
        case Control::Fan:
            io.SelectMonitorBank(kHwmBank0);
            io.ModifyMonitorRegister(kHwmFanControl, kFanManualKeep, 0);
            io.WriteMonitorRegister(kHwmFanOutput, c.value);
            return;
        case Control::CpuVoltage:
            io.EnterSuperIoConfig();
            io.SelectLogicalDevice(kLdnCpuVoltage);
            io.ModifySuperIoRegister(kSioF0, ~kCpuVoltageBoardDefault & 0xFF, 0);
            io.WriteSuperIoRegister(kSioF1, c.value);
            return;
        case Control::CpuVoltageDefault:
            io.EnterSuperIoConfig();
            io.SelectLogicalDevice(kLdnCpuVoltage);
            io.ModifySuperIoRegister(kSioF0, 0xFF, kCpuVoltageBoardDefault);
            return;
        case Control::MemoryVoltage:
            io.EnterSuperIoConfig();
            io.SelectLogicalDevice(kLdnMemoryVoltage);
            io.ModifySuperIoRegister(kSioActivate, 0xFF, kMemoryVoltageActive);
            io.WriteSuperIoRegister(kSioF0, 0x00);
            io.WriteSuperIoRegister(kSioF1, c.value);
            io.WriteSuperIoRegister(kSioF2, 0x00);
            return;
        case Control::MemoryVoltageDefault:
            io.EnterSuperIoConfig();
            io.SelectLogicalDevice(kLdnMemoryVoltage);
            io.ModifySuperIoRegister(kSioActivate, 0xFF, kMemoryVoltageActive);
            io.ModifySuperIoRegister(kSioF0, 0xFF, kMemoryVoltageBoardDefault);
            return;
        case Control::ChipsetVoltage:
            io.EnterSuperIoConfig();
            io.SelectLogicalDevice(kLdnChipsetVoltage);
            io.ModifySuperIoRegister(kSioActivate, 0xFF, kChipsetVoltageActive);
            io.WriteSuperIoRegister(kSioF1, c.value);
            return;
    }
}

const VoltageFanCommand* Find(int command) {
    const auto it = std::ranges::find(kCommands, command, &VoltageFanCommand::command);
    return it == std::end(kCommands) ? nullptr : &*it;
}

}  // namespace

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
        names.push_back({c.command, c.key, c.name});
    }
    names.insert(names.end(), std::begin(kWithoutCommand), std::end(kWithoutCommand));
    return names;
}

}  // namespace tarvo::settings
