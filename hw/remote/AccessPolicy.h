// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "hw/remote/Protocol.h"

namespace tarvo::hw::remote {

// The clocks a clock word may stand for: those that the program's clock search can yield for the
// targets a user can choose.
struct ClockBand {
    double lowMhz;   // exclusive
    double highMhz;  // exclusive
};
const ClockBand& AllowedClockBand();

// What the privileged helper lets through: only the accesses this program makes, with the values
// its own commands write. It follows the index latches (CMOS address, Super I/O configuration
// mode, register and logical device, monitor register and bank) as the helper's own executed
// writes set them, so that a data write is judged by the register it really reaches. A latch this
// helper has not set is unknown, and a data write through it is refused. A register that the
// program only changes bit by bit (read, change, write back) may be written only right after a
// read of it, with exactly those bits changed.
class AccessPolicy {
public:
    // Nullopt when `request` may reach the board, else why not (a short clause). When allowed, the
    // latches move as the access will move them on the chip: call it only for accesses that are
    // then executed.
    std::optional<std::string> Admit(const PortRequest& request);
    // What an admitted read returned from the chip.
    void Observe(const PortRequest& read, std::uint16_t value);

private:
    std::optional<std::string> AdmitByteWrite(std::uint16_t port, std::uint8_t value);
    std::optional<std::string> AdmitSioIndex(std::uint8_t value);
    std::optional<std::string> AdmitSioData(std::uint8_t value);
    std::optional<std::string> AdmitMonitorData(std::uint8_t value);

    std::optional<std::uint8_t> cmosIndex_[2];
    // Super I/O: configuration mode (false until the helper itself entered it: a mode it has
    // not set counts as outside), whether the last index-port write was the entry key, the
    // register index, and the logical device selected in configuration mode since the last key.
    bool sioConfig_ = false;
    bool sioKeyHalf_ = false;
    std::optional<std::uint8_t> sioIndex_;
    std::optional<std::uint8_t> sioDevice_;
    std::optional<std::uint8_t> sioRead_;  // value of the selected register, read just now
    std::optional<std::uint8_t> hwmIndex_;
    std::optional<std::uint8_t> hwmBank_;
    std::optional<std::uint8_t> hwmRead_;
};

}  // namespace tarvo::hw::remote
