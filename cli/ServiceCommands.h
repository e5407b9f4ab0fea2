// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "cli/MonitorCommand.h"
#include "cli/Say.h"
#include "cli/StatusCommand.h"
#include "client/ServiceClient.h"

// tarvoctl's reading commands through the board service: the same output as on the board here,
// from what the service answers.
namespace tarvo::cli {

int StatusThroughService(client::ServiceClient& service, StatusFormat format,
                         const std::string& output, const Output& o);
// Watches the readings for the run, so that the service reads the board once a second for every
// watcher, and takes the newest at each interval.
int MonitorThroughService(client::ServiceClient& service, const MonitorOptions& options,
                          const Output& o);
int CmosDumpThroughService(client::ServiceClient& service, bool json, const Output& o);
int CmosVerifyThroughService(client::ServiceClient& service, const Output& o);

}  // namespace tarvo::cli
