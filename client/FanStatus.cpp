// SPDX-License-Identifier: GPL-3.0-or-later
#include <string_view>

#include "client/ServiceClient.h"

namespace tarvo::client {

// Maps the duty's recorded owner to words for display, and gives an empty string when there is no
// duty or its owner is not in the table.
std::string DutyOwnerWords(const FanStatus& fan) {
    struct Words {
        std::string_view by;
        const char* words;
    };
    static constexpr Words kWords[] = {
        {"curve", "the curve's"},
        {"failsafe", "the failsafe's"},
        {"person", "a person's choice"},
    };
    for (const Words& w : kWords) {
        if (fan.duty && fan.dutyBy == w.by) {
            return w.words;
        }
    }
    return {};
}

}  // namespace tarvo::client
