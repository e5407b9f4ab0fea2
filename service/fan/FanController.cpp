// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/fan/FanController.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>

namespace tarvo::service::fan {

const char* FailsafeName(Failsafe failsafe) {
    switch (failsafe) {
        case Failsafe::kNone:
            return "";
        case Failsafe::kReadFailed:
            return "read-failed";
        case Failsafe::kUndriven:
            return "undriven";
        case Failsafe::kJump:
            return "jump";
        case Failsafe::kCritical:
            return "critical";
        case Failsafe::kStall:
            return "stall";
    }
    return "";
}

FanDecision FanController::Step(const FanSample& s) {
    FanDecision d;
    if (!s.celsius) {
        d.failsafe = Failsafe::kReadFailed;
        d.reason = "the temperature could not be read" +
                   (s.readFailure.empty() ? std::string() : ": " + s.readFailure);
    } else if (*s.celsius >= kUndrivenCelsius || *s.celsius < 0) {
        d.failsafe = Failsafe::kUndriven;
        d.reason = "the temperature reads " + std::to_string(*s.celsius) +
                   " °C: nothing drives the sensor's bus";
    } else if (const std::int64_t seconds = std::max<std::int64_t>(1, s.second - lastPlausibleAt_);
               lastPlausible_ &&
               std::abs(*s.celsius - *lastPlausible_) > kMaxCelsiusPerSecond * seconds) {
        d.failsafe = Failsafe::kJump;
        d.reason = "the temperature jumped from " + std::to_string(*lastPlausible_) + " to " +
                   std::to_string(*s.celsius) + " °C in " + std::to_string(seconds) +
                   " s, faster than a CPU can";
    } else {
        window_.push_back(*s.celsius);
        while (window_.size() > static_cast<std::size_t>(config_.smoothing)) {
            window_.pop_front();
        }
        lastPlausible_ = *s.celsius;
        lastPlausibleAt_ = s.second;
        d.fresh = true;
    }

    if (!window_.empty()) {
        d.smoothedCelsius = std::accumulate(window_.begin(), window_.end(), 0.0) /
                            static_cast<double>(window_.size());
        d.target = CurveDuty(config_.points, *d.smoothedCelsius);
    }

    // The critical rule enters on a single plausible reading and leaves on the smoothed one.
    if (d.failsafe == Failsafe::kNone) {
        if (*s.celsius >= config_.criticalCelsius) {
            critical_ = true;
        } else if (critical_ &&
                   *d.smoothedCelsius <= config_.criticalCelsius - config_.criticalMarginCelsius) {
            critical_ = false;
        }
        if (critical_) {
            d.failsafe = Failsafe::kCritical;
            d.reason = "the temperature reached " + std::to_string(*s.celsius) +
                       " °C, the critical " + std::to_string(config_.criticalCelsius) +
                       " °C or more: full duty until it falls below " +
                       std::to_string(config_.criticalCelsius - config_.criticalMarginCelsius) +
                       " °C";
        }
    }
    // Stalled: the duty on the chip since an earlier step (the fan had time to turn) counts
    // nothing. The chip's duty, not this controller's choice: while a person's speed is held,
    // that is what the fan was given.
    if (d.failsafe == Failsafe::kNone && s.rpm <= kStalledRpm && s.duty &&
        *s.duty > config_.stallDuty && s.dutySince < s.second) {
        d.failsafe = Failsafe::kStall;
        d.reason = "the fan counts no turns at duty " + std::to_string(*s.duty) + ": stalled";
    }

    int want = kFullDuty;
    if (d.failsafe != Failsafe::kNone || !d.smoothedCelsius) {
        want = kFullDuty;
    } else if (!duty_ || d.target >= *duty_) {
        want = d.target;
    } else {
        // Down only after the hold, and only as far as the curve a few degrees warmer says.
        const int down = CurveDuty(config_.points, *d.smoothedCelsius + config_.hysteresisCelsius);
        want = s.second - dutySince_ >= config_.holdSeconds && down < *duty_ ? down : *duty_;
    }
    if (!duty_ || want != *duty_) {
        duty_ = want;
        dutySince_ = s.second;
    }
    d.duty = *duty_;
    return d;
}

}  // namespace tarvo::service::fan
