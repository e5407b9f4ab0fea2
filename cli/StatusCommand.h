// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include <array>
#include <vector>
#include "cli/Say.h"
#include "client/ServiceClient.h"

#include "hw/PortIo.h"
#include "settings/BiosStatus.h"
#include "settings/CmosChecksums.h"
#include "settings/Readings.h"

namespace tarvo::cli {

enum class StatusFormat { kText, kJson, kPrometheus };

// `status`: the seven readings, the BIOS settings in CMOS and the checksums; as Prometheus'
// exposition only the readings and the checksums, to `output` when it names a file.
// What status shows, read on the board here or asked of the board service.
struct StatusFacts {
    settings::ReadoutValues readings;
    std::vector<settings::BiosStatusRow> bios;
    std::array<settings::ChecksumCheck, 2> checksums;
    // Through the board service: its fan control (which runs nowhere else).
    std::optional<client::FanStatus> fan = std::nullopt;
};
int ShowStatus(const StatusFacts& facts, StatusFormat format, const std::string& output,
               const Output& o);

int Status(hw::PortIo& io, StatusFormat format, const std::string& output, const Output& o);

}  // namespace tarvo::cli
