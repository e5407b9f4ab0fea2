// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <vector>

#include "hw/PortIo.h"
#include "settings/CommandName.h"

namespace tarvo::settings {

// The fan speed and the CPU, memory and chipset voltage commands, in menu order.
std::vector<int> VoltageFanCommands();

// True for the fan speed and the CPU, memory and chipset voltage commands.
bool IsVoltageFanCommand(int command);

// Runs the command's port sequence; does nothing for any other command.
void RunVoltageFanCommand(int command, hw::PortIo& io);

// The commands' names on the command line, key by key in menu order.
std::vector<CommandName> VoltageFanCommandNames();

}  // namespace tarvo::settings
