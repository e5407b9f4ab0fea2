// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdint>
#include <ostream>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "RecordingBackend.h"
#include "hw/CmosImage.h"

namespace tarvo::hw {
namespace {

using test::Access;
using test::inb;
using test::outb;
using test::RecordingBackend;

// A different value at every address, so that a byte read into or written from the wrong entry
// shows.
std::uint8_t Pattern(int address) {
    // 7 is odd, so multiplying by it modulo 256 maps the 256 addresses to 256 different bytes even
    // after the cast wraps: address 36 gives 255, address 37 gives 262 - 256 = 6. An even factor
    // would repeat values and hide a swapped address.
    return static_cast<std::uint8_t>(address * 7 + 3);
}

CmosImage PatternImage() {
    CmosImage image{};
    for (int a = 0; a < 256; ++a) {
        image[a] = Pattern(a);
    }
    return image;
}

// Both ends are inclusive, as in the checksum ranges 0x10-0x2D and 0x46-0x7A. The sum is kept in
// an int so that nothing is lost before a test splits it into high and low byte.
int Sum(const CmosImage& image, int first, int last) {
    int sum = 0;
    for (int a = first; a <= last; ++a) {
        sum += image[a];
    }
    return sum;
}

// The bytes are queued in address order, so the image comes out right only if the reads run from 0
// to 255 without a gap or a repeat. Addresses below 0x80 go through index port 0x70 and data port
// 0x71, the rest through 0x72 and 0x73. The upper bank is indexed with the full address: its first
// index is 0x80, not 0.
TEST(ReadCmosImage, ReadsBothBanksAddressByAddress) {
    RecordingBackend backend;
    for (int a = 0; a < 256; ++a) {
        backend.queuedReads.push_back(Pattern(a));
    }
    PortIo io(backend);
    CmosImage image{};

    ReadCmosImage(io, image);

    std::vector<Access> expected;
    for (int a = 0x00; a <= 0x7F; ++a) {
        expected.push_back(outb(0x70, a));
        expected.push_back(inb(0x71, Pattern(a)));
    }
    for (int a = 0x80; a <= 0xFF; ++a) {
        expected.push_back(outb(0x72, a));
        expected.push_back(inb(0x73, Pattern(a)));
    }
    EXPECT_THAT(backend.log, testing::ElementsAreArray(expected));
    EXPECT_EQ(image, PatternImage());
}

// The pattern's own bytes at the four checksum addresses are wrong as sums, so the test fails if
// they are passed through. The first range adds up to 4191 = 0x105F, which puts 0x10 at 0x2E and
// 0x5F at 0x2F; the second adds up to 6079 = 0x17BF, for 0x7B and 0x7C.
TEST(WriteCmosImage, WritesFrom0x10UpWithFreshChecksums) {
    RecordingBackend backend;
    PortIo io(backend);
    CmosImage image = PatternImage();

    WriteCmosImage(io, image);

    // Summed here by the test itself and not with UpdateCmosChecksums, so that a wrong range or
    // byte order there cannot confirm itself.
    const int sum1 = Sum(PatternImage(), 0x10, 0x2D);
    const int sum2 = Sum(PatternImage(), 0x46, 0x7A);
    CmosImage written = PatternImage();
    written[0x2E] = static_cast<std::uint8_t>(sum1 >> 8);
    written[0x2F] = static_cast<std::uint8_t>(sum1 & 0xFF);
    written[0x7B] = static_cast<std::uint8_t>(sum2 >> 8);
    written[0x7C] = static_cast<std::uint8_t>(sum2 & 0xFF);

    std::vector<Access> expected;
    for (int a = 0x10; a <= 0x7F; ++a) {
        expected.push_back(outb(0x70, a));
        expected.push_back(outb(0x71, written[a]));
    }
    for (int a = 0x80; a <= 0xFF; ++a) {
        expected.push_back(outb(0x72, a));
        expected.push_back(outb(0x73, written[a]));
    }
    EXPECT_THAT(backend.log, testing::ElementsAreArray(expected));
    EXPECT_EQ(image, written) << "the fresh checksums stay in the image";
}

// The write-back of a program: only the bytes it changed, then the checksums they moved, so
// that a tear leaves the fewest accesses between a setting and its checksum and nothing that
// changed on the chip meanwhile elsewhere is written over.
TEST(WriteCmosChanges, WritesTheChangedBytesThenTheirChecksums) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::uint8_t>> changes;
        std::vector<int> written;  // addresses, in order
    };
    const Case cases[] = {
        {"nothing changed", {}, {}},
        // The second checksum's high byte stays 0x16: only its low byte is written.
        {"one byte of each checksum range and one outside both",
         {{0x59, 0x00}, {0x20, 0x11}, {0xD8, 0xF0}},
         {0x20, 0x59, 0xD8, 0x2E, 0x2F, 0x7C}},
        {"bank 1 only: no checksum covers it", {{0xD8, 0xF0}, {0xD9, 0x01}}, {0xD8, 0xD9}},
        // A change whose sum stays the same needs no checksum write.
        {"two bytes that keep the sum", {{0x46, 0x00}, {0x47, 0xFF}}, {0x46, 0x47}},
        // A checksum byte set by hand is recomputed, not taken.
        {"a checksum byte alone", {{0x2F, 0x00}}, {}},
    };
    for (const Case& c : cases) {
        CmosImage onChip = PatternImage();
        // These two bytes differ by 0xFF in opposite directions from the values one case gives
        // them, so swapping them leaves the second sum as it was. They also bring that sum to 5853
        // = 0x16DD; clearing 0x59, which holds 0x72, then gives 0x166B, and only the low byte
        // moves.
        onChip[0x46] = 0xFF;
        onChip[0x47] = 0x00;
        // The chip has to start with matching checksums. Otherwise the recomputed ones would
        // differ from it in every case, and even the case without changes would write checksum
        // bytes.
        UpdateCmosChecksums(onChip);
        CmosImage image = onChip;
        // The first case with changes lists 0x59 before 0x20 but expects 0x20 to be written first:
        // the order comes from the addresses, not from the order in which a program made its
        // changes.
        for (const auto& [address, value] : c.changes) {
            image[address] = value;
        }
        // Taken after the changes, so a checksum byte set by hand is replaced here too. In the
        // case that clears 0x2F this brings back the chip's own value, which leaves nothing to
        // write.
        CmosImage expected = image;
        UpdateCmosChecksums(expected);
        RecordingBackend backend;
        PortIo io(backend);
        WriteCmosChanges(io, image, onChip);
        std::vector<Access> accesses;
        for (const int a : c.written) {
            accesses.push_back(outb(a < 0x80 ? 0x70 : 0x72, a));
            accesses.push_back(outb(a < 0x80 ? 0x71 : 0x73, expected[a]));
        }
        EXPECT_THAT(backend.log, testing::ElementsAreArray(accesses)) << c.name;
        // The caller's image must end up with the new checksums as well, including those that
        // needed no write.
        EXPECT_EQ(image, expected) << c.name;
    }
}

