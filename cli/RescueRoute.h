// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <string>

#include "cli/MonitorCommand.h"
#include "cli/OpenBoard.h"
#include "cli/Say.h"
#include "cli/StatusCommand.h"
#include "service/BoardCore.h"

// The rescue route: root without the board service (a rescue shell, an initramfs) runs a command
// on the real board in this process, through the core that tarvod runs on it. A change, its
// read-back, the lock and the hand-back of a fan left taken are the service's own; the output is
// what the same command prints through the service.
namespace tarvo::cli {

// Opens `opened`'s board in a core (port access, the CMOS image, a fan record handed back) and
// runs `command` on it; a refusal is said on `o.err` and ends the command with kExitNoAccess.
int WithCore(OpenedBoard opened, const Output& o,
             const std::function<int(service::BoardCore&)>& command);

int StatusInCore(service::BoardCore& core, StatusFormat format, const std::string& output,
                 const Output& o);
int MonitorInCore(service::BoardCore& core, const MonitorOptions& options, const Output& o);
int CmosDumpInCore(service::BoardCore& core, bool json, const Output& o);
int CmosVerifyInCore(service::BoardCore& core, const Output& o);

}  // namespace tarvo::cli
