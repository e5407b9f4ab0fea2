// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/SuperIo.h"

#include "hw/BoardPorts.h"

namespace tarvo::sim {

namespace {

// The chip identification registers cannot be written.
constexpr std::uint8_t kChipIdHigh = 0x20;
constexpr std::uint8_t kChipIdLow = 0x21;

}  // namespace

void SuperIo::WriteIndexPort(std::uint8_t value) {
    if (s_.configMode) {
        // The exit key is tested before the value is taken as an index, so in configuration mode
        // the register with that number cannot be selected.
        if (value == hw::kSioExitKey) {
            s_.configMode = false;
        } else {
            s_.index = value;
        }
        return;
    }
    if (value != hw::kSioEntryKey) {
        firstKeySeen_ = false;
    } else if (firstKeySeen_) {
        // Cleared on entry, so that after the exit key two new entry keys are needed and not just
        // one.
        firstKeySeen_ = false;
        s_.configMode = true;
    } else {
        firstKeySeen_ = true;
    }
}

void SuperIo::WriteDataPort(std::uint8_t value) {
    if (s_.configMode) {
        SetRegister(s_.index, value);
    }
}

std::uint8_t SuperIo::DeviceRegister(std::uint8_t device, std::uint8_t index) const {
    if (device >= SuperIoState::kDevices || index < SuperIoState::kGlobalRegisters) {
        return 0xFF;
    }
    // Index 0x30 is slot 0 and index 0xFF is slot 207.
    return s_.devices[device][index - SuperIoState::kGlobalRegisters];
}

std::uint8_t SuperIo::Register(std::uint8_t index) const {
    if (index < SuperIoState::kGlobalRegisters) {
        return s_.global[index];
    }
    return DeviceRegister(s_.global[hw::kSioLogicalDevice], index);
}

void SuperIo::SetRegister(std::uint8_t index, std::uint8_t value) {
    if (index < SuperIoState::kGlobalRegisters) {
        if (index != kChipIdHigh && index != kChipIdLow) {
            s_.global[index] = value;
        }
        return;
    }
    const std::uint8_t device = s_.global[hw::kSioLogicalDevice];
    // The selection register takes any byte, so 0x0C or more is possible. Writes are then dropped,
    // in line with the 0xFF that DeviceRegister returns for such a device.
    if (device < SuperIoState::kDevices) {
        s_.devices[device][index - SuperIoState::kGlobalRegisters] = value;
    }
}

}  // namespace tarvo::sim