// What was loaded goes back unchanged apart from the checksums, entry 0xFF included, and the
// clock area 0x00-0x0F is never written.
TEST(WriteCmosImage, WritesBackWhatWasLoaded) {
    RecordingBackend backend;
    PortIo io(backend);
    CmosImage loaded{};
    // Every read answers 0xA5, whatever the port, so any other value written later can only come
    // from the checksum calculation.
    backend.reader = [](Access::Op, std::uint16_t) { return std::uint16_t{0xA5}; };
    ReadCmosImage(io, loaded);
    // Drops the accesses of the load, so that the log below holds writes only and starts with an
    // index write.
    backend.log.clear();

    WriteCmosImage(io, loaded);

    // Each of the 240 addresses from 0x10 to 0xFF takes one index write and one data write, 480
    // accesses in all. It is an ASSERT because the lines below index into the log and walk it in
    // pairs.
    ASSERT_EQ(backend.log.size(), 2u * (256 - 0x10));
    EXPECT_EQ(backend.log[backend.log.size() - 2], outb(0x72, 0xFF));
    EXPECT_EQ(backend.log.back(), outb(0x73, 0xA5));
    for (std::size_t i = 0; i < backend.log.size(); i += 2) {
        const Access& index = backend.log[i];
        // Only the lower bank's index port could reach the clock area; the upper bank's indexes
        // start at 0x80.
        if (index.port == 0x70) {
            EXPECT_GE(index.value, 0x10) << "clock area written";
        }
        const int a = index.value;
        // These four rightly differ from what was loaded: 30 x 0xA5 = 0x1356 and 53 x 0xA5 =
        // 0x2229.
        const bool checksum = a == 0x2E || a == 0x2F || a == 0x7B || a == 0x7C;
        if (!checksum) {
            EXPECT_EQ(backend.log[i + 1].value, 0xA5) << "address " << a;
        }
    }
}

// Clock area and checksum bytes hold garbage that must neither be summed nor survive.
struct ChecksumCase {
    const char* name;
    std::uint8_t fill;  // every entry
    std::uint8_t high1, low1, high2, low2;
};

