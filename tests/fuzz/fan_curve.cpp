// SPDX-License-Identifier: GPL-3.0-or-later
// A fan curve's JSON text, as SetFanCurve, tarvoctl fan set and the curve file at the service's
// start give it. Rules: a refusal is one printable line; a curve taken keeps the curve's rules
// (two to 64 points, temperatures rising within 0-125 °C, duties 0-255 never falling), its JSON
// reads back as the same curve, and fan control driven by it through a day of temperatures
// rising to 110 °C and falling again only chooses duties 0-255, full at and above its critical
// temperature.
#include <string>

#include "FuzzTarget.h"
#include "service/fan/FanConfig.h"
#include "service/fan/FanController.h"

namespace {

using namespace tarvo::service::fan;
using tarvo::fuzz::Require;

void CheckCurve(const FanConfig& config) {
    const auto& p = config.points;
    Require(p.size() >= 2 && p.size() <= 64, "a curve of fewer than two or more than 64 points");
    for (std::size_t i = 0; i < p.size(); ++i) {
        Require(p[i].celsius >= 0 && p[i].celsius <= 125 && p[i].duty >= 0 && p[i].duty <= 255,
                "a point outside 0-125 °C or 0-255");
        Require(i == 0 || (p[i].celsius > p[i - 1].celsius && p[i].duty >= p[i - 1].duty),
                "a curve whose temperatures do not rise or whose duties fall");
    }
}

void Drive(const FanConfig& config) {
    FanController controller(config);
    std::int64_t second = 0;
    auto step = [&](int celsius) {
        // A fan that turns: the stall rule stays out of it.
        const FanDecision d = controller.Step({second++, celsius, 2000, {}});
        Require(d.duty >= 0 && d.duty <= kFullDuty && d.target >= 0 && d.target <= kFullDuty,
                "fan control chose a duty outside 0-255");
        Require(celsius < config.criticalCelsius || d.duty == kFullDuty,
                "fan control below full at the critical temperature");
    };
    for (int c = 20; c <= 110; ++c) {
        step(c);
    }
    for (int c = 110; c >= 20; --c) {
        step(c);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ParsedFanConfig parsed = ParseFanConfig(tarvo::fuzz::Text(data, size));
    if (!parsed.config) {
        Require(!parsed.error.empty() && parsed.error.size() <= 512 &&
                    tarvo::fuzz::PrintableLine(parsed.error),
                "a refusal is not one short printable line");
        return 0;
    }
    CheckCurve(*parsed.config);
    const ParsedFanConfig again = ParseFanConfig(FanConfigJson(*parsed.config));
    Require(again.config && *again.config == *parsed.config,
            "a curve's JSON does not read back as the same curve");
    Drive(*parsed.config);
    return 0;
}
