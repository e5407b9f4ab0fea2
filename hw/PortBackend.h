#pragma once

#include <cstdint>
#include <string>

namespace tarvo::hw {

// Outcome of asking the platform for port access. `ok` says that accesses reach the board;
// `reason` is one line for the user: why access was refused, or, with `ok`, which functions
// stay off because part of the ports were refused (partial access). Empty on full success.
struct EnableResult {
    bool ok = false;
    std::string reason;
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
    // Enable (the privileged helper died, a CMOS write could not be completed), empty while
    // all is well. Once set it stays set: from then on the backend acts as an undriven bus for
    // what the fault concerns.
    virtual std::string Fault() const { return {}; }
};

}  // namespace tarvo::hw
