// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/fan/FanRecord.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "posix/AtomicFile.h"
#include "posix/Excerpt.h"
#include "posix/JsonFile.h"

namespace tarvo::service::fan {

namespace {

constexpr char kOutput[] = "fan_output";
constexpr char kControl[] = "fan_control";
constexpr std::uint64_t kMaxRecordBytes = 1024;

std::optional<std::uint8_t> Byte(const nlohmann::json& doc, const char* key) {
    const auto it = doc.find(key);
    if (it == doc.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > 0xFF) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(it->get<std::uint64_t>());
}

}  // namespace

RecordRead ReadFanRecord(const std::string& path) {
    RecordRead record;
    const std::string named = "fan record " + posix::Excerpt(path, posix::kMaxPathShown);
    if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
        return record;
    }
    record.result = RecordRead::Result::kDamaged;
    const posix::JsonFileText read =
        posix::ReadJsonFile(path, kMaxRecordBytes, named, "a fan record");
    if (!read.error.empty()) {
        record.problem = read.error;
        return record;
    }
    const auto doc = nlohmann::json::parse(read.text);
    const auto output = doc.is_object() ? Byte(doc, kOutput) : std::nullopt;
    const auto control = doc.is_object() ? Byte(doc, kControl) : std::nullopt;
    if (!output || !control || doc.size() != 2) {
        record.problem = named + ": expected {\"fan_output\": N, \"fan_control\": N}, bytes";
        return record;
    }
    record.result = RecordRead::Result::kRead;
    record.registers = {*output, *control};
    return record;
}

std::string WriteFanRecord(const std::string& path, FanRegisters registers) {
    const nlohmann::json doc = {{kOutput, registers.output}, {kControl, registers.control}};
    if (const auto failure = posix::ReplaceFile(path, doc.dump() + "\n", 0600)) {
        return "cannot keep the fan's record: " + posix::Describe(*failure, path);
    }
    return {};
}

std::string RemoveFanRecord(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return "cannot remove the fan's record " + posix::Excerpt(path, posix::kMaxPathShown) +
               ": " + std::strerror(errno);
    }
    return {};
}

}  // namespace tarvo::service::fan
