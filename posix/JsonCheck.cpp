// SPDX-License-Identifier: GPL-3.0-or-later
#include "posix/JsonCheck.h"

#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "posix/Excerpt.h"

namespace tarvo::posix {

namespace {

using nlohmann::json;

// Counts values and nesting as the parser reports them, and keeps the parser's own complaint.
class Survey final : public json::json_sax_t {
public:
    explicit Survey(bool refuseDuplicateKeys) : refuseDuplicateKeys_(refuseDuplicateKeys) {}

    const std::string& Error() const { return error_; }

    bool null() override { return Value(); }
    bool boolean(bool) override { return Value(); }
    bool number_integer(number_integer_t) override { return Value(); }
    bool number_unsigned(number_unsigned_t) override { return Value(); }
    bool number_float(number_float_t, const string_t&) override { return Value(); }
    bool string(string_t&) override { return Value(); }
    bool binary(binary_t&) override { return Value(); }
    bool key(string_t& name) override {
        if (refuseDuplicateKeys_ && !keys_.back().insert(name).second) {
            error_ = "names the key \"" + Excerpt(name, 40) + "\" twice in one object";
            return false;
        }
        return true;
    }
    bool start_object(std::size_t) override {
        keys_.emplace_back();
        return Open();
    }
    bool start_array(std::size_t) override {
        keys_.emplace_back();
        return Open();
    }
    bool end_object() override {
        keys_.pop_back();
        return Close();
    }
    bool end_array() override {
        keys_.pop_back();
        return Close();
    }

    bool parse_error(std::size_t, const std::string&, const json::exception& e) override {
        // A syntax error, or a number no double can hold. The message starts with the library's
        // exception tag and quotes the offending input whole, which may be most of the file:
        // keep a printable start of it.
        std::string what = e.what();
        if (const std::size_t tag = what.find("] "); tag != std::string::npos) {
            what.erase(0, tag + 2);
        }
        error_ = "is not valid JSON: " + Excerpt(what);
        return false;
    }

private:
    bool Value() {
        if (++values_ > kMaxJsonValues) {
            error_ = "holds more than " + std::to_string(kMaxJsonValues) + " JSON values";
            return false;
        }
        return true;
    }

    bool Open() {
        if (++depth_ > kMaxJsonDepth) {
            error_ = "nests JSON values more than " + std::to_string(kMaxJsonDepth) + " deep";
            return false;
        }
        return Value();
    }

    bool Close() {
        --depth_;
        return true;
    }

    bool refuseDuplicateKeys_;
    std::vector<std::set<std::string>> keys_;  // of each open object (empty for an array)
    std::string error_;
    std::size_t values_ = 0;
    std::size_t depth_ = 0;
};

}  // namespace

std::optional<std::string> CheckJsonText(std::string_view text, bool refuseDuplicateKeys) {
    // The parser takes a NUL byte for the end of the input and would accept whatever follows it.
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
        return "is not valid JSON: a NUL byte at byte " + std::to_string(nul + 1);
    }
    Survey survey(refuseDuplicateKeys);
    if (json::sax_parse(text, &survey)) {
        return std::nullopt;
    }
    return survey.Error().empty() ? "is not valid JSON" : survey.Error();
}

}  // namespace tarvo::posix
