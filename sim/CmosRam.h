// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "hw/CmosImage.h"

namespace tarvo::sim {

// Calendar time as a PC real-time clock counts it.
struct RtcTime {
    int year = 2000;  // full year; the clock shows the last two digits
    int month = 1;    // 1-12
    int day = 1;      // 1-31
    int weekday = 7;  // 1 = Sunday ... 7 = Saturday
    int hour = 0;     // 0-23
    int minute = 0;   // 0-59
    int second = 0;   // 0-59
};
using WallClock = std::function<RtcTime()>;

// The host's local time, which is what the board's clock shows.
RtcTime HostLocalTime();

// The 256 bytes of RAM beside the real-time clock, in two banks of 128 bytes, each behind an
// index latch. Bytes 0x00-0x09 show the wall clock in BCD (24-hour mode), 0x0A-0x0D are the
// status registers with fixed values; everything else is plain storage.
class CmosRam {
public:
    CmosRam(const hw::CmosImage& stored, WallClock wallClock);

    // Bit 7 of the index is not an address bit (on bank 0 it is the NMI mask): each bank's
    // latch addresses its own 128 bytes whatever bit 7 holds.
    void WriteIndex(int bank, std::uint8_t value) { index_[bank] = value; }
    std::uint8_t ReadIndex(int bank) const { return index_[bank]; }
    std::uint8_t ReadData(int bank) const { return Read(Address(bank)); }
    void WriteData(int bank, std::uint8_t value) { Write(Address(bank), value); }

    int Address(int bank) const { return bank * 0x80 + (index_[bank] & 0x7F); }

    // Every address as a read of it would answer now.
    hw::CmosImage Snapshot() const;

private:
    std::uint8_t Read(int address) const;
    void Write(int address, std::uint8_t value);

    hw::CmosImage bytes_;
    WallClock wallClock_;
    std::array<std::uint8_t, 2> index_{};
};

}  // namespace tarvo::sim