void PrintTo(const ChecksumCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr ChecksumCase kChecksumCases[] = {
    {"AllFF", 0xFF, 0x1D, 0xE2, 0x34, 0xCB},  // 30 x 255 = 0x1DE2, 53 x 255 = 0x34CB
    {"All01", 0x01, 0x00, 30, 0x00, 53},
};

class CmosChecksums : public testing::TestWithParam<ChecksumCase> {};

// The fill also covers the checksum bytes and their neighbours, so a range that is one entry too
// long shows: 31 x 255 would give 0x1EE1 instead of 0x1DE2.
TEST_P(CmosChecksums, AreThePlainSumsHighByteFirst) {
    const ChecksumCase& c = GetParam();
    CmosImage image;
    image.fill(c.fill);

    UpdateCmosChecksums(image);

    EXPECT_EQ(image[0x2E], c.high1);
    EXPECT_EQ(image[0x2F], c.low1);
    EXPECT_EQ(image[0x7B], c.high2);
    EXPECT_EQ(image[0x7C], c.low2);
}

INSTANTIATE_TEST_SUITE_P(Fills, CmosChecksums, testing::ValuesIn(kChecksumCases),
                         [](const testing::TestParamInfo<ChecksumCase>& info) {
                             // The name becomes part of the test's name, where GoogleTest takes
                             // only letters, digits and underscores.
                             return std::string(info.param.name);
                         });

// Everything outside the two ranges is 0xFF, so a range reaching one entry too far at either end
// gives a sum that is not zero. The old checksum bytes are 0xFF too and must be overwritten with
// 0, not left alone.
TEST(CmosChecksums, ZeroRangesGiveZeroWhateverLiesAround) {
    CmosImage image;
    image.fill(0xFF);
    for (int a = 0x10; a <= 0x2D; ++a) {
        image[a] = 0;
    }
    for (int a = 0x46; a <= 0x7A; ++a) {
        image[a] = 0;
    }

    UpdateCmosChecksums(image);

    EXPECT_EQ(image[0x2E], 0x00);
    EXPECT_EQ(image[0x2F], 0x00);
    EXPECT_EQ(image[0x7B], 0x00);
    EXPECT_EQ(image[0x7C], 0x00);
}

// Which checksum a change of one entry moves.
enum class Covered { kNone, kFirst, kSecond };

struct CoverageCase {
    int address;
    Covered covered;
};

void PrintTo(const CoverageCase& c, std::ostream* os) {
    *os << "address 0x" << std::hex << c.address;
}

// Holds the first and last address of each range and entries close outside them. The checksum
// bytes 0x2E, 0x2F, 0x7B and 0x7C are left out, because a change to one of them is simply computed
// away.
constexpr CoverageCase kCoverageCases[] = {
    {0x00, Covered::kNone},   {0x0F, Covered::kNone},   {0x10, Covered::kFirst},
    {0x2D, Covered::kFirst},  {0x30, Covered::kNone},   {0x45, Covered::kNone},
    {0x46, Covered::kSecond}, {0x59, Covered::kSecond}, {0x7A, Covered::kSecond},
    {0x7D, Covered::kNone},   {0x7F, Covered::kNone},   {0x80, Covered::kNone},
    {0xDB, Covered::kNone},   {0xFF, Covered::kNone},
};

class CmosChecksumCoverage : public testing::TestWithParam<CoverageCase> {};

TEST_P(CmosChecksumCoverage, ChangeMovesOnlyItsOwnChecksum) {
    const CoverageCase& c = GetParam();
    CmosImage before = PatternImage();
    UpdateCmosChecksums(before);
    CmosImage after = before;
    // Adding 1 changes the byte by +1, or by -255 if it wraps, but never by 0, so a sum that
    // covers it has to move.
    after[c.address] = static_cast<std::uint8_t>(after[c.address] + 1);

    UpdateCmosChecksums(after);

    // Joins both bytes, high one first, so that a change counts whether it shows in the low byte,
    // the high byte or both.
    const auto checksum = [](const CmosImage& image, int high) {
        return image[high] << 8 | image[high + 1];
    };
    // Comparing two truth values checks both directions: the covered checksum must move, and the
    // other one must not. For kNone both have to stay.
    EXPECT_EQ(checksum(after, 0x2E) != checksum(before, 0x2E), c.covered == Covered::kFirst);
    EXPECT_EQ(checksum(after, 0x7B) != checksum(before, 0x7B), c.covered == Covered::kSecond);
}

INSTANTIATE_TEST_SUITE_P(Addresses, CmosChecksumCoverage, testing::ValuesIn(kCoverageCases));

}  // namespace
}  // namespace tarvo::hw
