// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "posix/Excerpt.h"

namespace tarvo::posix {
namespace {

// The limit counts bytes of the input, not of the output: "a\x01bc" with limit 2 shows as
// "a\x01...", where the escape alone takes four characters.
struct Case {
    const char* what;
    std::string text;
    std::size_t limit;
    std::string shown;
};

TEST(Excerpt, AsciiOnlyEveryOtherByteEscaped) {
    // The literal is split because C is a hex digit: written together, "\xb0C" would be read as
    // one escape. The table below splits its strings for the same reason.
    EXPECT_EQ(Excerpt("51 \xc2\xb0"
                      "C"),
              "51 \\xc2\\xb0C");
    EXPECT_EQ(Excerpt("a\x1b[31mb\n"), "a\\x1b[31mb\\x0a");
    // The dots come on top of the limit: three bytes are kept and "..." is added, six characters
    // in all.
    EXPECT_EQ(Excerpt("abcdef", 3), "abc...");
}

TEST(ExcerptUtf8, KeepsWordsAndEscapesWhatCouldTurnAScreen) {
    // Rejected sequences are escaped byte by byte, so nothing is lost. The limit never splits a
    // character: in "ab\xc2\xb0C" a limit of 3 falls inside the two-byte degree sign, which is
    // dropped whole to give "ab...". Without the C, a limit of 4 fits exactly and no dots follow.
    const Case cases[] = {
        {"degrees",
         "51 \xc2\xb0"
         "C",
         160,
         "51 \xc2\xb0"
         "C"},
        {"four bytes", "\xf0\x9f\x98\x80", 160, "\xf0\x9f\x98\x80"},
        {"escape sequence", "a\x1b[31mb", 160, "a\\x1b[31mb"},
        {"new line and tab", "a\nb\tc", 160, "a\\x0ab\\x09c"},
        {"delete", "a\x7f", 160, "a\\x7f"},
        {"C1 control sequence introducer",
         "a\xc2\x9b"
         "31m",
         160, "a\\xc2\\x9b31m"},
        {"line separator",
         "a\xe2\x80\xa8"
         "b",
         160, "a\\xe2\\x80\\xa8b"},
        {"right-to-left override",
         "\xe2\x80\xae"
         "cod",
         160, "\\xe2\\x80\\xaecod"},
        {"first isolate", "\xe2\x81\xa8", 160, "\\xe2\\x81\\xa8"},
        {"stray continuation",
         "a\x80"
         "b",
         160, "a\\x80b"},
        {"overlong slash", "\xc0\xaf", 160, "\\xc0\\xaf"},
        {"overlong three bytes", "\xe0\x80\xaf", 160, "\\xe0\\x80\\xaf"},
        {"surrogate", "\xed\xa0\x80", 160, "\\xed\\xa0\\x80"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", 160, "\\xf4\\x90\\x80\\x80"},
        {"cut short", "a\xe2\x82", 160, "a\\xe2\\x82"},
        {"invalid lead", "\xff\xfe", 160, "\\xff\\xfe"},
        {"cut between characters",
         "ab\xc2\xb0"
         "C",
         3, "ab..."},
        {"a whole character at the limit", "ab\xc2\xb0", 4, "ab\xc2\xb0"},
        {"cut after an escaped byte",
         "a\x01"
         "bc",
         2, "a\\x01..."},
        {"empty", "", 160, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExcerptUtf8(c.text, c.limit), c.shown) << c.what;
    }
}

// The code points of `utf8` as glibc's iconv reads them; false when it is not valid UTF-8.
bool CodePoints(const std::string& utf8, std::vector<std::uint32_t>& out) {
    // The target comes first, then the source. Naming the byte order keeps iconv from putting a
    // byte order mark in front, which would show up as an extra code point.
    iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    // iconv takes a pointer to non-const input, so it gets a copy.
    std::string in = utf8;
    // A UTF-8 byte yields at most one code point, and each takes four bytes here, so 4 * size
    // always suffices. The extra 4 keep the buffer from being empty for empty input.
    std::vector<char> buffer(4 * in.size() + 4);
    char* inPtr = in.data();
    std::size_t inLeft = in.size();
    char* outPtr = buffer.data();
    std::size_t outLeft = buffer.size();
    // iconv moves the pointers and lowers the counts as it goes, so afterwards outPtr marks the
    // end of the output.
    const std::size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (r == static_cast<std::size_t>(-1) || inLeft != 0) {
        return false;
    }
    out.clear();
    for (const char* p = buffer.data(); p < outPtr; p += 4) {
        const auto* b = reinterpret_cast<const unsigned char*>(p);
        // The bytes are put together lowest first: b0 00 00 00 becomes U+00B0. Unsigned bytes
        // avoid sign extension, and the last one is widened before its shift so that it cannot
        // overflow an int.
        out.push_back(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24));
    }
    return true;
}

// "\xNN" back to its byte; the inputs below hold no backslash, so this is exact.
std::string Unescaped(const std::string& shown) {
    std::string bytes;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown.compare(i, 2, "\\x") == 0) {
            bytes += static_cast<char>(std::stoi(shown.substr(i + 2, 2), nullptr, 16));
            // Three here and one from the loop step pass the four characters of an escape such as
            // "\xc2".
            i += 3;
        } else {
            bytes += shown[i];
        }
    }
    return bytes;
}

