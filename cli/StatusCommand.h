// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "cli/Say.h"
#include "hw/PortIo.h"

namespace tarvo::cli {

enum class StatusFormat { kText, kJson, kPrometheus };

// `status`: the seven readings, the BIOS settings in CMOS and the checksums; as Prometheus'
// exposition only the readings and the checksums, to `output` when it names a file.
int Status(hw::PortIo& io, StatusFormat format, const std::string& output, const Output& o);

}  // namespace tarvo::cli
