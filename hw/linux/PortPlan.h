// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "hw/BoardPorts.h"
#include "hw/linux/PortClaims.h"

namespace tarvo::hw {

// Kernel drivers for this Super I/O family that use its ports without necessarily showing a claim
// in /proc/ioports: they request the configuration ports only for a moment at load and resume,
// and a hardware monitor driver caches the bank-select register. Loaded, each rules out the
// ranges it works on.
struct ChipDriver {
    const char* module;  // as named under /sys/module
    bool superIo;
    bool monitor;
};

inline constexpr ChipDriver kChipDrivers[] = {
    {"w83627ehf", true, true},     {"w83627hf", true, true}, {"nct6775", true, true},
    {"w83781d", false, true},      {"f71882fg", true, true}, {"it87", true, true},
    {"w83627hf_wdt", true, false},
};

enum class Transport {
    kRefused,  // not granted (a kernel driver uses it): reads answer 0xFF, writes are dropped
    kPorts,    // port instructions through ioperm
    kNvmem     // CMOS bytes through the kernel's RTC driver (cmos_nvram0)
};

struct PlanInputs {
    std::vector<PortClaim> claims;           // /proc/ioports
    std::vector<std::string> loadedDrivers;  // kChipDrivers entries found loaded
    std::size_t nvmemBytes = 0;              // size of cmos_nvram0: 0 (none), 114 or 242
    std::function<bool(const std::string& module)> isModule;  // for the unload hint
};

struct PortPlan {
    std::array<Transport, kDirectRanges.size()> transport{};  // all Refused
    bool ok = false;                                          // some access is granted
    std::string reason;  // refusal, or with `ok` the functions that are off; empty: all granted
};

// Which transport each range takes: CMOS banks that the kernel's RTC driver exposes go through
// it, the other ranges through the ports unless a driver uses them. A refused essential range
// refuses everything; otherwise what is free is granted and the reason says what is off.
PortPlan PlanPorts(const PlanInputs& inputs);

}  // namespace tarvo::hw
