// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/StateFile.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <nlohmann/json.hpp>
#include <span>

#include "posix/AtomicFile.h"
#include "posix/Excerpt.h"
#include "posix/JsonCheck.h"
#include "posix/RegularFile.h"

namespace tarvo::sim {

namespace {

using nlohmann::json;

// Turns a BoardState into indented JSON text and back, and moves that text to and from a file.
// Register contents travel as lowercase hex strings, two digits a byte, made by Hex and taken
// apart by Reader::Bytes. Parsing starts from the factory state and overwrites it through one
// Reader, which keeps the first error and skips the reads after it, so ParseState needs a single
// check at the end. LoadStateFile puts the file's name before what ParseState reports.
// SerializeState and the Read functions must agree on keys and byte order, or a saved state would
// not load as the same state.
constexpr char kHexDigits[] = "0123456789abcdef";

// High nibble first: 0x3a gives digit 3, then digit 10, so "3a". An empty span gives an empty
// string.
std::string Hex(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        text += kHexDigits[b >> 4];
        text += kHexDigits[b & 0x0F];
    }
    return text;
}

std::string HexByte(std::uint8_t b) {
    return Hex(std::span(&b, 1));
}

// Gives -1 for anything but a lowercase hex digit. 'A' to 'F' are refused too, so a byte has just
// one accepted spelling.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Makes a character fit for a one-line message: a printable one is shown in quotes, a control
// character or a byte beyond ASCII by its number, such as "byte 0x0a" for a line feed.
std::string Describe(char c) {
    if (c >= 0x20 && c < 0x7F) {
        return std::string("'") + c + "'";
    }
    char code[8];
    // Without the cast a negative char would be widened with its sign: 0xc3 would become
    // 0xffffffc3, which no longer fits the buffer.
    std::snprintf(code, sizeof code, "0x%02x", static_cast<unsigned char>(c));
    return std::string("byte ") + code;
}

// Reads JSON values into the state, keeping the first thing found wrong.
class Reader {
public:
    bool Ok() const { return error_.empty(); }
    const std::string& Error() const { return error_; }

    void Fail(const std::string& where, const std::string& what) {
        if (error_.empty()) {
            error_ = "\"" + where + "\" " + what;
        }
    }

    // The returned pointer leads into the document, so it is valid only while that json value
    // lives. The typed readers below skip a null, which lets a Member call be nested in theirs
    // without a check in between.
    const json* Member(const json& object, const std::string& where, const char* key,
                       bool required) {
        const auto it = object.find(key);
        if (it == object.end()) {
            if (required) {
                Fail(Join(where, key), "is missing");
            }
            return nullptr;
        }
        return &*it;
    }

    // The size of `out` sets the length demanded: 2 bytes need 4 digits. `out` is written only
    // after the whole text has passed, so a refused value leaves it as it was.
    void Bytes(const json* value, const std::string& where, std::span<std::uint8_t> out) {
        if (!Ok() || value == nullptr) {
            return;
        }
        if (!value->is_string()) {
            Fail(where, "is not a string of lowercase hex digits");
            return;
        }
        const auto& text = value->get_ref<const std::string&>();
        if (text.size() != out.size() * 2) {
            Fail(where, "has " + std::to_string(text.size()) + " characters instead of " +
                            std::to_string(out.size() * 2) + " lowercase hex digits");
            return;
        }
        // Positions count from 0, so "00g0" is reported at position 2. After this loop HexValue
        // cannot return -1 below, which keeps each sum within 0 to 255.
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (HexValue(text[i]) < 0) {
                Fail(where, "has " + Describe(text[i]) + " at position " + std::to_string(i) +
                                ", which is not a lowercase hex digit");
                return;
            }
        }
        for (std::size_t i = 0; i < out.size(); ++i) {
            // For example "3a" gives 3 * 16 + 10 = 58, which is 0x3a.
            out[i] =
                static_cast<std::uint8_t>(HexValue(text[2 * i]) * 16 + HexValue(text[2 * i + 1]));
        }
    }

    void Byte(const json* value, const std::string& where, std::uint8_t& out) {
        Bytes(value, where, std::span(&out, 1));
    }

    void Bool(const json* value, const std::string& where, bool& out) {
        if (!Ok() || value == nullptr) {
            return;
        }
        if (!value->is_boolean()) {
            Fail(where, "is not true or false");
            return;
        }
        out = value->get<bool>();
    }

