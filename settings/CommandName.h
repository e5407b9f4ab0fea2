// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarvo::settings {

// A command of the window's menus as the command line names it, KEY=VALUE. A value that the menu
// shows but that runs no command has command 0 and says why in `refusal`.
struct CommandName {
    int command;
    std::string_view key;
    std::string value;
    std::string_view refusal = {};
};

// The command numbers of a table of commands, in its order.
template <typename Table>
std::vector<int> CommandsOf(const Table& table) {
    std::vector<int> commands;
    for (const auto& row : table) {
        commands.push_back(row.command);
    }
    return commands;
}

}  // namespace tarvo::settings
