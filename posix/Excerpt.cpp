// SPDX-License-Identifier: GPL-3.0-or-later
#include "posix/Excerpt.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace tarvo::posix {

namespace {

// Turns arbitrary bytes into short text for a message, copying what may be shown and writing the
// rest as \xNN. Excerpt decides byte by byte and keeps only printable ASCII. ExcerptUtf8 decodes
// one character at a time with Utf8Character, asks Shown about its code point and escapes all
// bytes of a refused one. In both, the limit counts input bytes, so the result can be up to four
// times as long, plus the "..." that marks a cut.
void Escape(std::string& shown, std::string_view bytes) {
    for (const char c : bytes) {
        char code[5];
        // Without the cast a negative char would be sign-extended: 0xC2 would print as \xffffffc2,
        // cut to \xff by the five-byte buffer.
        std::snprintf(code, sizeof code, "\\x%02x", static_cast<unsigned char>(c));
        shown += code;
    }
}

// The length of the valid UTF-8 character at the start of `text` and its code point; 0 when the
// first byte starts none (a stray continuation byte, an overlong form, a surrogate, beyond
// U+10FFFF or cut short).
std::size_t Utf8Character(std::string_view text, std::uint32_t& code) {
    // The text must not be empty, as the first byte is read unchecked; ExcerptUtf8 calls only
    // while input is left.
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = at(0);
    std::size_t length = 0;
    unsigned char low = 0x80;  // the second byte's range, narrower after some leads
    unsigned char high = 0xBF;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
        // After 0xE0 a second byte below 0xA0 would be an overlong form of a code point under
        // U+0800; after 0xED one above 0x9F would start a surrogate.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
        // After 0xF0 a second byte below 0x90 would be overlong; after 0xF4 one above 0x8F would
        // pass U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char b = at(i);
        if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) {
            return 0;
        }
        // Each continuation byte adds six bits. For the degree sign, C2 B0, the lead leaves 2, and
        // (2 << 6) | 0x30 gives 0xB0.
        code = (code << 6) | (b & 0x3Fu);
    }
    return length;
}

bool Shown(std::uint32_t code) {
    const bool control = code < 0x20 || (code >= 0x7F && code <= 0x9F);
    const bool direction = (code >= 0x2028 && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
    return !control && !direction;
}

}  // namespace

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
            Escape(shown, {&c, 1});
        }
    }
    if (cut) {
        shown += "...";
    }
    return shown;
}

std::string ExcerptUtf8(std::string_view text, std::size_t limit) {
    std::string shown;
    shown.reserve(std::min(text.size(), limit) + 3);
    std::size_t i = 0;
    while (i < text.size()) {
        std::uint32_t code = 0;
        const std::size_t length = Utf8Character(text.substr(i), code);
        // An invalid byte is consumed alone, so decoding picks up again at the very next byte.
        const std::size_t taken = length == 0 ? 1 : length;
        // With a limit of 4 and i at 3, a two-byte character would end at 5, so it is left out
        // whole.
        if (i + taken > limit) {
            break;
        }
        if (length != 0 && Shown(code)) {
            shown.append(text.substr(i, length));
        } else {
            Escape(shown, text.substr(i, taken));
        }
        i += taken;
    }
    if (i < text.size()) {
        shown += "...";
    }
    return shown;
}

}  // namespace tarvo::posix
