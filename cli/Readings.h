// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "settings/Readings.h"

// The command line's forms of one readout (the table is settings/Readings.h; its CSV form is
// settings' too, shared with the history window).
namespace tarvo::cli {

// "temp=45°C fan=2596RPM clock=200MHz ...", in tick order.
std::string ReadingsText(const settings::ReadoutValues& values);

// {"cpu_temperature_celsius": 45, ...}, in tick order.
nlohmann::ordered_json ReadingsJson(const settings::ReadoutValues& values);

}  // namespace tarvo::cli
