#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "hw/PortIo.h"

// The bodies of tarvoctl's commands, on a board whose port access is granted. Each returns the
// exit status and prints nothing that a lost port access has made untrue.
namespace tarvo::cli {

struct Output {
    std::ostream& out;
    std::ostream& err;
};

int Status(hw::PortIo& io, bool json, const Output& o);

enum class MonitorFormat { Text, Csv, Json };
// The interval's range: fast enough to watch a change, slow enough that the board (through the
// helper, real port I/O) is never hammered; at most a day.
inline constexpr double kMinIntervalSeconds = 0.1;
inline constexpr double kMaxIntervalSeconds = 86400;
struct MonitorOptions {
    double intervalSeconds = 1.0;
    long count = 0;  // 0: until SIGINT or SIGTERM
    MonitorFormat format = MonitorFormat::Text;
};
int Monitor(hw::PortIo& io, const MonitorOptions& options, const Output& o);

int CmosDump(hw::PortIo& io, bool json, const Output& o);
int CmosVerify(hw::PortIo& io, const Output& o);

}  // namespace tarvo::cli
