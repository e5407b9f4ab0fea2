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

struct Reading {
    TreeItem item;
    bool clockRegister;  // else a monitor register
    std::uint8_t bankSelect;
    std::uint8_t index;
    int (*value)(int raw);
    const char* unit;
};

constexpr Reading kReadings[] = {
    {TreeItem::CpuTemp, false, hw::kHwmBank1, hw::kHwmCpuTemperature, Degrees, " Degree]"},
    {TreeItem::Fan, false, hw::kHwmBank0, hw::kHwmFanCount, FanRpm, " RPM]"},
    {TreeItem::CpuClock, true, 0, 0, ClockMhz, "MHz]"},
    {TreeItem::CpuVolt, false, hw::kHwmBank0, hw::kHwmCpuVoltage, Millivolts8, " mv]"},
    {TreeItem::MemVolt, false, hw::kHwmBank0, hw::kHwmMemVoltage, Millivolts16, " mv]"},
    {TreeItem::ChipsetVolt, false, hw::kHwmBank0, hw::kHwmChipsetVoltage, Millivolts8, " mv]"},
    {TreeItem::V12, false, hw::kHwmBank0, hw::kHwm12V, Millivolts12V, " mv]"},
};

// Each reading is read, computed and handed on before the next is read.
template <typename Take>
void ReadEach(hw::PortIo& io, Take take) {
    for (const Reading& r : kReadings) {
        const int raw = r.clockRegister ? io.ReadClockRegister()
                                        : io.ReadMonitorRegister(r.bankSelect, r.index);
        take(r, r.value(raw));
    }
}

}  // namespace

void ReadMonitor(hw::PortIo& io, const ReadingSink& take) {
    ReadEach(io, [&take](const Reading& r, int value) { take(r.item, value); });
}

void RunReadoutTick(hw::PortIo& io, const CaptionSink& setCaption) {
    ReadEach(io, [&setCaption](const Reading& r, int value) {
        setCaption(r.item, ValueCaption(ItemName(r.item), DecimalText(value), r.unit));
    });
}

}  // namespace tarvo::settings
