// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/StatusCommand.h"

#include <algorithm>
#include <cctype>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/CmosReport.h"
#include "cli/ExitStatus.h"
#include "cli/Prometheus.h"
#include "cli/Readings.h"
#include "cli/Say.h"
#include "settings/BiosSettings.h"
#include "settings/CpuClock.h"
#include "settings/OnOffOptions.h"
#include "settings/Readout.h"

namespace tarvo::cli {

namespace {

// A BIOS setting as the tree shows it: text for people, a JSON value in the words of `set`.
struct BiosValue {
    std::string label;
    std::string key;
    std::string text;
    nlohmann::json json;
    std::string unit;
};

std::string Lower(std::string_view s) {
    std::string lower(s);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

BiosValue OnOff(std::string label, std::string key, const settings::OnOffOption& option,
                const hw::CmosImage& image) {
    const std::string_view text = settings::OnOffText(settings::IsOptionEnabled(option, image));
    return {std::move(label), std::move(key), std::string(text), Lower(text), ""};
}

std::vector<BiosValue> BiosValues(const hw::CmosImage& image) {
    const auto memory = settings::MemoryClockText(image[hw::cmos::kMemoryClock.address]);
    const std::string memoryText = memory ? std::string(*memory) : "unknown";
    const int vga = settings::VgaClockStartValue(image);
    const int cpu = settings::CpuClockRecord(image);
    return {
        OnOff("Full-screen logo", "logo", settings::kLogoOption, image),
        {"Memory clock", "memory_clock", memoryText, Lower(memoryText), ""},
        OnOff("Onboard LAN", "lan", settings::kLanOption, image),
        OnOff("Onboard HDD card", "hdd_card", settings::kHddCardOption, image),
        {"VGA clock", "vga_clock_mhz", std::to_string(vga), vga, "MHz"},
        {"CPU clock target", "cpu_clock_target_mhz", std::to_string(cpu), cpu, "MHz (in CMOS)"},
    };
}

constexpr int kLabelWidth = 18;
constexpr int kValueWidth = 8;

void Line(std::ostream& out, std::string_view label, std::string_view value,
          std::string_view unit) {
    out << std::left << std::setw(kLabelWidth) << label << std::right << std::setw(kValueWidth)
        << value;
    if (!unit.empty()) {
        out << ' ' << unit;
    }
    out << '\n';
}

}  // namespace

int Status(hw::PortIo& io, StatusFormat format, const std::string& output, const Output& o) {
    const settings::ReadoutValues readings = settings::ReadMonitor(io);
    const std::optional<hw::CmosImage> read = ReadCmosOrSay(io, o.err);
    if (!read) {
        return kExitNoAccess;
    }
    const hw::CmosImage& image = *read;
    if (format == StatusFormat::kPrometheus) {
        const std::string text = PrometheusReadings(readings) + PrometheusChecksums(image);
        return WriteExposition(output, text, o) ? kExitDone : kExitInvalid;
    }
    const std::vector<BiosValue> bios = BiosValues(image);
    if (format == StatusFormat::kJson) {
        nlohmann::ordered_json doc;
        doc["readings"] = ReadingsJson(readings);
        for (const BiosValue& b : bios) {
            doc["bios"][b.key] = b.json;
        }
        doc["cmos_checksums"] = ChecksumsJson(image);
        o.out << doc.dump() << '\n';
        return kExitDone;
    }
    for (std::size_t i = 0; i < settings::kReadingCount; ++i) {
        const settings::Reading& r = settings::kReadings[i];
        Line(o.out, r.label, std::to_string(readings[i]), r.unit);
    }
    for (const BiosValue& b : bios) {
        Line(o.out, b.label, b.text, b.unit);
    }
    Line(o.out, "CMOS checksums", settings::CmosChecksumsValid(image) ? "valid" : "INVALID", "");
    return kExitDone;
}

}  // namespace tarvo::cli
