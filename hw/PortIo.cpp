// SPDX-License-Identifier: GPL-3.0-or-later
#include "hw/PortIo.h"

#include "hw/BoardPorts.h"

namespace tarvo::hw {

// Builds the fixed port sequences for the Super I/O chip, its monitor and the clock register.
// Super I/O and monitor writes share the indexed helpers, which differ only in the port pair they
// are given. Chip state carries over between calls: Super I/O registers belong to the logical
// device selected last, and monitor writes land in the bank selected last.
std::array<PortAccess, kMonitorRegisterReadLength> MonitorRegisterRead(std::uint8_t bankSelect,
                                                                       std::uint8_t index) {
    using Op = PortAccess::Op;
    return {{
        {Op::kOutByte, kHwmIndex, kHwmBankSelect},
        {Op::kOutByte, kHwmData, bankSelect},
        {Op::kOutByte, kHwmIndex, index},
        {Op::kInByte, kHwmData, 0},
    }};
}

PortAccess ClockRegisterRead() {
    return {PortAccess::Op::kInWord, kClockRegister, 0};
}

void PortIo::EnterSuperIoConfig() {
    // The key goes out twice in a row to open the configuration registers, so this comes before
    // any device selection or register access.
    WritePortByte(kSioIndex, kSioEntryKey);
    WritePortByte(kSioIndex, kSioEntryKey);
}

void PortIo::SelectLogicalDevice(std::uint8_t device) {
    WriteSuperIoRegister(kSioLogicalDevice, device);
}

void PortIo::WriteIndexed(IndexedRegister reg, std::uint8_t value) {
    WritePortByte(reg.indexPort, reg.index);
    WritePortByte(reg.dataPort, value);
}

// The index is written once and serves both the read and the write. With keepMask 0xF0 and setBits
// 0x05, 0xA3 becomes 0xA5; a bit in setBits ends up set whatever keepMask says.
void PortIo::ModifyIndexed(IndexedRegister reg, std::uint8_t keepMask, std::uint8_t setBits) {
    WritePortByte(reg.indexPort, reg.index);
    const std::uint8_t old = ReadPortByte(reg.dataPort);
    WritePortByte(reg.dataPort, (old & keepMask) | setBits);
}

void PortIo::WriteSuperIoRegister(std::uint8_t index, std::uint8_t value) {
    WriteIndexed({kSioIndex, kSioData, index}, value);
}

void PortIo::ModifySuperIoRegister(std::uint8_t index, std::uint8_t keepMask,
                                   std::uint8_t setBits) {
    ModifyIndexed({kSioIndex, kSioData, index}, keepMask, setBits);
}

void PortIo::SelectMonitorBank(std::uint8_t bankSelect) {
    WriteMonitorRegister(kHwmBankSelect, bankSelect);
}

// Selects the bank itself and leaves it selected, which affects later monitor writes.
std::uint8_t PortIo::ReadMonitorRegister(std::uint8_t bankSelect, std::uint8_t index) {
    std::array<PortAccess, kMonitorRegisterReadLength> accesses =
        MonitorRegisterRead(bankSelect, index);
    Execute(accesses);
    return static_cast<std::uint8_t>(accesses.back().value);
}

void PortIo::WriteMonitorRegister(std::uint8_t index, std::uint8_t value) {
    WriteIndexed({kHwmIndex, kHwmData, index}, value);
}

// Selects no bank, so call SelectMonitorBank first.
void PortIo::ModifyMonitorRegister(std::uint8_t index, std::uint8_t keepMask,
                                   std::uint8_t setBits) {
    ModifyIndexed({kHwmIndex, kHwmData, index}, keepMask, setBits);
}

std::uint16_t PortIo::ReadClockRegister() {
    return ReadPortWord(kClockRegister);
}

void PortIo::WriteClockRegister(std::uint16_t word) {
    WritePortWord(kClockRegister, word);
}

}  // namespace tarvo::hw
