#include "settings/NamedSettings.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <span>

#include "hw/CmosImage.h"
#include "res/Ids.h"
#include "settings/BiosSettings.h"
#include "settings/CpuClock.h"
#include "settings/VoltageFan.h"

namespace tarvo::settings {

namespace {

using namespace res;

struct NamedValue {
    std::string_view name;
    int command;               // 0: refused with `refusal`
    std::string_view refusal;  // why a value the menu shows has no command
};

constexpr NamedValue kFan[] = {
    {"full", ID_FAN_FULL, {}},
    {"high", ID_FAN_HIGH, {}},
    {"middle", ID_FAN_MIDDLE, {}},
    {"low", ID_FAN_LOW, {}},
};
constexpr NamedValue kCpuVoltage[] = {
    {"default", ID_CPU_VOLTAGE_DEFAULT, {}}, {"1550", ID_CPU_VOLTAGE_1550, {}},
    {"1525", ID_CPU_VOLTAGE_1525, {}},       {"1500", 0, "no register code is known for 1500 mV"},
    {"1475", ID_CPU_VOLTAGE_1475, {}},       {"1450", ID_CPU_VOLTAGE_1450, {}},
    {"1425", ID_CPU_VOLTAGE_1425, {}},       {"1400", ID_CPU_VOLTAGE_1400, {}},
    {"1375", ID_CPU_VOLTAGE_1375, {}},       {"1350", ID_CPU_VOLTAGE_1350, {}},
    {"1325", ID_CPU_VOLTAGE_1325, {}},       {"1300", ID_CPU_VOLTAGE_1300, {}},
    {"1275", ID_CPU_VOLTAGE_1275, {}},       {"1250", ID_CPU_VOLTAGE_1250, {}},
    {"1225", ID_CPU_VOLTAGE_1225, {}},       {"1200", ID_CPU_VOLTAGE_1200, {}},
};
constexpr NamedValue kMemoryVoltage[] = {
    {"default", ID_MEM_VOLTAGE_DEFAULT, {}}, {"+20", ID_MEM_VOLTAGE_20, {}},
    {"+40", ID_MEM_VOLTAGE_40, {}},          {"+60", ID_MEM_VOLTAGE_60, {}},
    {"+80", ID_MEM_VOLTAGE_80, {}},          {"+100", ID_MEM_VOLTAGE_100, {}},
    {"+120", ID_MEM_VOLTAGE_120, {}},        {"+140", ID_MEM_VOLTAGE_140, {}},
};
constexpr NamedValue kChipsetVoltage[] = {
    {"default", ID_CHIPSET_VOLTAGE_DEFAULT, {}},
    {"+20", ID_CHIPSET_VOLTAGE_20, {}},
    {"+40", ID_CHIPSET_VOLTAGE_40, {}},
    {"+60", ID_CHIPSET_VOLTAGE_60, {}},
};
constexpr NamedValue kLogo[] = {
    {"enabled", ID_LOGO_ENABLE, {}},
    {"disabled", ID_LOGO_DISABLE, {}},
};
constexpr NamedValue kLan[] = {
    {"enabled", ID_LAN_ENABLED, {}},
    {"disabled", ID_LAN_DISABLED, {}},
};
constexpr NamedValue kHddCard[] = {
    {"enabled", ID_HDD_CARD_ENABLE, {}},
    {"disabled", ID_HDD_CARD_DISABLE, {}},
};
constexpr NamedValue kMemoryClock[] = {
    {"auto", ID_MEM_CLOCK_DEFAULT, {}},  {"ddr400", ID_MEM_CLOCK_DDR400, {}},
    {"ddr533", ID_MEM_CLOCK_DDR533, {}}, {"ddr667", ID_MEM_CLOCK_DDR667, {}},
    {"ddr800", ID_MEM_CLOCK_DDR800, {}},
};
constexpr NamedValue kVgaClock[] = {
    {"default", ID_VGA_CLOCK_DEFAULT, {}},
    {"500", ID_VGA_CLOCK_500, {}},
    {"525", ID_VGA_CLOCK_525, {}},
    {"550", ID_VGA_CLOCK_550, {}},
};

// The range of the window's number dialog, which both "More" commands use.
constexpr int kTypedMin = 200;
constexpr int kTypedMax = 999;

struct Key {
    std::string_view name;
    SettingKind namedKind;  // the kind of the named values
    std::span<const NamedValue> named;
    std::optional<SettingKind> typedKind;  // a number kTypedMin-kTypedMax, after the named values
};

constexpr Key kKeys[] = {
    {"fan", SettingKind::Live, kFan, std::nullopt},
    {"cpu-voltage", SettingKind::Live, kCpuVoltage, std::nullopt},
    {"memory-voltage", SettingKind::Live, kMemoryVoltage, std::nullopt},
    {"chipset-voltage", SettingKind::Live, kChipsetVoltage, std::nullopt},
    {"cpu-clock", SettingKind::CpuClock, {}, SettingKind::CpuClock},
    {"logo", SettingKind::Bios, kLogo, std::nullopt},
    {"lan", SettingKind::Bios, kLan, std::nullopt},
    {"hdd-card", SettingKind::Bios, kHddCard, std::nullopt},
    {"memory-clock", SettingKind::Bios, kMemoryClock, std::nullopt},
    {"vga-clock", SettingKind::Bios, kVgaClock, SettingKind::VgaClock},
};

std::string Accepted(const Key& key) {
    std::string text;
    for (const NamedValue& v : key.named) {
        if (v.command != 0) {
            text += (text.empty() ? "" : "|");
            text += v.name;
        }
    }
    if (key.typedKind) {
        text += (text.empty() ? "" : "|");
        text += std::to_string(kTypedMin) + "-" + std::to_string(kTypedMax);
    }
    return text;
}

std::optional<int> Number(std::string_view text) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::string KeyList() {
    std::string text;
    for (const Key& k : kKeys) {
        text += (text.empty() ? "" : ", ");
        text += k.name;
    }
    return text;
}

// The change, or the line that says why the argument is refused.
struct Parsed {
    std::optional<SettingChange> change;
    std::string error;
    std::string_view key;
};

Parsed ParseOne(const std::string& text) {
    const auto eq = text.find('=');
    if (eq == std::string::npos) {
        return {std::nullopt, text + ": expected KEY=VALUE", {}};
    }
    const std::string_view name = std::string_view(text).substr(0, eq);
    const std::string_view value = std::string_view(text).substr(eq + 1);
    const auto key = std::ranges::find(kKeys, name, &Key::name);
    if (key == std::end(kKeys)) {
        return {std::nullopt, text + ": unknown key; the keys are " + KeyList(), {}};
    }
    const auto named = std::ranges::find(key->named, value, &NamedValue::name);
    if (named != key->named.end()) {
        if (named->command == 0) {
            return {std::nullopt, text + ": " + std::string(named->refusal), key->name};
        }
        return {SettingChange{text, key->namedKind, named->command, 0}, {}, key->name};
    }
    const std::string expected = text + ": " + std::string(key->name) + " takes " + Accepted(*key);
    if (!key->typedKind) {
        return {std::nullopt, expected, key->name};
    }
    const auto number = Number(value);
    if (!number || *number < kTypedMin || *number > kTypedMax) {
        return {std::nullopt, expected, key->name};
    }
    if (*key->typedKind == SettingKind::CpuClock && FindPllSetting(*number) == 0) {
        return {std::nullopt,
                text + ": no CPU clock setting found for " + std::to_string(*number) + " MHz",
                key->name};
    }
    return {SettingChange{text, *key->typedKind, 0, *number}, {}, key->name};
}

bool HasLivePart(SettingKind kind) {
    return kind == SettingKind::Live || kind == SettingKind::CpuClock;
}
bool HasCmosPart(SettingKind kind) {
    return kind != SettingKind::Live;
}

// Sorts the changes by what reached the board: the live parts of the first `liveDone` changes,
// and the CMOS parts when the write-back completed.
void Report(const std::vector<SettingChange>& changes, std::size_t liveDone, bool cmosWritten,
            ApplyOutcome& outcome) {
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const SettingChange& c = changes[i];
        const bool live = HasLivePart(c.kind);
        const bool cmos = HasCmosPart(c.kind);
        const bool liveOk = i < liveDone;
        if ((!live || liveOk) && (!cmos || cmosWritten)) {
            outcome.applied.push_back(c.text);
        } else if (live && liveOk) {
            outcome.applied.push_back(c.text + " (the clock)");
            outcome.notApplied.push_back(c.text + " (its record in CMOS)");
        } else {
            outcome.notApplied.push_back(c.text);
        }
    }
}

}  // namespace