    void Number(const json* value, const std::string& where, double low, double high, double& out) {
        if (!Ok() || value == nullptr) {
            return;
        }
        // The type test comes first because get<double> throws on a string. NaN needs a test of
        // its own: it compares false with both bounds and would otherwise slip through. Both
        // bounds themselves are accepted.
        if (!value->is_number() || !std::isfinite(value->get<double>()) ||
            value->get<double>() < low || value->get<double>() > high) {
            Fail(where, "is not a number from " + Plain(low) + " to " + Plain(high));
            return;
        }
        out = value->get<double>();
    }

    // The object under `key`, or null when it is absent (and `required` is false) or wrong.
    const json* Object(const json& parent, const std::string& where, const char* key,
                       bool required) {
        const json* value = Member(parent, where, key, required);
        if (value != nullptr && !value->is_object()) {
            Fail(Join(where, key), "is not a JSON object");
            return nullptr;
        }
        return value;
    }

    // An empty `where` stands for the top of the document: with key "superio" it gives "superio",
    // while "superio" with key "index" gives "superio.index".
    static std::string Join(const std::string& where, const char* key) {
        return where.empty() ? key : where + "." + key;
    }

private:
    static std::string Plain(double v) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", v);
        return text;
    }

    std::string error_;
};

void ReadSuperIo(Reader& r, const json& doc, SuperIoState& s) {
    const json* o = r.Object(doc, "", "superio", false);
    // Null covers both an absent section, which keeps its factory values, and one of the wrong
    // type, for which the Reader already holds the error.
    if (o == nullptr) {
        return;
    }
    r.Bool(r.Member(*o, "superio", "config_mode", true), "superio.config_mode", s.configMode);
    r.Byte(r.Member(*o, "superio", "index", true), "superio.index", s.index);
    r.Bytes(r.Member(*o, "superio", "global", true), "superio.global", s.global);
    const json* devices = r.Member(*o, "superio", "devices", true);
    if (!r.Ok() || devices == nullptr) {
        return;
    }
    // The count is checked before the loop below, because indexing a const json array past its end
    // is undefined behaviour.
    if (!devices->is_array() || devices->size() != SuperIoState::kDevices) {
        r.Fail("superio.devices",
               "is not an array of " + std::to_string(SuperIoState::kDevices) + " strings");
        return;
    }
    for (int d = 0; d < SuperIoState::kDevices; ++d) {
        r.Bytes(&(*devices)[d], "superio.devices[" + std::to_string(d) + "]", s.devices[d]);
    }
}

void ReadMonitor(Reader& r, const json& doc, MonitorState& m) {
    const json* o = r.Object(doc, "", "monitor", false);
    if (o == nullptr) {
        return;
    }
    r.Byte(r.Member(*o, "monitor", "index", true), "monitor.index", m.index);
    r.Byte(r.Member(*o, "monitor", "bank_select", true), "monitor.bank_select", m.bankSelect);
    r.Bytes(r.Member(*o, "monitor", "bank0", true), "monitor.bank0", m.banks[0]);
    r.Bytes(r.Member(*o, "monitor", "bank1", true), "monitor.bank1", m.banks[1]);
}

void ReadThermal(Reader& r, const json& doc, ThermalState& t) {
    const json* o = r.Object(doc, "", "thermal", false);
    if (o == nullptr) {
        return;
    }
    r.Number(r.Member(*o, "thermal", "celsius", true), "thermal.celsius", 0, 255, t.celsius);
    r.Number(r.Member(*o, "thermal", "noise", true), "thermal.noise", -kNoiseCelsius, kNoiseCelsius,
             t.noise);
    std::uint8_t rng[8] = {};
    r.Bytes(r.Member(*o, "thermal", "rng", true), "thermal.rng", rng);
    t.rng = 0;
    for (const std::uint8_t b : rng) {
        // The bytes come most significant first, as SerializeState writes them: the first is
        // shifted left by 8 seven more times and ends in bits 56 to 63. After a failed read the
        // bytes are zero, but ParseState then discards the state.
        t.rng = t.rng << 8 | b;
    }
}

}  // namespace

