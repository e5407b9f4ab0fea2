// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/BiosStatus.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "settings/BiosSettings.h"
#include "settings/CpuClock.h"
#include "settings/OnOffOptions.h"

namespace tarvo::settings {

namespace {

// Builds the status rows from a CMOS image, decoding it with the same functions the settings code
// uses. Named settings carry their shown text and its lower-case form as the value, while clocks
// carry the number itself. The image is only read.
std::string Lower(std::string_view s) {
    std::string lower(s);
    // Taking unsigned char matters: tolower is undefined for negative values other than EOF, which
    // a plain char may hold.
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

BiosStatusRow OnOff(std::string label, std::string key, const OnOffOption& option,
                    const hw::CmosImage& image) {
    const std::string_view text = OnOffText(IsOptionEnabled(option, image));
    return {std::move(label), std::move(key), std::string(text), Lower(text), ""};
}

}  // namespace

std::vector<BiosStatusRow> BiosStatus(const hw::CmosImage& image) {
    const auto memory = MemoryClockText(image[hw::cmos::kMemoryClock.address]);
    // A fixed mode with an undefined code still gets a row, with "unknown" as both text and value.
    const std::string memoryText = memory ? std::string(*memory) : "unknown";
    const int vga = VgaClockStartValue(image);
    const int cpu = CpuClockRecord(image);
    // The order here is the order of the rows. The int clocks select the number side of the
    // variant.
    return {
        OnOff("Full-screen logo", "logo", kLogoOption, image),
        {"Memory clock", "memory_clock", memoryText, Lower(memoryText), ""},
        OnOff("Onboard LAN", "lan", kLanOption, image),
        OnOff("Onboard HDD card", "hdd_card", kHddCardOption, image),
        {"VGA clock", "vga_clock_mhz", std::to_string(vga), vga, "MHz"},
        {"CPU clock target", "cpu_clock_target_mhz", std::to_string(cpu), cpu, "MHz (in CMOS)"},
    };
}

}  // namespace tarvo::settings
