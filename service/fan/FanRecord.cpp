// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/fan/FanRecord.h"

#include <nlohmann/json.hpp>

#include "posix/Excerpt.h"
#include "posix/JsonCheck.h"

namespace tarvo::service::fan {

namespace {

// Keeps the fan's two registers as one line of JSON and turns that text back into registers.
// Reading has three outcomes: empty text is no record, an object of exactly two byte values is a
// record, and anything else is damaged, with the problem in words. Writing and removing go through
// the same file object and return an empty string or what failed.
constexpr char kOutput[] = "fan_output";
constexpr char kControl[] = "fan_control";
constexpr std::size_t kMaxRecordBytes = 1024;

// Compares in 64 bits before narrowing, so 256 is refused instead of becoming 0. Negative numbers,
// fractions and strings are refused by the type test.
std::optional<std::uint8_t> Byte(const nlohmann::json& doc, const char* key) {
    const auto it = doc.find(key);
    if (it == doc.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > 0xFF) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(it->get<std::uint64_t>());
}

}  // namespace

std::string FanRecordFile::Named() const {
    return "fan record " + posix::Excerpt(Path(), posix::kMaxPathShown);
}

RecordRead FanRecordFile::Read() {
    RecordRead record;
    const posix::InPlaceFile::Text read = file_.Read(Named(), kMaxRecordBytes);
    if (!read.problem.empty()) {
        record.result = RecordRead::Result::kDamaged;
        record.problem = read.problem;
        return record;
    }
    if (read.text.empty()) {
        return record;
    }
    // Set before the checks, so each early return below reports damage; only the end turns it into
    // kRead.
    record.result = RecordRead::Result::kDamaged;
    if (const std::optional<std::string> error = posix::CheckJsonText(read.text, true)) {
        record.problem = Named() + " " + *error;
        return record;
    }
    // parse throws on malformed text, so the text check has to come first.
    const auto doc = nlohmann::json::parse(read.text);
    const auto output = doc.is_object() ? Byte(doc, kOutput) : std::nullopt;
    const auto control = doc.is_object() ? Byte(doc, kControl) : std::nullopt;
    // The size test also refuses an object that holds both bytes and a further member.
    if (!output || !control || doc.size() != 2) {
        record.problem = Named() + ": expected {\"fan_output\": N, \"fan_control\": N}, bytes";
        return record;
    }
    record.result = RecordRead::Result::kRead;
    record.registers = {*output, *control};
    return record;
}

std::string FanRecordFile::Write(FanRegisters registers) {
    const nlohmann::json doc = {{kOutput, registers.output}, {kControl, registers.control}};
    const std::string failed = file_.Replace(Named(), doc.dump() + "\n");
    return failed.empty() ? failed : "cannot keep the fan's record: " + failed;
}

std::string FanRecordFile::Remove() {
    const std::string failed = file_.Clear(Named());
    return failed.empty() ? failed : "cannot remove the fan's record: " + failed;
}

RecordRead ReadFanRecord(const std::string& path) {
    return FanRecordFile(path).Read();
}

}  // namespace tarvo::service::fan
