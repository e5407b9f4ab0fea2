// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/NamedSettings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

#include "hw/ClockWord.h"
#include "hw/CmosImage.h"
#include "settings/BiosSettings.h"
#include "settings/CmosChecksums.h"
#include "settings/CpuClock.h"
#include "settings/VoltageFan.h"

namespace tarvo::settings {

namespace {

// The range of the window's number dialog, which both "More" commands use.
constexpr int kTypedMin = hw::kClockTargetMinMhz;
constexpr int kTypedMax = hw::kClockTargetMaxMhz;

// One key of the command line with all it accepts. Named and typed values can stand side by side,
// each with its own kind, as for the VGA clock.
struct Key {
    std::string_view name;
    SettingKind namedKind;                 // the kind of the named values
    std::vector<CommandName> named;        // in menu order
    std::optional<SettingKind> typedKind;  // a number kTypedMin-kTypedMax, after the named values
};

// Groups the rows by key: the first row with a new key creates the entry, and later ones add their
// value to it, even when other keys come between.
void AddNamed(std::vector<Key>& keys, const std::vector<CommandName>& names, SettingKind kind) {
    for (const CommandName& name : names) {
        auto key = std::ranges::find(keys, name.key, &Key::name);
        if (key == keys.end()) {
            keys.push_back({name.key, kind, {}, std::nullopt});
            // push_back may move the vector's storage, which invalidates the iterator, so it is
            // taken anew.
            key = keys.end() - 1;
        }
        key->named.push_back(name);
    }
}

// The keys in the order of the help text, from the names that the commands' own rows carry.
const std::vector<Key>& Keys() {
    // Built once, on the first call, and not changed afterwards, so the references and key names
    // handed out from it stay valid for later callers.
    static const std::vector<Key> keys = [] {
        std::vector<Key> k;
        AddNamed(k, VoltageFanCommandNames(), SettingKind::kLive);
        k.push_back({kCpuClockKey, SettingKind::kCpuClock, {}, SettingKind::kCpuClock});
        AddNamed(k, BiosCommandNames(), SettingKind::kBios);
        // The VGA clock key must already have come in with the BIOS names, because the result of
        // find is used without a check; this line has to stay after that AddNamed.
        std::ranges::find(k, kVgaClockKey, &Key::name)->typedKind = SettingKind::kVgaClock;
        return k;
    }();
    return keys;
}

std::string Accepted(const Key& key) {
    std::string text;
    for (const CommandName& v : key.named) {
        // Values with command 0 can only be refused, so the help and the error texts leave them
        // out.
        if (v.command != 0) {
            text += (text.empty() ? "" : "|");
            text += v.value;
        }
    }
    if (key.typedKind) {
        text += (text.empty() ? "" : "|");
        text += std::to_string(kTypedMin) + "-" + std::to_string(kTypedMax);
    }
    return text;
}

// Decimal digits only, without a leading zero.
std::optional<int> Number(std::string_view text) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it can't use, so "240x" is caught by the end check,
    // and a number too large for int by ec.
    if (text.empty() || text.front() == '0' || ec != std::errc() ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        // tolower is undefined for negative values other than EOF, which a plain char above 0x7F
        // may be; hence the cast to unsigned char.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

// What the CMOS record of a CPU clock target keeps, when that is not the target itself.
std::string RecordNote(int target) {
    // Runs the real store and read on a blank image, so the note can't drift from what they do.
    // Target 600 loses its bit 9 and comes back as 88, while 240 comes back unchanged and needs no
    // note.
    hw::CmosImage scratch{};
    StoreCpuClockTarget(scratch, target);
    const int recorded = CpuClockRecord(scratch);
    if (recorded == target) {
        return {};
    }
    return "(the CMOS record keeps 9 bits: it holds " + std::to_string(recorded) + ")";
}

std::string KeyList() {
    std::string text;
    for (const Key& k : Keys()) {
        text += (text.empty() ? "" : ", ");
        text += k.name;
    }
    return text;
}

// The change, or why the argument is refused.
struct Parsed {
    std::optional<SettingChange> change;
    std::string error;
    // Set as soon as the key is recognised, even if the value is then refused, and empty
    // otherwise; ParseSettings finds repeated keys by it.
    std::string_view key;
};

Parsed ParseOne(const std::string& text) {
    const auto eq = text.find('=');
    if (eq == std::string::npos) {
        return {std::nullopt, "expected KEY=VALUE", {}};
    }
    const std::string_view name = std::string_view(text).substr(0, eq);
    // Only the value is lowered; the key has to match exactly. The split is at the first '=', so a
    // further one belongs to the value.
    const std::string value = Lower(std::string_view(text).substr(eq + 1));
    const auto key = std::ranges::find(Keys(), name, &Key::name);
    if (key == Keys().end()) {
        return {std::nullopt, "unknown key; the keys are " + KeyList(), {}};
    }
    const std::string spelled = std::string(key->name) + "=";
    const auto named = std::ranges::find(key->named, value, &CommandName::value);
    if (named != key->named.end()) {
        // A value the menu shows but that runs no command gets its own reason instead of the
        // general list of accepted values.
        if (named->command == 0) {
            return {std::nullopt, std::string(named->refusal), key->name};
        }
        return {SettingChange{spelled + named->value, key->namedKind, named->command, 0, {}},
                {},
                key->name};
    }
    const std::string expected = std::string(key->name) + " takes " + Accepted(*key);
    if (!key->typedKind) {
        return {std::nullopt, expected, key->name};
    }
    const auto number = Number(value);
    if (!number || *number < kTypedMin || *number > kTypedMax) {
        return {std::nullopt, expected + " (decimal, no leading zeros)", key->name};
    }
    std::string note;
    if (*key->typedKind == SettingKind::kCpuClock) {
        // Checked here because ApplySettingChanges does not look at the result of
        // SetCpuClockTarget: a target without a clock word must be refused before anything is
        // applied.
        if (FindPllSetting(*number) == 0) {
            return {std::nullopt,
                    "no CPU clock setting found for " + std::to_string(*number) + " MHz",
                    key->name};
        }
        note = RecordNote(*number);
    }
    return {SettingChange{spelled + std::to_string(*number), *key->typedKind, 0, *number, note},
            {},
            key->name};
}

// A CPU clock change has a live part and also a CMOS part, so both this and WritesCmos hold for
// it.
bool HasLivePart(SettingKind kind) {
    return kind == SettingKind::kLive || kind == SettingKind::kCpuClock;
}

// Sorts the changes by what reached the board: the live parts of the first `liveDone` changes,
// and the CMOS parts when the write-back completed.
void Report(const std::vector<SettingChange>& changes, std::size_t liveDone, bool cmosWritten,
            ApplyOutcome& outcome) {
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const SettingChange& c = changes[i];
        const bool live = HasLivePart(c.kind);
        const bool cmos = WritesCmos(c.kind);
        const bool liveOk = i < liveDone;
        // Each part a change has must have succeeded. BIOS and VGA clock changes have no live
        // part, so for them cmosWritten alone decides.
        if ((!live || liveOk) && (!cmos || cmosWritten)) {
            outcome.applied.push_back(c.note.empty() ? c.text : c.text + " " + c.note);
        } else if (live && liveOk) {
            // Only a CPU clock gets here: its clock was set but the write-back did not complete,
            // so it is listed on both sides, once for each part.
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
            // A key counts as seen even when its first value was refused, so a second use is
            // reported as a repeat whatever its value.
            if (std::ranges::find(seen, parsed.key) != seen.end()) {
                result.errors.push_back(
                    {text, std::string(parsed.key) + " is given more than once"});
                continue;
            }
            seen.push_back(parsed.key);
        }
        if (parsed.change) {
            result.changes.push_back(std::move(*parsed.change));
        } else {
            result.errors.push_back({text, std::move(parsed.error)});
        }
    }
    return result;
}

std::vector<SettingKeyHelp> SettingKeys() {
    std::vector<SettingKeyHelp> keys;
    for (const Key& k : Keys()) {
        keys.push_back({std::string(k.name), Accepted(k)});
    }
    return keys;
}

ApplyOutcome ApplySettingChanges(hw::PortIo& io, const std::vector<SettingChange>& changes,
                                 hw::CmosImage* known) {
    ApplyOutcome outcome;
    const bool needsCmos =
        std::ranges::any_of(changes, [](const SettingChange& c) { return WritesCmos(c.kind); });
    hw::CmosImage image{};
    if (known != nullptr) {
        image = *known;
    } else if (needsCmos) {
        hw::ReadCmosImage(io, image);
    }
    // The state before the changes, kept as the baseline against which the write-back and the
    // read-back tell which bytes differ.
    const hw::CmosImage onChip = image;
    // Must be judged before the loop edits the image, since the warning below is about the chip's
    // earlier state.
    const bool damaged = needsCmos && !CmosChecksumsValid(image);
    std::size_t liveDone = 0;
    // Counts the changes carried out in full; a break leaves it at the index of the unconfirmed
    // one, which Report then treats as not live.
    for (; liveDone < changes.size() && io.Fault().empty(); ++liveDone) {
        const SettingChange& c = changes[liveDone];
        switch (c.kind) {
            case SettingKind::kLive:
                RunVoltageFanCommand(c.command, io);
                break;
            case SettingKind::kCpuClock:
                // The clock changes at once, but the record goes only into the image and reaches
                // the chip with the write-back below.
                SetCpuClockTarget(io, image, c.number);
                break;
            case SettingKind::kBios:
                ApplyBiosSetting(c.command, image);
                break;
            case SettingKind::kVgaClock:
                StoreVgaClock(image, c.number);
                break;
        }
        // A change counts as applied only once the board is known to have executed it.
        if (HasLivePart(c.kind) && !io.Confirm()) {
            break;  // this change may have reached the board only in part
        }
    }
    bool cmosWritten = false;
    // After a fault nothing is written back, so the edits made to the image so far are dropped and
    // reported as not applied.
    if (needsCmos && io.Fault().empty()) {
        hw::WriteCmosChanges(io, image, onChip);
        cmosWritten = io.Confirm();
        if (cmosWritten && known != nullptr) {
            // The fault is checked again after the read-back, as a comparison made without access
            // to the board proves nothing.
            cmosWritten = hw::CmosChangesHold(io, image, onChip) && io.Fault().empty();
            if (cmosWritten) {
                *known = image;
            } else if (io.Fault().empty()) {
                // The chip now holds neither the old image nor the new one for certain, so the
                // caller's copy is loaded afresh. After a fault it is left as it was.
                hw::ReadCmosImage(io, *known);
                outcome.fault = "the CMOS bytes read back differ from those written";
            }
        }
    }
    if (cmosWritten && damaged) {
        outcome.warnings.push_back(
            "the CMOS checksums were wrong before this change; the write-back gave the image "
            "valid checksums over whatever damage there was");
    }
    // A read-back mismatch has already set its own text, which is kept; otherwise the backend's
    // line is used, empty if all went well.
    if (outcome.fault.empty()) {
        outcome.fault = io.Fault();
    }
    Report(changes, liveDone, cmosWritten, outcome);
    // A CPU clock alone asks for no restart, because its clock is already running.
    outcome.restartNeeded =
        cmosWritten && std::ranges::any_of(changes, [](const SettingChange& c) {
            return c.kind == SettingKind::kBios || c.kind == SettingKind::kVgaClock;
        });
    return outcome;
}

}  // namespace tarvo::settings
