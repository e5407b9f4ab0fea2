// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "cli/Say.h"
#include "hw/PortIo.h"
#include "settings/Readings.h"

namespace tarvo::cli {

enum class MonitorFormat { kText, kCsv, kJson, kPrometheus };
// The interval's range: fast enough to watch a change, slow enough that the board (real port
// I/O) is never hammered; at most a day.
inline constexpr double kMinIntervalSeconds = 0.1;
inline constexpr double kMaxIntervalSeconds = 86400;

struct MonitorOptions {
    double intervalSeconds = 1.0;
    long count = 0;  // 0: until a stop signal
    MonitorFormat format = MonitorFormat::kText;
    std::string output;  // kPrometheus: the file each sample replaces
};

// `monitor`: one whole line per sample until the count or a stop signal (StopSignals).
int Monitor(hw::PortIo& io, const MonitorOptions& options, const Output& o);

// The same with each sample taken by `take`: the readings, or nothing once they can no longer be
// had (`take` has said why on `o.err`; the command ends with kExitNoAccess).
using TakeSample = std::function<std::optional<settings::ReadoutValues>(const Output& o)>;
// `more`: what the Prometheus exposition adds to each sample's readings (the service's fan
// control); null: nothing.
int MonitorWith(const TakeSample& take, const MonitorOptions& options, const Output& o,
                const std::function<std::string()>& more = {});

}  // namespace tarvo::cli
