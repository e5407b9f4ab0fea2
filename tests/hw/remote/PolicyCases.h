// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "RecordingBackend.h"
#include "hw/PortOp.h"
#include "hw/remote/AccessPolicy.h"
#include "hw/remote/Protocol.h"

namespace tarvo::test {

// A recorded access as the request that would carry it to the helper.
inline hw::remote::PortRequest AsRequest(const Access& a) {
    using hw::remote::FrameType;
    switch (a.op) {
        case Access::InB:
            return {FrameType::kInByte, a.port, 0};
        case Access::InW:
            return {FrameType::kInWord, a.port, 0};
        case Access::OutB:
            return {FrameType::kOutByte, a.port, a.value};
        case Access::OutW:
            break;
    }
    return {FrameType::kOutWord, a.port, a.value};
}

// Runs `accesses` in order through one policy, as the helper does: each access judged, and an
// admitted read told what the chip answered (its recorded value). Each access's verdict.
inline std::vector<std::optional<std::string>> JudgeSteps(const std::vector<Access>& accesses) {
    hw::remote::AccessPolicy policy;
    std::vector<std::optional<std::string>> verdicts;
    for (const Access& a : accesses) {
        verdicts.push_back(policy.Admit(AsRequest(a)));
        if (!verdicts.back() && hw::IsReadOp(a.op)) {
            policy.Observe(AsRequest(a), a.value);
        }
    }
    return verdicts;
}

// "outb 2e 87; inb 2f 85; outw 1808 381b": accesses written as in a report, numbers in hex; a
// read's number is what the chip answers.
inline std::vector<Access> ParseAccesses(const std::string& text) {
    std::vector<Access> out;
    std::istringstream in(text);
    std::string step;
    while (std::getline(in, step, ';')) {
        std::istringstream words(step);
        std::string op;
        unsigned port = 0;
        unsigned value = 0;
        words >> op >> std::hex >> port >> value;
        const auto p = static_cast<std::uint16_t>(port);
        const auto v = static_cast<std::uint16_t>(value);
        if (op == "outb") {
            out.push_back(outb(p, v));
        } else if (op == "outw") {
            out.push_back(outw(p, v));
        } else if (op == "inb") {
            out.push_back(inb(p, v));
        } else if (op == "inw") {
            out.push_back(inw(p, v));
        }
    }
    return out;
}

// Sequences found by attacking the helper, written as they were found, with the verdict each
// step must get: 'y' admitted, 'n' refused.
struct AttackCase {
    const char* name;
    const char* sequence;
    const char* verdicts;
};

inline const AttackCase kAttackCases[] = {
    // Outside configuration mode the chip ignored the selection of device 0x0b: the writes would
    // have reached the device the chip really had selected.
    {"select_before_entry_key",
     "outb 2e 07; outb 2f 0b; outb 2e 87; outb 2e 87; outb 2e 30; outb 2f 00; outb 2e f0; "
     "outb 2f 5a",
     "yyyyynyn"},
    {"bank1_index_without_bit7", "outb 72 0b; outb 73 80", "nn"},
    // Values no command writes.
    {"device_0b_activation_00",
     "outb 2e 87; outb 2e 87; outb 2e 07; outb 2f 0b; outb 2e 30; outb 2f 00", "yyyyyn"},
    {"device_0b_f1_0f", "outb 2e 87; outb 2e 87; outb 2e 07; outb 2f 0b; outb 2e f1; outb 2f 0f",
     "yyyyyn"},
    {"device_0b_f2_ff", "outb 2e 87; outb 2e 87; outb 2e 07; outb 2f 0b; outb 2e f2; outb 2f ff",
     "yyyyyn"},
    {"monitor_04_ff", "outb 295 4e; outb 296 80; outb 295 04; outb 296 ff", "yyyn"},
    {"monitor_04_ff_after_read", "outb 295 4e; outb 296 80; outb 295 04; inb 296 3f; outb 296 ff",
     "yyyyn"},
};

}  // namespace tarvo::test
