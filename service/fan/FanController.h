// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "hw/MonitorInputs.h"
#include "service/fan/FanConfig.h"

namespace tarvo::service::fan {

// Why the duty is full whatever the curve says. Each is one reason in the state and the journal.
enum class Failsafe {
    kNone,
    kReadFailed,  // the monitor could not be read
    kUndriven,    // 255 °C: the sensor's bus is not driven (no chip, no sensor)
    kJump,        // a change no CPU makes in the time since the last plausible reading
    kCritical,    // at or above the critical temperature, until it fell by the margin
    kStall,       // the fan counts nothing while its duty is above the stall floor
};
const char* FailsafeName(Failsafe failsafe);  // "critical", as the state names it

// One control step's readings.
struct FanSample {
    std::int64_t second = 0;     // a monotonic clock in whole seconds
    std::optional<int> celsius;  // nullopt: the read failed
    int rpm = 0;                 // 0: the fan counts nothing
    std::string readFailure;     // why the read failed, for the reason
    // The duty on the chip and since when (the clock of `second`): whoever wrote it, a fan held
    // there for a second must turn. Nullopt: nothing written yet.
    std::optional<int> duty = std::nullopt;
    std::int64_t dutySince = 0;
};

struct FanDecision {
    int duty = kFullDuty;    // to write (the same as the last step's: nothing to write)
    int target = kFullDuty;  // the curve's duty at the smoothed temperature
    Failsafe failsafe = Failsafe::kNone;
    std::string reason;                     // the failsafe's reason in words; empty without one
    std::optional<double> smoothedCelsius;  // nullopt before the first plausible reading
    bool fresh = false;  // this step's reading was plausible and is in the smoothed temperature
};

// A reading may move at most this many degrees a second: the CPU heats and cools through its
// cooler's mass, far slower than this.
inline constexpr int kMaxCelsiusPerSecond = 20;
// What the monitor reads where nothing drives the bus.
inline constexpr int kUndrivenCelsius = 255;
// A fan that gives no pulses leaves its counter at 0 or at its end, 255 (too slow to count): the
// readout's RPM of either or less is a fan that does not turn.
inline constexpr int kStalledRpm = hw::UnitsFromRaw(hw::kFanInput, 0xFF);

// The control loop's logic, one call per step: smoothing, the curve, hysteresis down, the critical
// rule and the failsafes. Plain data: the caller reads the board and writes the duty.
class FanController {
public:
    explicit FanController(FanConfig config) : config_(std::move(config)) {}

    FanDecision Step(const FanSample& sample);

    // The duty the last step chose (what the curve wants, hysteresis and hold included, or full);
    // nullopt before the first step.
    std::optional<int> Duty() const { return duty_; }
    const FanConfig& Config() const { return config_; }

private:
    FanConfig config_;
    std::deque<int> window_;  // the last plausible readings, newest last
    std::optional<int> lastPlausible_;
    std::int64_t lastPlausibleAt_ = 0;
    bool critical_ = false;
    std::optional<int> duty_;
    std::int64_t dutySince_ = 0;
};

}  // namespace tarvo::service::fan
