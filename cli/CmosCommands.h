// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>

#include "cli/Say.h"
#include "hw/PortIo.h"
#include "settings/CmosChecksums.h"

namespace tarvo::cli {

// `cmos dump [--json]`: the 256 bytes as a hex table (or JSON) and both checksums.
int CmosDump(hw::PortIo& io, bool json, const Output& o);

// `cmos verify`: both checksums, one line each; kExitDone when both hold, kExitInvalid when not.
int CmosVerify(hw::PortIo& io, const Output& o);

// What they print, from an image or checksums read here or asked of the board service.
int ShowCmosDump(const hw::CmosImage& image, bool json, const Output& o);
int ShowCmosVerify(const std::array<settings::ChecksumCheck, 2>& checks, const Output& o);

}  // namespace tarvo::cli
