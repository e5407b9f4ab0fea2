// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "hw/PortBackend.h"

namespace tarvo::hw {

// The accesses of PortIo::ReadMonitorRegister and PortIo::ReadClockRegister, for a sequence that
// goes out in one go (PortBackend::Execute); the value read ends up in the last entry.
inline constexpr std::size_t kMonitorRegisterReadLength = 4;
std::array<PortAccess, kMonitorRegisterReadLength> MonitorRegisterRead(std::uint8_t bankSelect,
                                                                       std::uint8_t index);
PortAccess ClockRegisterRead();

// The port primitives and the fixed access sequences of the Super I/O chip, its hardware monitor
// and the clock register. Each operation is exactly the port accesses it names, in order: no
// cache, no read-back, no retry.
class PortIo {
public:
    explicit PortIo(PortBackend& backend) : backend_(backend) {}

    EnableResult EnablePortAccess() { return backend_.Enable(); }
    std::string Fault() { return backend_.Fault(); }
    // Every access sent so far reached the board (see PortBackend::Confirm).
    bool Confirm() { return backend_.Confirm(); }

    std::uint8_t ReadPortByte(std::uint16_t port) { return backend_.InByte(port); }
    std::uint16_t ReadPortWord(std::uint16_t port) { return backend_.InWord(port); }
    void WritePortByte(std::uint16_t port, unsigned value) {
        backend_.OutByte(port, static_cast<std::uint8_t>(value & 0xFF));
    }
    void WritePortWord(std::uint16_t port, unsigned value) {
        backend_.OutWord(port, static_cast<std::uint16_t>(value & 0xFFFF));
    }

    // A sequence known in advance, in one go (see PortBackend::Execute).
    void Execute(std::span<PortAccess> accesses) { backend_.Execute(accesses); }

    void EnterSuperIoConfig();
    void SelectLogicalDevice(std::uint8_t device);
    void WriteSuperIoRegister(std::uint8_t index, std::uint8_t value);
    void ModifySuperIoRegister(std::uint8_t index, std::uint8_t keepMask, std::uint8_t setBits);

    void SelectMonitorBank(std::uint8_t bankSelect);
    std::uint8_t ReadMonitorRegister(std::uint8_t bankSelect, std::uint8_t index);
    void WriteMonitorRegister(std::uint8_t index, std::uint8_t value);
    void ModifyMonitorRegister(std::uint8_t index, std::uint8_t keepMask, std::uint8_t setBits);

    std::uint16_t ReadClockRegister();
    void WriteClockRegister(std::uint16_t word);

private:
    // A register of a chip reached through an index port and a data port.
    struct IndexedRegister {
        std::uint16_t indexPort;
        std::uint16_t dataPort;
        std::uint8_t index;
    };
    void WriteIndexed(IndexedRegister reg, std::uint8_t value);
    void ModifyIndexed(IndexedRegister reg, std::uint8_t keepMask, std::uint8_t setBits);

    PortBackend& backend_;
};

}  // namespace tarvo::hw
