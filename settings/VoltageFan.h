#pragma once

#include "hw/PortIo.h"

namespace tarvo::settings {

// True for the fan speed and the CPU, memory and chipset voltage commands.
bool IsVoltageFanCommand(int command);

// Runs the command's port sequence; does nothing for any other command.
void RunVoltageFanCommand(int command, hw::PortIo& io);

}  // namespace tarvo::settings
