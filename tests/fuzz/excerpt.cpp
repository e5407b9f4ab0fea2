// SPDX-License-Identifier: GPL-3.0-or-later
// The excerpts every message to a terminal or the journal passes through. The first byte is the
// limit, the rest the text. Rules: Excerpt gives printable ASCII only, ExcerptUtf8 valid UTF-8
// without a C0 or C1 control or a direction or line mark; both cut at the limit and say so with
// "...", and a text that needs nothing escaped within the limit comes back as it was.
#include <algorithm>
#include <string>
#include <string_view>

#include "FuzzTarget.h"
#include "posix/Excerpt.h"

namespace {

using tarvo::fuzz::Require;

// The code points of one well-formed UTF-8 text, decoded here on its own (RFC 3629); nullopt for
// anything else.
bool DecodeUtf8(std::string_view s, std::u32string& out) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        int n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 0;
        if (n == 0 || i + n > s.size()) {
            return false;
        }
        char32_t c = n == 1 ? b : b & (0x7f >> n);
        for (int k = 1; k < n; ++k) {
            const auto t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xc0) != 0x80) {
                return false;
            }
            c = (c << 6) | (t & 0x3f);
        }
        static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < kLeast[n] || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) {
            return false;
        }
        out.push_back(c);
        i += n;
    }
    return true;
}

bool Unsafe(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || (c >= 0x2028 && c <= 0x202e) ||
           (c >= 0x2066 && c <= 0x2069);
}

void CheckCut(std::string_view text, std::size_t limit, const std::string& shown) {
    // Each byte of input becomes at most 4 ("\xNN"), and "..." marks a cut.
    Require(shown.size() <= 4 * std::min(limit, text.size()) + 3, "excerpt longer than its bound");
    const bool cut = shown.size() >= 3 && shown.compare(shown.size() - 3, 3, "...") == 0;
    if (text.size() <= limit) {
        Require(!cut || text.ends_with("..."), "a text within the limit was cut");
    } else {
        Require(cut, "a text beyond the limit was cut without \"...\"");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t limit = data[0];
    const std::string_view text = tarvo::fuzz::Text(data + 1, size - 1);

    const std::string ascii = tarvo::posix::Excerpt(text, limit);
    for (const char c : ascii) {
        Require(c >= 0x20 && c < 0x7f, "Excerpt let a byte through that a terminal may act on");
    }
    CheckCut(text, limit, ascii);

    const std::string words = tarvo::posix::ExcerptUtf8(text, limit);
    std::u32string points;
    Require(DecodeUtf8(words, points), "ExcerptUtf8 gave invalid UTF-8");
    for (const char32_t c : points) {
        Require(!Unsafe(c), "ExcerptUtf8 let a control or direction mark through");
    }
    CheckCut(text, limit, words);

    std::u32string in;
    if (text.size() <= limit && DecodeUtf8(text, in)) {
        bool safe = true;
        for (const char32_t c : in) {
            safe = safe && !Unsafe(c);
        }
        if (safe) {
            Require(words == text, "ExcerptUtf8 changed a text that is safe as it is");
        }
    }
    return 0;
}
