// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "hw/PortOp.h"

namespace tarvo::hw {

// Outcome of asking the platform for port access. `ok` says that accesses reach the board;
// `reason` is one line for the user: why access was refused, or, with `ok`, which functions
// stay off because part of the ports were refused (partial access). Empty on full success.
struct EnableResult {
    bool ok = false;
    std::string reason;
};

// One access of a sequence that the caller knows before the first of them runs (see Execute).
struct PortAccess {
    using Op = PortOp;
    Op op = Op::kInByte;
    std::uint16_t port = 0;
    std::uint16_t value = 0;  // what a write writes; what a read read, once executed

    bool IsRead() const { return IsReadOp(op); }
};

// The only road to the hardware: a real machine, the simulated board, or a recorder in tests.
// A backend whose access was not granted answers reads with an undriven bus (0xFF / 0xFFFF) and
// drops writes; no call may throw or bring the process down.
class PortBackend {
public:
    virtual ~PortBackend() = default;

    virtual EnableResult Enable() = 0;
    virtual std::uint8_t InByte(std::uint16_t port) = 0;
    virtual std::uint16_t InWord(std::uint16_t port) = 0;
    virtual void OutByte(std::uint16_t port, std::uint8_t value) = 0;
    virtual void OutWord(std::uint16_t port, std::uint16_t value) = 0;

    // One line for the user once accesses have stopped reaching the board after a successful
    // Enable (a CMOS transfer through the kernel failed, the simulated board's trace could not
    // be written), empty while all is well. Once set it stays set: from then on the backend acts
    // as an undriven bus for what the fault concerns. Not const: to answer, a backend may have to
    // take in what has arrived meanwhile.
    virtual std::string Fault() { return {}; }

    // Returns once every access sent so far has been executed by the board: true when all of
    // them were, false when any was not (Fault() then says why). A command or a write-back asks
    // this before it says "applied" or "saved": a backend that sends writes ahead without waiting
    // for them would pay one round trip here; the board's own backends answer at once.
    virtual bool Confirm() { return Fault().empty(); }

    // Runs `accesses` in order, exactly as the one-by-one calls would, and stores each read's
    // value in its entry. A backend that pays a round trip per read may send the whole sequence
    // at once; the board sees the same accesses either way.
    virtual void Execute(std::span<PortAccess> accesses) {
        for (PortAccess& a : accesses) {
            switch (a.op) {
                case PortOp::kInByte:
                    a.value = InByte(a.port);
                    break;
                case PortOp::kInWord:
                    a.value = InWord(a.port);
                    break;
                case PortOp::kOutByte:
                    OutByte(a.port, static_cast<std::uint8_t>(a.value));
                    break;
                case PortOp::kOutWord:
                    OutWord(a.port, a.value);
                    break;
            }
        }
    }
};

}  // namespace tarvo::hw
