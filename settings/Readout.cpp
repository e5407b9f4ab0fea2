#include "settings/Readout.h"

#include <cstdint>

#include "hw/BoardPorts.h"
#include "hw/ClockWord.h"

namespace tarvo::settings {

namespace {

// A count of 0 means the fan gives no pulses: it stands.
int FanRpm(int count) {
    return count == 0 ? 0 : (1350000 / count) / 8;
}
int Degrees(int raw) {
    return raw;
}
int Millivolts8(int raw) {
    return raw * 8;
}
int Millivolts16(int raw) {
    return raw * 8 * 2;
}
int Millivolts12V(int raw) {
    return raw * 8 * 66 / 10;
}
int ClockMhz(int word) {
    return hw::ClockMhz(static_cast<std::uint16_t>(word));
}

// One row per reading, in kReadoutOrder's order.
struct Reading {
    bool clockRegister;  // else a monitor register
    std::uint8_t bankSelect;
    std::uint8_t index;
    int (*value)(int raw);
    const char* unit;
};

constexpr Reading kReadings[] = {
    {false, hw::kHwmBank1, hw::kHwmCpuTemperature, Degrees, " Degree]"},
    {false, hw::kHwmBank0, hw::kHwmFanCount, FanRpm, " RPM]"},
    {true, 0, 0, ClockMhz, "MHz]"},
    {false, hw::kHwmBank0, hw::kHwmCpuVoltage, Millivolts8, " mv]"},
    {false, hw::kHwmBank0, hw::kHwmMemVoltage, Millivolts16, " mv]"},
    {false, hw::kHwmBank0, hw::kHwmChipsetVoltage, Millivolts8, " mv]"},
    {false, hw::kHwmBank0, hw::kHwm12V, Millivolts12V, " mv]"},
};

// Each reading is read, computed and handed on before the next is read.
template <typename Take>
ReadoutValues ReadEach(hw::PortIo& io, Take take) {
    ReadoutValues values{};
    for (std::size_t i = 0; i < kReadingCount; ++i) {
        const Reading& r = kReadings[i];
        const int raw = r.clockRegister ? io.ReadClockRegister()
                                        : io.ReadMonitorRegister(r.bankSelect, r.index);
        values[i] = r.value(raw);
        take(r, kReadoutOrder[i], values[i]);
    }
    return values;
}

}  // namespace

static_assert(std::size(kReadings) == kReadingCount);

void ReadMonitor(hw::PortIo& io, const ReadingSink& take) {
    ReadEach(io, [&take](const Reading&, TreeItem item, int value) { take(item, value); });
}

ReadoutValues RunReadoutTick(hw::PortIo& io, const CaptionSink& setCaption) {
    return ReadEach(io, [&setCaption](const Reading& r, TreeItem item, int value) {
        setCaption(item, ValueCaption(ItemName(item), DecimalText(value), r.unit));
    });
}

}  // namespace tarvo::settings