std::string SerializeState(const BoardState& s) {
    json devices = json::array();
    for (const auto& device : s.superIo.devices) {
        devices.push_back(Hex(device));
    }
    std::uint8_t rng[8];
    for (int i = 0; i < 8; ++i) {
        // i = 0 shifts by 56 and keeps the top byte, i = 7 shifts by 0 and keeps the lowest, so
        // the hex text reads like the number itself.
        rng[i] = static_cast<std::uint8_t>(s.thermal.rng >> (56 - 8 * i));
    }
    // High byte first, so a clock word of 0x1234 is written as "1234". ParseState joins the two
    // bytes in the same order.
    const std::uint8_t clock[2] = {static_cast<std::uint8_t>(s.clockWord >> 8),
                                   static_cast<std::uint8_t>(s.clockWord)};
    // nlohmann::json keeps object members sorted by key, so the text has them in alphabetical
    // order and not as listed here. Parsing looks them up by name and does not depend on the
    // order.
    const json doc = {
        {"cmos", Hex(s.cmos)},
        {"clock", Hex(clock)},
        {"superio",
         {{"config_mode", s.superIo.configMode},
          {"index", HexByte(s.superIo.index)},
          {"global", Hex(s.superIo.global)},
          {"devices", devices}}},
        {"monitor",
         {{"index", HexByte(s.monitor.index)},
          {"bank_select", HexByte(s.monitor.bankSelect)},
          {"bank0", Hex(s.monitor.banks[0])},
          {"bank1", Hex(s.monitor.banks[1])}}},
        {"thermal",
         {{"celsius", s.thermal.celsius}, {"noise", s.thermal.noise}, {"rng", Hex(rng)}}},
    };
    return doc.dump(2) + "\n";
}

ParsedState ParseState(std::string_view text) {
    // Checked first because json::parse throws on malformed text, and LoadStateFile catches
    // nothing but bad_alloc.
    if (std::optional<std::string> error = posix::CheckJsonText(text)) {
        return {std::nullopt, std::move(*error)};
    }
    // Within the bounds just checked, and already known to parse.
    const json doc = json::parse(text);
    if (!doc.is_object()) {
        return {std::nullopt, "does not hold a JSON object"};
    }
    // Must come before the reads: a section missing from the text keeps what is set here.
    BoardState state = FactoryState();
    Reader r;
    r.Bytes(r.Member(doc, "", "cmos", true), "cmos", state.cmos);
    std::uint8_t clock[2] = {};
    r.Bytes(r.Member(doc, "", "clock", true), "clock", clock);
    state.clockWord = static_cast<std::uint16_t>(clock[0] << 8 | clock[1]);
    ReadSuperIo(r, doc, state.superIo);
    ReadMonitor(r, doc, state.monitor);
    ReadThermal(r, doc, state.thermal);
    // A state that was partly filled before a failure is not handed out.
    if (!r.Ok()) {
        return {std::nullopt, r.Error()};
    }
    return {state, {}};
}

ParsedState LoadStateFile(const std::string& path, std::uint64_t maxBytes) {
    // Declared outside the try block so that the bad_alloc handler can still name the file.
    const std::string named = "state file " + posix::Excerpt(path, posix::kMaxPathShown);
    try {
        const posix::FileRead read = posix::ReadRegularFile(path, maxBytes);
        switch (read.result) {
            case posix::FileRead::Result::kMissing:
                return {};
            case posix::FileRead::Result::kRefused:
                return {std::nullopt, named + " " + read.problem};
            case posix::FileRead::Result::kTooLarge:
                return {std::nullopt, named + " holds " + std::to_string(read.size) +
                                          " bytes, more than a state file may (" +
                                          std::to_string(maxBytes) + " bytes)"};
            case posix::FileRead::Result::kGrew:
                return {std::nullopt, named + " grew past the " + std::to_string(maxBytes) +
                                          " bytes a state file may hold while it was read"};
            case posix::FileRead::Result::kReadFailed:
                return {std::nullopt, named + " cannot be read: " + std::strerror(read.error)};
            case posix::FileRead::Result::kRead:
                break;
        }
        ParsedState parsed = ParseState(read.text);
        // ParseState does not know the path, so the name is put in front here: a missing clock
        // reads as the named file, a colon, then "clock" is missing.
        if (!parsed.error.empty()) {
            parsed.error = named + ": " + parsed.error;
        }
        return parsed;
    } catch (const std::bad_alloc&) {
        // Memory can run out while the file is read or while the JSON tree is built; both end here
        // as an ordinary error.
        return {std::nullopt, named + " cannot be read: not enough memory"};
    }
}

std::optional<std::string> SaveStateFile(const std::string& path, std::string_view text) {
    const auto failure = posix::ReplaceFile(path, text);
    if (!failure) {
        return std::nullopt;
    }
    // Names in the message are cut by the same length limit as in LoadStateFile.
    return posix::Describe(*failure, path, [](const std::string& shown) {
        return posix::Excerpt(shown, posix::kMaxPathShown);
    });
}

}  // namespace tarvo::sim
