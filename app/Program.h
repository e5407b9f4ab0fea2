#pragma once

#include <optional>
#include <string>

#include "hw/PortBackend.h"

namespace tarvo::app {

// One line saying why no window can be shown, or nullopt when a display can be opened.
std::optional<std::string> DisplayProblem();

// The program's body, shared by `tarvo` and `tarvo-sim`: the application object on `backend`.
int RunTarvo(int argc, char** argv, const char* programName, hw::PortBackend& backend);

// Reports an error that stops the program before the main window: on stderr always, and in a
// message box when a display can be opened and the platform shows windows (not "offscreen" or
// "minimal", where the box would wait unseen). Returns the exit status.
int ReportStartupError(int argc, char** argv, const char* programName, const std::string& message);

}  // namespace tarvo::app
