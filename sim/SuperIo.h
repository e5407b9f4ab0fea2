// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>

namespace tarvo::sim {

// Registers of the Super I/O chip's configuration space (ISA PnP layout): 0x00-0x2F are the
// chip's global registers, 0x07 among them holding the selected logical device; 0x30-0xFF belong
// to the selected logical device.
struct SuperIoState {
    static constexpr int kGlobalRegisters = 0x30;
    static constexpr int kDeviceRegisters = 0x100 - kGlobalRegisters;
    static constexpr int kDevices = 0x0C;  // logical devices 0x00-0x0B exist

    bool configMode = false;
    std::uint8_t index = 0;
    std::array<std::uint8_t, kGlobalRegisters> global{};
    std::array<std::array<std::uint8_t, kDeviceRegisters>, kDevices> devices{};

    bool operator==(const SuperIoState&) const = default;
};

// The configuration ports: 0x2E (index, and the key port outside configuration mode) and 0x2F
// (data). Configuration mode is entered by two writes of the entry key to the index port in a
// row, with no other index-port write between them, and left by the exit key. Outside it the
// data port ignores writes and both ports read 0xFF.
class SuperIo {
public:
    explicit SuperIo(const SuperIoState& state) : s_(state) {}

    void WriteIndexPort(std::uint8_t value);
    void WriteDataPort(std::uint8_t value);
    std::uint8_t ReadIndexPort() const { return s_.configMode ? s_.index : 0xFF; }
    std::uint8_t ReadDataPort() const { return s_.configMode ? Register(s_.index) : 0xFF; }

    // A register of a logical device, whatever device is selected; 0xFF for a device the chip
    // does not have.
    std::uint8_t DeviceRegister(std::uint8_t device, std::uint8_t index) const;

    const SuperIoState& State() const { return s_; }

private:
    std::uint8_t Register(std::uint8_t index) const;
    void SetRegister(std::uint8_t index, std::uint8_t value);

    SuperIoState s_;
    bool firstKeySeen_ = false;
};

}  // namespace tarvo::sim
