// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "hw/PortBackend.h"

namespace tarvo::test {

// One port access as the bus sees it.
struct Access {
    using Op = hw::PortOp;
    static constexpr Op InB = Op::kInByte;
    static constexpr Op InW = Op::kInWord;
    static constexpr Op OutB = Op::kOutByte;
    static constexpr Op OutW = Op::kOutWord;
    Op op;
    std::uint16_t port;
    std::uint16_t value;

    // Operation, port and value must all match: a read and a write of the same value on the same
    // port differ.
    bool operator==(const Access&) const = default;
};

inline Access inb(std::uint16_t port, std::uint16_t value) {
    return {Access::InB, port, value};
}
inline Access inw(std::uint16_t port, std::uint16_t value) {
    return {Access::InW, port, value};
}
inline Access outb(std::uint16_t port, std::uint16_t value) {
    return {Access::OutB, port, value};
}
inline Access outw(std::uint16_t port, std::uint16_t value) {
    return {Access::OutW, port, value};
}

std::string ToString(const Access& a);
void PrintTo(const Access& a, std::ostream* os);

// Logs every access and answers reads from a script: first the queued values, then `reader`
// (by port), then 0xFF / 0xFFFF.
class RecordingBackend : public hw::PortBackend {
public:
    // Handed back by each Enable() call, so a test sets it beforehand to choose the outcome.
    hw::EnableResult enableResult{true, {}};
    std::vector<Access> log;
    // One queue serves byte and word reads of every port, so values must be queued in the exact
    // order the code under test reads.
    std::deque<std::uint16_t> queuedReads;
    std::function<std::uint16_t(Access::Op, std::uint16_t port)> reader;
    int enableCalls = 0;
    int confirms = 0;   // Confirm() calls: how often a caller asked whether its writes arrived
    std::string fault;  // what Fault() reports

    hw::EnableResult Enable() override {
        ++enableCalls;
        return enableResult;
    }
    std::uint8_t InByte(std::uint16_t port) override {
        // Only the low byte survives, as on a byte-wide read: a scripted 0x381B comes back as
        // 0x1B, and the log holds that same 0x1B.
        const auto v = static_cast<std::uint8_t>(Next(Access::InB, port, 0xFF));
        // Logged after the value is found, so a `reader` that looks at `log` sees only the earlier
        // accesses.
        log.push_back(inb(port, v));
        return v;
    }
    std::uint16_t InWord(std::uint16_t port) override {
        const auto v = Next(Access::InW, port, 0xFFFF);
        log.push_back(inw(port, v));
        return v;
    }
    void OutByte(std::uint16_t port, std::uint8_t value) override {
        log.push_back(outb(port, value));
    }
    void OutWord(std::uint16_t port, std::uint16_t value) override {
        log.push_back(outw(port, value));
    }
    std::string Fault() override { return fault; }
    // Succeeds as long as `fault` is empty, so setting that one string makes both calls report the
    // failure. It is counted apart and leaves `log` to the port accesses alone.
    bool Confirm() override {
        ++confirms;
        return fault.empty();
    }

private:
    // A queued value wins whatever the operation or port; `undriven` is the all-ones answer for
    // the caller's width.
    std::uint16_t Next(Access::Op op, std::uint16_t port, std::uint16_t undriven) {
        if (!queuedReads.empty()) {
            const auto v = queuedReads.front();
            queuedReads.pop_front();
            return v;
        }
        return reader ? reader(op, port) : undriven;
    }
};

}  // namespace tarvo::test