// Random byte strings built from pieces of valid and broken UTF-8: what comes out is valid
// UTF-8 to glibc, holds none of the characters kept out, and is the input again once unescaped.
TEST(ExcerptUtf8, ASeededRandomRunAgainstGlibcsDecoder) {
    // A failure prints the seed through SCOPED_TRACE, and setting TARVO_SEED to it repeats the
    // run. Without the variable, the seed is the same every time.
    const char* seedText = std::getenv("TARVO_SEED");
    const unsigned seed =
        seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)) : 20261218u;
    SCOPED_TRACE("TARVO_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    // Broken pieces can join into whole characters: "\xc2" followed by "\x80" makes the control
    // U+0080, which must be escaped. Others sit just outside a kept-out range, such as U+00A0,
    // U+202F and U+206A.
    const std::vector<std::string> pieces = {
        "a",
        "Z",
        " ",
        "\x01",
        "\x1b",
        "\n",
        "\x7f",
        "\x80",
        "\xbf",
        "\xc0",
        "\xc1",
        "\xc2",
        "\xc2\xb0",
        "\xc2\x85",
        "\xc2\x9f",
        "\xc2\xa0",
        "\xdf\xbf",
        "\xe0",
        "\xe0\xa0",
        "\xe2\x80",
        "\xe2\x80\xa8",
        "\xe2\x80\xae",
        "\xe2\x80\xaf",
        "\xe2\x81\xa6",
        "\xe2\x81\xaa",
        "\xed\x9f\xbf",
        "\xed\xa0\x80",
        "\xef\xbf\xbd",
        "\xf0\x90\x80\x80",
        "\xf4\x8f\xbf\xbf",
        "\xf4\x90",
        "\xf5",
        "\xff",
    };
    for (int run = 0; run < 3000; ++run) {
        std::string text;
        const int n = static_cast<int>(rng() % 10);
        for (int i = 0; i < n; ++i) {
            // Taking a remainder instead of using a standard distribution keeps the picks the same
            // across standard libraries, since only the generator's own output is fixed by the
            // standard.
            text += pieces[rng() % pieces.size()];
        }
        // At most nine pieces of up to four bytes give 36 bytes, so the limit never cuts and the
        // round trip below can be exact.
        const std::string shown = ExcerptUtf8(text, 1000);
        std::vector<std::uint32_t> codes;
        ASSERT_TRUE(CodePoints(shown, codes))
            << "not valid UTF-8 for input of " << text.size() << " bytes: " << Excerpt(text);
        for (const std::uint32_t c : codes) {
            const bool keptOut = c < 0x20 || (c >= 0x7F && c <= 0x9F) ||
                                 (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
            ASSERT_FALSE(keptOut) << "U+" << std::hex << c << " shown for " << Excerpt(text);
        }
        // Valid output alone would not show a byte that was dropped or doubled; getting the input
        // back does.
        ASSERT_EQ(Unescaped(shown), text) << Excerpt(text);
    }
}

}  // namespace
}  // namespace tarvo::posix
