// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/BoardState.h"

#include "hw/BoardPorts.h"

namespace tarvo::sim {

namespace {

struct ByteValue {
    int address;
    std::uint8_t value;
};

// The PC/AT part of the firmware's CMOS layout: one 1.44 MB floppy, no legacy disk types, a
// maths unit, 640 KB base memory, extended memory beyond what 16 bits count, century 20.
constexpr ByteValue kAtLayout[] = {
    {0x0E, 0x00}, {0x0F, 0x00}, {0x10, 0x40}, {0x11, 0x00}, {0x12, 0x00}, {0x13, 0x00},
    {0x14, 0x03}, {0x15, 0x80}, {0x16, 0x02}, {0x17, 0xFF}, {0x18, 0xFF}, {0x19, 0x00},
    {0x1A, 0x00}, {0x30, 0xFF}, {0x31, 0xFF}, {0x32, 0x20},
};

constexpr std::uint16_t kFactoryClockWord = 0x381B;  // N = 28, M = 27: 200.9 MHz

hw::CmosImage FactoryCmos() {
    hw::CmosImage cmos{};
    // The firmware's other option bytes: a fixed sequence, sparse as set-up bytes are, so that
    // the checksums cover something other than zeros.
    std::uint32_t x = 0x2D1A6E5B;
    for (int a = 0x0E; a < static_cast<int>(cmos.size()); ++a) {
        x = x * 1103515245u + 12345u;
        const auto byte = static_cast<std::uint8_t>(x >> 16);
        cmos[a] = (byte & 0x07) < 3 ? 0x00 : byte;
    }
    for (const ByteValue& b : kAtLayout) {
        cmos[b.address] = b.value;
    }
    namespace c = hw::cmos;
    cmos[c::kLogo.address] |= 0x40;
    cmos[c::kLan.address] &= ~0x04;
    cmos[c::kHddCard.address] &= ~0x02;
    cmos[c::kMemoryClock.address] &= ~0x03;
    cmos[c::kVgaClockLow.address] = 0xA9;  // 425 MHz
    cmos[c::kVgaClockHigh.address] = 0x01;
    cmos[c::kCpuClockLow.address] = 0xC8;  // 200 MHz
    cmos[c::kCpuClockHigh.address] &= ~0x01;
    hw::UpdateCmosChecksums(cmos);
    return cmos;
}

struct DeviceRegister {
    int device;
    int index;
    std::uint8_t value;
};

// Resources of the chip's devices as the firmware leaves them (floppy, printer port, two serial
// ports, keyboard), and the three voltage controls at their defaults. Logical device 0x0B also
// holds the monitor's base address 0x290, whose index and data ports are at +5 and +6.
constexpr DeviceRegister kFactoryDevices[] = {
    {0x00, 0x30, 0x01}, {0x00, 0x60, 0x03}, {0x00, 0x61, 0xF0}, {0x00, 0x70, 0x06},
    {0x00, 0x74, 0x02}, {0x00, 0xF0, 0x0E}, {0x01, 0x30, 0x01}, {0x01, 0x60, 0x03},
    {0x01, 0x61, 0x78}, {0x01, 0x70, 0x07}, {0x01, 0x74, 0x04}, {0x01, 0xF0, 0x3F},
    {0x02, 0x30, 0x01}, {0x02, 0x60, 0x03}, {0x02, 0x61, 0xF8}, {0x02, 0x70, 0x04},
    {0x03, 0x60, 0x02}, {0x03, 0x61, 0xF8}, {0x03, 0x70, 0x03}, {0x05, 0x30, 0x01},
    {0x05, 0x61, 0x60}, {0x05, 0x63, 0x64}, {0x05, 0x70, 0x01}, {0x05, 0x72, 0x0C},
    {0x05, 0xF0, 0x83}, {0x07, 0xF0, 0x43}, {0x07, 0xF1, 0x43}, {0x0B, 0x30, 0x01},
    {0x0B, 0x60, 0x02}, {0x0B, 0x61, 0x90}, {0x0B, 0xF0, 0x80}, {0x0B, 0xF1, 0x07},
};

constexpr ByteValue kFactoryGlobal[] = {
    {0x20, 0xA5}, {0x21, 0x51}, {0x22, 0xFF}, {0x24, 0xC4}, {0x26, 0x00}, {0x29, 0x40},
};

SuperIoState FactorySuperIo() {
    SuperIoState s;
    for (const ByteValue& g : kFactoryGlobal) {
        s.global[g.address] = g.value;
    }
    for (const DeviceRegister& r : kFactoryDevices) {
        s.devices[r.device][r.index - SuperIoState::kGlobalRegisters] = r.value;
    }
    return s;
}

// Monitoring started, fan at full speed; bits 0 and 6 of the fan control register are set as
// the firmware leaves them and mean nothing to the model.
constexpr ByteValue kFactoryMonitorBank0[] = {
    {hw::kHwmFanOutput, 0xFF}, {hw::kHwmFanControl, 0x41}, {0x40, 0x01}, {0x47, 0x50}, {0x48, 0x2D},
};

MonitorState FactoryMonitor() {
    MonitorState m;
    m.bankSelect = hw::kHwmBank0;
    for (const ByteValue& b : kFactoryMonitorBank0) {
        m.banks[0][b.address] = b.value;
    }
    return m;
}

}  // namespace

BoardState FactoryState() {
    BoardState s;
    s.cmos = FactoryCmos();
    s.clockWord = kFactoryClockWord;
    s.superIo = FactorySuperIo();
    s.monitor = FactoryMonitor();
    const int rpm =
        FanRpm(s.monitor.banks[0][hw::kHwmFanOutput], s.monitor.banks[0][hw::kHwmFanControl]);
    s.thermal =
        SettledThermalState(EquilibriumCelsius(CpuClockMhz(s.clockWord), kDefaultCpuMv, rpm));
    return s;
}

}  // namespace tarvo::sim
