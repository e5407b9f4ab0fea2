// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <string>

#include "settings/CmosChecksums.h"

namespace tarvo::cli {

// `value` in lowercase hex, zero-padded to `digits` (at most 4): Hex(0x2e, 2) is "2e".
std::string Hex(unsigned value, int digits);

// "checksum 0x10-0x2d at 0x2e-0x2f: stored 0x0bd4, computed 0x0bd4, valid"
std::string ChecksumLine(const settings::ChecksumCheck& c);

// {"range": [first, last], "at": high, "stored": n, "computed": n, "valid": b}
nlohmann::json ChecksumJson(const settings::ChecksumCheck& c);

// {"valid": both, "checksums": [the two above]}
nlohmann::json ChecksumsJson(const std::array<settings::ChecksumCheck, 2>& checks);

}  // namespace tarvo::cli
