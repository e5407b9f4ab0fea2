// SPDX-License-Identifier: GPL-3.0-or-later
#include "hw/linux/PortPlan.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "hw/linux/NvmemCmos.h"

namespace tarvo::hw {

namespace {

// Decides, for each directly accessed port range, whether it goes through the kernel's CMOS
// device, through port instructions, or is refused. PlanPorts first assigns the CMOS banks, then
// checks the ranges still on ports against the claims in /proc/ioports and the loaded chip
// drivers, gathering Conflict records as it refuses ranges. Explain turns those records into the
// text for the user. The CMOS step has to come first, because a range already moved off the ports
// is not checked for conflicts.
struct Conflict {
    std::string driver;
    unsigned first;
    unsigned last;
    const char* device;
};

std::string PortSpan(unsigned first, unsigned last) {
    // The longest result, "0xFFFFFFFF-0xFFFFFFFF", takes 21 characters and the terminator, so 24
    // bytes hold any pair of 32-bit values.
    char text[24];
    std::snprintf(text, sizeof text, "0x%X-0x%X", first, last);
    return text;
}

// The module a claim's owner names, as /sys/module spells it; empty when the owner cannot be a
// module name ("ACPI PM_TMR", "rtc0/..").
std::string ModuleName(std::string name) {
    std::replace(name.begin(), name.end(), '-', '_');
    const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        // The cast matters: isalnum is undefined for a negative char, which a non-ASCII byte can
        // be.
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
    return plain ? name : std::string();
}

// The device is not compared: a claim that overlaps two ranges is kept once, with the device of
// the range checked first.
void AddConflict(std::vector<Conflict>& conflicts, Conflict conflict) {
    const auto same = [&](const Conflict& c) {
        return c.driver == conflict.driver && c.first == conflict.first && c.last == conflict.last;
    };
    if (std::none_of(conflicts.begin(), conflicts.end(), same)) {
        conflicts.push_back(std::move(conflict));
    }
}

// "The kernel driver w83627ehf uses ports 0x295-0x296 (hardware monitor); unload it with:
// modprobe -r w83627ehf." - one sentence per driver, in the order they were met.
std::string Explain(const std::vector<Conflict>& conflicts, const PlanInputs& inputs) {
    std::string text;
    std::vector<std::string> done;
    for (const Conflict& first : conflicts) {
        if (std::find(done.begin(), done.end(), first.driver) != done.end()) {
            continue;
        }
        done.push_back(first.driver);
        std::string spans;
        // Conflicts met in the order A, B, A give two sentences: A with both its spans, then B.
        for (const Conflict& c : conflicts) {
            if (c.driver == first.driver) {
                spans +=
                    (spans.empty() ? "" : ", ") + PortSpan(c.first, c.last) + " (" + c.device + ")";
            }
        }
        text += (text.empty() ? "" : " ") + std::string("The kernel driver ") + first.driver +
                " uses ports " + spans;
        const std::string module = ModuleName(first.driver);
        if (!module.empty() && inputs.isModule && inputs.isModule(module)) {
            text += "; unload it with: modprobe -r " + module;
        }
        text += ".";
    }
    return text;
}

// Only the Super I/O and monitor ranges can match, so a loaded chip driver never rules out a CMOS
// bank by itself.
bool Touches(const ChipDriver& driver, std::size_t range) {
    return (range == kSuperIoRange && driver.superIo) || (range == kMonitorRange && driver.monitor);
}

}  // namespace

PortPlan PlanPorts(const PlanInputs& inputs) {
    PortPlan plan;
    plan.transport.fill(Transport::kPorts);
    // Either size covers bank 0, only the larger one bank 1; with any other size both banks stay
    // on ports.
    if (inputs.nvmemBytes == NvmemCmos::kBank0Bytes ||
        inputs.nvmemBytes == NvmemCmos::kBothBanksBytes) {
        plan.transport[kCmosBank0Range] = Transport::kNvmem;
    }
    if (inputs.nvmemBytes == NvmemCmos::kBothBanksBytes) {
        plan.transport[kCmosBank1Range] = Transport::kNvmem;
    }

    std::vector<Conflict> conflicts;
    for (std::size_t i = 0; i < kDirectRanges.size(); ++i) {
        if (plan.transport[i] != Transport::kPorts) {
            continue;
        }
        const DirectRange& direct = kDirectRanges[i];
        const unsigned first = direct.range.first;
        // Inclusive end: two ports from 0x295 give 0x296.
        const unsigned last = first + direct.range.count - 1u;
        for (const PortClaim& user : UsersOf(inputs.claims, first, last)) {
            AddConflict(conflicts, {user.owner, user.first, user.last, direct.device});
            plan.transport[i] = Transport::kRefused;
        }
        for (const ChipDriver& driver : kChipDrivers) {
            const bool loaded = std::find(inputs.loadedDrivers.begin(), inputs.loadedDrivers.end(),
                                          driver.module) != inputs.loadedDrivers.end();
            if (loaded && Touches(driver, i)) {
                // A loaded driver may show no claim, so the whole range is reported as its span.
                AddConflict(conflicts, {driver.module, first, last, direct.device});
                plan.transport[i] = Transport::kRefused;
            }
        }
    }

    std::string off;
    plan.ok = true;
    for (std::size_t i = 0; i < kDirectRanges.size(); ++i) {
        if (plan.transport[i] != Transport::kRefused) {
            continue;
        }
        plan.ok = plan.ok && !kDirectRanges[i].essential;
        const std::string functions = kDirectRanges[i].functions;
        if (off.find(functions) == std::string::npos) {
            off += (off.empty() ? "" : ", ") + functions;
        }
    }
    // Every refusal leaves a conflict in the list, so an empty list means that nothing was refused
    // and the reason stays empty.
    if (conflicts.empty()) {
        return plan;
    }
    plan.reason = Explain(conflicts, inputs);
    if (plan.ok) {
        plan.reason += " Off until then: " + off + ".";
    } else {
        // This also withdraws the CMOS banks granted through the kernel.
        plan.transport.fill(Transport::kRefused);
    }
    return plan;
}

}  // namespace tarvo::hw
