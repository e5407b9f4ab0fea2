// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "hw/ClockWord.h"
#include "hw/PortBackend.h"
#include "sim/BoardState.h"
#include "sim/SimBoard.h"

namespace tarvo::test {

// What may change on the chips, written down apart from the helper's policy and judged on the
// simulated chips' registers, not on requests: the policy believes where a write lands, the chip
// decides it. One write, one change of state: `before` and `after` are the board around it.
inline std::vector<std::string> ForbiddenChanges(const sim::BoardState& before,
                                                 const sim::BoardState& after) {
    std::vector<std::string> out;
    char text[96];
    const auto note = [&](const char* what, int a, int b, int from, int to) {
        std::snprintf(text, sizeof text, "%s %02x/%02x: %02x -> %02x", what, a, b, from, to);
        out.push_back(text);
    };
    // CMOS: the clock and status registers and 0x0e-0x0f stay; the settings may take anything.
    for (int a = 0; a < 0x10; ++a) {
        if (before.cmos[a] != after.cmos[a]) {
            note("cmos", a, 0, before.cmos[a], after.cmos[a]);
        }
    }
    // Clock word: a clock between 199 and 1000 MHz (the targets 200-999 and their search reach).
    if (before.clockWord != after.clockWord) {
        const int m = hw::ClockM(after.clockWord);
        const double mhz = m == 0 ? 0.0 : hw::ClockN(after.clockWord) * hw::kClockStepMhz / m;
        if (mhz <= 198.9985 || mhz >= 1000.0015) {
            note("clock word", 0, 0, before.clockWord, after.clockWord);
        }
    }
    // Super I/O: the selected device among the three voltage devices; inside them the changes
    // their commands make, nothing else anywhere.
    for (int r = 0; r < sim::SuperIoState::kGlobalRegisters; ++r) {
        const int from = before.superIo.global[r];
        const int to = after.superIo.global[r];
        if (from != to && !(r == 0x07 && (to == 0x07 || to == 0x09 || to == 0x0B))) {
            note("super io global", r, 0, from, to);
        }
    }
    for (int d = 0; d < sim::SuperIoState::kDevices; ++d) {
        for (int i = 0; i < sim::SuperIoState::kDeviceRegisters; ++i) {
            const int r = i + sim::SuperIoState::kGlobalRegisters;
            const int from = before.superIo.devices[d][i];
            const int to = after.superIo.devices[d][i];
            if (from == to) {
                continue;
            }
            bool ok = false;
            if (d == 0x0B) {
                ok = (r == 0xF0 && (to & 0x7F) == (from & 0x7F)) || (r == 0xF1 && to <= 0x0D);
            } else if (d == 0x07) {
                ok = (r == 0x30 && to == (from | 0x01)) ||
                     (r == 0xF0 && (to == 0x00 || to == (from | 0x43))) ||
                     (r == 0xF1 && (to <= 0x03 || (to >= 0x40 && to <= 0x42))) ||
                     (r == 0xF2 && to == 0x00);
            } else if (d == 0x09) {
                ok = (r == 0x30 && to == (from | 0x02)) || (r == 0xF1 && to <= 0x03);
            }
            if (!ok) {
                note("super io device", d, r, from, to);
            }
        }
    }
    // Monitor: banks 0 and 1, the fan output's four speeds, the fan control's automatic bits
    // cleared.
    if (before.monitor.bankSelect != after.monitor.bankSelect && after.monitor.bankSelect != 0x80 &&
        after.monitor.bankSelect != 0x81) {
        note("monitor bank select", 0, 0, before.monitor.bankSelect, after.monitor.bankSelect);
    }
    for (int b = 0; b < sim::MonitorState::kBanks; ++b) {
        for (int r = 0; r < 256; ++r) {
            const int from = before.monitor.banks[b][r];
            const int to = after.monitor.banks[b][r];
            if (from == to) {
                continue;
            }
            const bool ok =
                b == 0 && ((r == 0x03 && (to == 0xFF || to == 0xE0 || to == 0x80 || to == 0x00)) ||
                           (r == 0x04 && to == (from & 0xCF)));
            if (!ok) {
                note("monitor", b, r, from, to);
            }
        }
    }
    return out;
}

// A fixed clock for the board, so that the state around a write differs only by that write.
inline sim::SimBoardConfig QuietBoardConfig() {
    sim::SimBoardConfig config;
    config.steadyNow = [] { return std::chrono::steady_clock::time_point{}; };
    config.wallNow = [] { return sim::RtcTime{}; };
    config.warn = [](const std::string&) {};
    return config;
}

// The simulated board behind the helper, with every write that reached it judged by
// ForbiddenChanges.
class ChipWatch : public hw::PortBackend {
public:
    explicit ChipWatch(const sim::BoardState& state) : board_(state, QuietBoardConfig(), nullptr) {}

    hw::EnableResult Enable() override { return board_.Enable(); }
    std::uint8_t InByte(std::uint16_t port) override { return board_.InByte(port); }
    std::uint16_t InWord(std::uint16_t port) override { return board_.InWord(port); }
    void OutByte(std::uint16_t port, std::uint8_t value) override {
        Watch([&] { board_.OutByte(port, value); });
    }
    void OutWord(std::uint16_t port, std::uint16_t value) override {
        Watch([&] { board_.OutWord(port, value); });
    }

    sim::BoardState State() const { return board_.State(); }

    std::vector<std::string> forbidden;  // every forbidden change, in order
    int changes = 0;                     // writes that changed a register at all
    int deviceChanges = 0;               // of them, Super I/O device and monitor registers

private:
    template <typename Write>
    void Watch(Write write) {
        const sim::BoardState before = board_.State();
        write();
        const sim::BoardState after = board_.State();
        const std::vector<std::string> found = ForbiddenChanges(before, after);
        forbidden.insert(forbidden.end(), found.begin(), found.end());
        changes += before.cmos != after.cmos || before.clockWord != after.clockWord ||
                           before.superIo.global != after.superIo.global ||
                           before.superIo.devices != after.superIo.devices ||
                           before.monitor.banks != after.monitor.banks
                       ? 1
                       : 0;
        deviceChanges += before.superIo.devices != after.superIo.devices ||
                                 before.monitor.banks != after.monitor.banks
                             ? 1
                             : 0;
    }

    sim::SimBoard board_;
};

}  // namespace tarvo::test
