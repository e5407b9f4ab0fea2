// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

#include "hw/CmosImage.h"
#include "sim/HardwareMonitor.h"
#include "sim/PhysicalModel.h"
#include "sim/SuperIo.h"

namespace tarvo::sim {

// Everything the simulated board keeps between two runs of the program.
struct BoardState {
    // Of 0x00-0x0D only the alarm bytes are storage; the clock and status bytes hold what reads
    // answered when the state was taken, and are ignored when a board is built from it.
    hw::CmosImage cmos{};
    std::uint16_t clockWord = 0;
    SuperIoState superIo;
    MonitorState monitor;
    ThermalState thermal;

    bool operator==(const BoardState&) const = default;
};

// The board as it leaves the factory: firmware defaults with valid checksums, logo, LAN and HDD
// card enabled, memory clock automatic, VGA clock 425 MHz, CPU clock record and clock word at
// 200 MHz, fan at full speed, all voltages at the board's defaults, the CPU at rest.
BoardState FactoryState();

}  // namespace tarvo::sim
