// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/Readout.h"

#include <cstddef>
#include <span>
#include <string>

namespace tarvo::settings {

namespace {

// Room for the longest tick: every reading a banked monitor register. The clock register is one
// access, so a tick uses fewer; only the part filled is executed.
constexpr std::size_t kMaxTickAccesses = kReadingCount * hw::kMonitorRegisterReadLength;

}  // namespace

ReadoutValues ReadMonitor(hw::PortIo& io) {
    std::array<hw::PortAccess, kMaxTickAccesses> accesses{};
    std::array<std::size_t, kReadingCount> valueAt{};
    std::size_t next = 0;
    for (std::size_t i = 0; i < kReadingCount; ++i) {
        const Reading& r = kReadings[i];
        if (r.input == nullptr) {
            accesses[next++] = hw::ClockRegisterRead();
        } else {
            for (const hw::PortAccess& a :
                 hw::MonitorRegisterRead(r.input->bankSelect, r.input->index)) {
                accesses[next++] = a;
            }
        }
        valueAt[i] = next - 1;
    }
    io.Execute(std::span(accesses).first(next));
    ReadoutValues values{};
    for (std::size_t i = 0; i < kReadingCount; ++i) {
        values[i] = UnitsOf(kReadings[i], accesses[valueAt[i]].value);
    }
    return values;
}

void ShowReadout(const ReadoutValues& values, const CaptionSink& setCaption) {
    for (std::size_t i = 0; i < kReadingCount; ++i) {
        const Reading& r = kReadings[i];
        setCaption(r.item, ValueCaption(ItemName(r.item),
                                        std::to_string(values[i]).append(r.captionUnit), "]"));
    }
}

ReadoutValues RunReadoutTick(hw::PortIo& io, const CaptionSink& setCaption) {
    const ReadoutValues values = ReadMonitor(io);
    ShowReadout(values, setCaption);
    return values;
}

}  // namespace tarvo::settings
