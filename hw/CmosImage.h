#pragma once

#include <array>
#include <cstdint>

#include "hw/PortIo.h"

namespace tarvo::hw {

// In-memory copy of all 256 CMOS bytes, indexed by CMOS address.
using CmosImage = std::array<std::uint8_t, 256>;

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
inline constexpr int kLogo = 0x59;          // bit 6: full-screen logo enabled
inline constexpr int kMemoryClock = 0x81;   // bits 1-0 mode, bits 7-4 code
inline constexpr int kVgaClockLow = 0xA0;   // VGA core clock bits 7-0
inline constexpr int kVgaClockHigh = 0xA1;  // bits 1-0: VGA core clock bits 9-8
inline constexpr int kHddCard = 0xD4;       // bit 1: HDD restore card disabled
inline constexpr int kCpuClockLow = 0xD8;   // CPU clock target bits 7-0
inline constexpr int kCpuClockHigh = 0xD9;  // bit 0: CPU clock target bit 8
inline constexpr int kLan = 0xDB;           // bit 2: onboard LAN disabled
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

}  // namespace tarvo::hw