ParsedSettings ParseSettings(const std::vector<std::string>& keyValues) {
    ParsedSettings result;
    std::vector<std::string_view> seen;
    for (const std::string& text : keyValues) {
        Parsed parsed = ParseOne(text);
        if (!parsed.key.empty()) {
            if (std::ranges::find(seen, parsed.key) != seen.end()) {
                result.errors.push_back(text + ": " + std::string(parsed.key) +
                                        " is given more than once");
                continue;
            }
            seen.push_back(parsed.key);
        }
        if (parsed.change) {
            result.changes.push_back(std::move(*parsed.change));
        } else {
            result.errors.push_back(std::move(parsed.error));
        }
    }
    return result;
}

std::vector<SettingKeyHelp> SettingKeys() {
    std::vector<SettingKeyHelp> keys;
    for (const Key& k : kKeys) {
        keys.push_back({std::string(k.name), Accepted(k)});
    }
    return keys;
}

ApplyOutcome ApplySettingChanges(hw::PortIo& io, const std::vector<SettingChange>& changes) {
    ApplyOutcome outcome;
    const bool needsCmos =
        std::ranges::any_of(changes, [](const SettingChange& c) { return HasCmosPart(c.kind); });
    hw::CmosImage image{};
    if (needsCmos) {
        hw::ReadCmosImage(io, image);
    }
    const hw::CmosImage onChip = image;
    std::size_t liveDone = 0;
    for (; liveDone < changes.size() && io.Fault().empty(); ++liveDone) {
        const SettingChange& c = changes[liveDone];
        switch (c.kind) {
            case SettingKind::Live:
                RunVoltageFanCommand(c.command, io);
                break;
            case SettingKind::CpuClock:
                SetCpuClockTarget(io, image, c.number);
                break;
            case SettingKind::Bios:
                ApplyBiosSetting(c.command, image);
                break;
            case SettingKind::VgaClock:
                StoreVgaClock(image, c.number);
                break;
        }
        // A change counts as applied only once the board is known to have executed it.
        if (HasLivePart(c.kind) && !io.Confirm()) {
            break;  // this change may have reached the board only in part
        }
    }
    bool cmosWritten = false;
    if (needsCmos && io.Fault().empty()) {
        hw::WriteCmosChanges(io, image, onChip);
        cmosWritten = io.Confirm();
    }
    outcome.fault = io.Fault();
    Report(changes, liveDone, cmosWritten, outcome);
    outcome.restartNeeded =
        cmosWritten && std::ranges::any_of(changes, [](const SettingChange& c) {
            return c.kind == SettingKind::Bios || c.kind == SettingKind::VgaClock;
        });
    return outcome;
}

}  // namespace tarvo::settings
