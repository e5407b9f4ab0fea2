// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cli/Say.h"
#include "hw/PortIo.h"

namespace tarvo::cli {

// `cmos dump [--json]`: the 256 bytes as a hex table (or JSON) and both checksums.
int CmosDump(hw::PortIo& io, bool json, const Output& o);

// `cmos verify`: both checksums, one line each; kExitDone when both hold, kExitInvalid when not.
int CmosVerify(hw::PortIo& io, const Output& o);

}  // namespace tarvo::cli
