// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/CmosRam.h"

#include <ctime>

namespace tarvo::sim {

namespace {

// Addresses of the clock and status area in the PC/AT layout.
constexpr int kSeconds = 0x00;
constexpr int kMinutes = 0x02;
constexpr int kHours = 0x04;
constexpr int kWeekday = 0x06;
constexpr int kDay = 0x07;
constexpr int kMonth = 0x08;
constexpr int kYear = 0x09;
constexpr int kStatusA = 0x0A;
constexpr int kStatusD = 0x0D;

// Status A: 32.768 kHz time base, 1024 Hz rate, no update in progress. Status B: 24-hour BCD,
// no interrupts. Status C: no interrupt pending. Status D: battery good.
constexpr std::uint8_t kStatus[] = {0x26, 0x02, 0x00, 0x80};

std::uint8_t Bcd(int value) {
    return static_cast<std::uint8_t>((value / 10) * 16 + value % 10);
}

bool IsAlarm(int address) {
    return address < kWeekday && address % 2 == 1;
}

int TimeField(const RtcTime& t, int address) {
    switch (address) {
        case kSeconds:
            return t.second;
        case kMinutes:
            return t.minute;
        case kHours:
            return t.hour;
        case kWeekday:
            return t.weekday;
        case kDay:
            return t.day;
        case kMonth:
            return t.month;
        default:
            return t.year % 100;
    }
}

}  // namespace

RtcTime HostLocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    RtcTime t;
    t.year = local.tm_year + 1900;
    t.month = local.tm_mon + 1;
    t.day = local.tm_mday;
    t.weekday = local.tm_wday + 1;
    t.hour = local.tm_hour;
    t.minute = local.tm_min;
    t.second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second shows as :59
    return t;
}

CmosRam::CmosRam(const hw::CmosImage& stored, WallClock wallClock)
    : bytes_(stored), wallClock_(std::move(wallClock)) {
    if (!wallClock_) {
        wallClock_ = HostLocalTime;
    }
}

std::uint8_t CmosRam::Read(int address) const {
    if (address >= kStatusA && address <= kStatusD) {
        return kStatus[address - kStatusA];
    }
    if (address <= kYear && !IsAlarm(address)) {
        return Bcd(TimeField(wallClock_(), address));
    }
    return bytes_[address];
}

void CmosRam::Write(int address, std::uint8_t value) {
    // The time follows the host and the status registers are fixed; only the alarm bytes
    // (0x01, 0x03, 0x05) of the clock area keep what is written.
    if (address <= kStatusD && !IsAlarm(address)) {
        return;
    }
    bytes_[address] = value;
}

hw::CmosImage CmosRam::Snapshot() const {
    hw::CmosImage image;
    for (int a = 0; a < static_cast<int>(image.size()); ++a) {
        image[a] = Read(a);
    }
    return image;
}

}  // namespace tarvo::sim
