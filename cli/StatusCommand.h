#pragma once

#include "cli/Say.h"
#include "hw/PortIo.h"

namespace tarvo::cli {

// `status [--json]`: the seven readings, the BIOS settings in CMOS and the checksums.
int Status(hw::PortIo& io, bool json, const Output& o);

}  // namespace tarvo::cli
