// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include <array>
#include "cli/Say.h"
#include "client/ServiceClient.h"

#include "settings/CmosChecksums.h"
#include "settings/Readings.h"

// The readings in Prometheus' text exposition format (version 0.0.4), for node_exporter's
// textfile collector: one gauge per reading named tarvo_<key> (the key of settings/Readings.h,
// with its unit in it), and the CMOS checksums as tarvo_cmos_checksum_valid{range="0x10-0x2d"}.
// No timestamps: the collector refuses them.
namespace tarvo::cli {

std::string PrometheusReadings(const settings::ReadoutValues& values);
std::string PrometheusChecksums(const std::array<settings::ChecksumCheck, 2>& checks);
// Fan control (the board service's): tarvo_fan_control{state="on"} 1 and 0 for the other states,
// tarvo_fan_duty while it holds the fan, tarvo_fan_failsafe 1 while a failsafe gives full duty.
std::string PrometheusFan(const client::FanStatus& fan);

// Writes an exposition: to `o.out` when `path` is empty, otherwise by replacing the file at
// `path` whole (a temporary file in the same directory, renamed over it, mode 0644), as the
// textfile collector expects, so that it never reads half a file. Returns false after saying why.
bool WriteExposition(const std::string& path, const std::string& text, const Output& o);

}  // namespace tarvo::cli
