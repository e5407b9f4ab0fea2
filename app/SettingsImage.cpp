// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SettingsImage.h"

#include <algorithm>
#include <string>
#include <variant>

#include "settings/BiosSettings.h"
#include "settings/CpuClock.h"
#include "settings/NamedSettings.h"

namespace tarvo::app {

hw::CmosImage ImageOfSettings(const std::vector<settings::BiosStatusRow>& rows) {
    hw::CmosImage image{};
    for (const settings::BiosStatusRow& row : rows) {
        if (const int* mhz = std::get_if<int>(&row.value)) {
            if (row.key == "vga_clock_mhz") {
                settings::StoreVgaClock(image, *mhz);
            } else if (row.key == "cpu_clock_target_mhz") {
                settings::StoreCpuClockTarget(image, *mhz);
            }
            continue;
        }
        // A name in the words of `set`, under the key of status (memory_clock: memory-clock).
        std::string key = row.key;
        std::ranges::replace(key, '_', '-');
        const auto parsed = settings::ParseSettings({key + "=" + std::get<std::string>(row.value)});
        if (parsed.errors.empty() && parsed.changes.size() == 1 &&
            parsed.changes[0].kind == settings::SettingKind::kBios) {
            settings::ApplyBiosSetting(parsed.changes[0].command, image);
        } else if (row.key == "memory_clock") {
            // A fixed mode with a code the firmware does not define: the tree shows the name.
            image[hw::cmos::kMemoryClock.address] =
                settings::kMemoryClockFixedMode | (0x0F << settings::kMemoryClockCodeShift);
        }
    }
    return image;
}

}  // namespace tarvo::app
