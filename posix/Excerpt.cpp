// SPDX-License-Identifier: GPL-3.0-or-later
#include "posix/Excerpt.h"

#include <cstdio>

namespace tarvo::posix {

std::string Excerpt(std::string_view text, std::size_t limit) {
    const bool cut = text.size() > limit;
    if (cut) {
        text = text.substr(0, limit);
    }
    std::string shown;
    shown.reserve(text.size() + 3);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            shown += c;
        } else {
            char code[5];
            std::snprintf(code, sizeof code, "\\x%02x", byte);
            shown += code;
        }
    }
    if (cut) {
        shown += "...";
    }
    return shown;
}

}  // namespace tarvo::posix
