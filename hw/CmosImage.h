// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>

#include "hw/PortIo.h"

namespace tarvo::hw {

// In-memory copy of all 256 CMOS bytes, indexed by CMOS address.
using CmosImage = std::array<std::uint8_t, 256>;

// Where the firmware keeps a setting in CMOS: the byte, the bits that are the setting's own (the
// rest of the byte belongs to other settings and is kept as it is), and for an on/off option what
// a set bit means.
enum class CmosPolarity { kValue, kSetEnables, kSetDisables };
struct CmosField {
    int address;
    std::uint8_t bits;
    CmosPolarity polarity;
};

// Byte map of the firmware's settings kept in CMOS.
namespace cmos {
inline constexpr int kFirstWritten = 0x10;  // 0x00-0x0F (clock and status) are never written
inline constexpr int kChecksum1First = 0x10;
inline constexpr int kChecksum1Last = 0x2D;
inline constexpr int kChecksum1High = 0x2E;
inline constexpr int kChecksum1Low = 0x2F;
inline constexpr int kChecksum2First = 0x46;
inline constexpr int kChecksum2Last = 0x7A;
inline constexpr int kChecksum2High = 0x7B;
inline constexpr int kChecksum2Low = 0x7C;

// The settings, one row each; a value wider than a byte has a row per byte.
using enum CmosPolarity;
// clang-format off
//                                         address  bits  polarity
inline constexpr CmosField kLogo         = {0x59,   0x40, kSetEnables};   // full-screen logo
inline constexpr CmosField kMemoryClock  = {0x81,   0xF3, kValue};        // 1-0 mode, 7-4 code
inline constexpr CmosField kVgaClockLow  = {0xA0,   0xFF, kValue};        // VGA clock bits 7-0
inline constexpr CmosField kVgaClockHigh = {0xA1,   0x03, kValue};        // VGA clock bits 9-8
inline constexpr CmosField kHddCard      = {0xD4,   0x02, kSetDisables};  // HDD restore card
inline constexpr CmosField kCpuClockLow  = {0xD8,   0xFF, kValue};        // CPU target bits 7-0
inline constexpr CmosField kCpuClockHigh = {0xD9,   0x01, kValue};        // CPU target bit 8
inline constexpr CmosField kLan          = {0xDB,   0x04, kSetDisables};  // onboard LAN
// clang-format on
}  // namespace cmos

// Plain 16-bit sum of image[first..last], both ends included.
std::uint16_t CmosSum(const CmosImage& image, int first, int last);

// Recomputes both checksums into the image: high byte at the lower address.
void UpdateCmosChecksums(CmosImage& image);

// Loads all 256 bytes: bank 0 through 0x70/0x71, then bank 1 through 0x72/0x73, index write then
// data read for each address in ascending order.
void ReadCmosImage(PortIo& io, CmosImage& image);

// Recomputes the checksums, then writes 0x10-0xFF to the chip in ascending order: a whole image
// put back, whatever the chip holds.
void WriteCmosImage(PortIo& io, CmosImage& image);

// The write-back of a program that read `onChip` at start: recomputes the checksums, then writes
// only the bytes of 0x10-0xFF that differ from `onChip` in ascending order, and after them the
// checksum bytes that differ. A byte that something else changed on the chip meanwhile is not
// written over, but the checksums are this image's sums: when a change of its own moves the
// checksum of a range in which something else changed a byte, the chip is left with a checksum
// that does not hold (`tarvoctl cmos verify` finds it). The kernel's RTC driver writes only
// 0x00-0x0D and 0x32, outside both ranges. A write-back cut short leaves at most the accesses of
// its own bytes between a setting and its checksums. Nothing differs: no access. The caller sets
// `onChip` to `image` once the backend confirmed the writes.
void WriteCmosChanges(PortIo& io, CmosImage& image, const CmosImage& onChip);

// Reads back, in one sequence and in ascending order, every byte of 0x10-0xFF in which `image`
// differs from `before` (index write, data read), as a program that keeps its own image of the
// chip confirms a write-back of WriteCmosChanges. True when each holds what `image` holds;
// nothing differs: no access, true.
bool CmosChangesHold(PortIo& io, const CmosImage& image, const CmosImage& before);

}  // namespace tarvo::hw
