// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "client/ServiceClient.h"
#include "hw/PortBackend.h"

namespace tarvo::app {

// One line saying why no window can be shown, or nullopt when a display can be opened.
std::optional<std::string> DisplayProblem();

// Answers --help (-h) and --version before anything touches a board or a display: the text on
// stdout and the exit status, or nullopt when neither was asked for. Every other argument is
// Qt's.
std::optional<int> AnswerInformationOptions(int argc, char** argv, const char* programName);

// The program's body, shared by `tarvo` and `tarvo-sim`: the application object on `backend`.
int RunTarvo(int argc, char** argv, const char* programName, hw::PortBackend& backend);
// The same through the board service, whose client is connected.
int RunTarvo(int argc, char** argv, const char* programName,
             std::unique_ptr<client::ServiceClient> service);

// Reports an error that stops the program before the main window: on stderr always, and in a
// message box when a display can be opened and the platform shows windows (not "offscreen" or
// "minimal", where the box would wait unseen). Returns the exit status.
int ReportStartupError(int argc, char** argv, const char* programName, const std::string& message);

}  // namespace tarvo::app
