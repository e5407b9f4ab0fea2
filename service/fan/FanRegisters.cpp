// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/fan/FanRegisters.h"

#include <array>

#include "hw/BoardPorts.h"
#include "hw/VoltageControls.h"
#include "service/fan/FanConfig.h"

namespace tarvo::service::fan {

// Reads, takes, drives and hands back the fan through its output and control registers in monitor
// bank 0. A read joins two register sequences into one Execute call and picks each value from the
// last access of its sequence. The writing functions select the bank first, since the register
// calls name no bank themselves.
FanRegisters ReadFanRegisters(hw::PortIo& io) {
    const auto output = hw::MonitorRegisterRead(hw::kHwmBank0, hw::kHwmFanOutput);
    const auto control = hw::MonitorRegisterRead(hw::kHwmBank0, hw::kHwmFanControl);
    std::array<hw::PortAccess, 2 * hw::kMonitorRegisterReadLength> both{};
    std::copy(output.begin(), output.end(), both.begin());
    std::copy(control.begin(), control.end(), both.begin() + hw::kMonitorRegisterReadLength);
    io.Execute(both);
    return {static_cast<std::uint8_t>(both[hw::kMonitorRegisterReadLength - 1].value),
            static_cast<std::uint8_t>(both.back().value)};
}

void TakeFan(hw::PortIo& io, std::uint8_t duty) {
    io.SelectMonitorBank(hw::kHwmBank0);
    // Keeps the bits outside the automatic mode: with bits 5-4 the mask is 0xCF.
    io.ModifyMonitorRegister(hw::kHwmFanControl, ~hw::kFanAutomaticBits & 0xFF, 0);
    io.WriteMonitorRegister(hw::kHwmFanOutput, duty);
}

void WriteDuty(hw::PortIo& io, std::uint8_t duty) {
    io.SelectMonitorBank(hw::kHwmBank0);
    io.WriteMonitorRegister(hw::kHwmFanOutput, duty);
}

FanRegisters HandBack(FanRegisters recorded) {
    // A recorded control of 0x0F has bits 5-4 clear, so the output becomes full duty; with 0x10
    // the recorded output stays.
    if ((recorded.control & hw::kFanAutomaticBits) == 0) {
        recorded.output = kFullDuty;
    }
    return recorded;
}

void RestoreFan(hw::PortIo& io, FanRegisters recorded) {
    const FanRegisters back = HandBack(recorded);
    io.SelectMonitorBank(hw::kHwmBank0);
    io.WriteMonitorRegister(hw::kHwmFanOutput, back.output);
    io.WriteMonitorRegister(hw::kHwmFanControl, back.control);
}

}  // namespace tarvo::service::fan
