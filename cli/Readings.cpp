#include "cli/Readings.h"

#include <algorithm>

#include "settings/Readout.h"

namespace tarvo::cli {

using settings::TreeItem;

const std::vector<ReadingField>& ReadingFields() {
    static const std::vector<ReadingField> kFields = {
        {TreeItem::CpuTemp, "CPU temperature", "temp", "cpu_temperature_celsius", "°C"},
        {TreeItem::Fan, "CPU fan speed", "fan", "cpu_fan_rpm", "rpm"},
        {TreeItem::CpuClock, "CPU clock", "clock", "cpu_clock_mhz", "MHz"},
        {TreeItem::CpuVolt, "CPU voltage", "cpu", "cpu_voltage_mv", "mV"},
        {TreeItem::MemVolt, "Memory voltage", "memory", "memory_voltage_mv", "mV"},
        {TreeItem::ChipsetVolt, "Chipset voltage", "chipset", "chipset_voltage_mv", "mV"},
        {TreeItem::V12, "+12 V", "+12v", "plus_12v_mv", "mV"},
    };
    return kFields;
}

std::vector<ReadingValue> TakeReadings(hw::PortIo& io) {
    std::vector<ReadingValue> values;
    settings::ReadMonitor(io, [&values](TreeItem item, int value) {
        const auto& fields = ReadingFields();
        const auto field = std::ranges::find(fields, item, &ReadingField::item);
        if (field != fields.end()) {
            values.push_back({&*field, value});
        }
    });
    return values;
}

}  // namespace tarvo::cli
