// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/fan/FanRecord.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "posix/Excerpt.h"
#include "posix/JsonCheck.h"
#include "posix/RegularFile.h"

namespace tarvo::service::fan {

namespace {

constexpr char kOutput[] = "fan_output";
constexpr char kControl[] = "fan_control";
constexpr std::size_t kMaxRecordBytes = 1024;

std::optional<std::uint8_t> Byte(const nlohmann::json& doc, const char* key) {
    const auto it = doc.find(key);
    if (it == doc.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > 0xFF) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(it->get<std::uint64_t>());
}

}  // namespace

FanRecordFile::~FanRecordFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::string FanRecordFile::Named() const {
    return "fan record " + posix::Excerpt(path_, posix::kMaxPathShown);
}

bool FanRecordFile::Ensure(bool create, std::string& problem) {
    if (fd_ >= 0) {
        return true;
    }
    if (opened_) {
        problem = openProblem_;
        return false;
    }
    posix::RegularFile file =
        posix::RegularFile::Open(path_, O_RDWR | (create ? O_CREAT : 0), create ? 0600 : 0);
    if (!file.Ok()) {
        if (!file.Missing()) {
            problem = Named() + " " + file.Problem();
        }
        return false;
    }
    fd_ = file.Release();
    return true;
}

std::string FanRecordFile::Open() {
    std::string problem;
    Ensure(true, problem);
    opened_ = true;
    openProblem_ = problem;
    return problem;
}

RecordRead FanRecordFile::Read() {
    RecordRead record;
    if (!Ensure(false, record.problem)) {
        record.result =
            record.problem.empty() ? RecordRead::Result::kNone : RecordRead::Result::kDamaged;
        return record;
    }
    // One byte more than a record may hold tells a file that is too large.
    std::string text(kMaxRecordBytes + 1, '\0');
    std::size_t size = 0;
    while (size < text.size()) {
        const ssize_t n =
            ::pread(fd_, text.data() + size, text.size() - size, static_cast<off_t>(size));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            record.result = RecordRead::Result::kDamaged;
            record.problem = Named() + " cannot be read: " + std::strerror(errno);
            return record;
        }
        if (n == 0) {
            break;
        }
        size += static_cast<std::size_t>(n);
    }
    text.resize(size);
    if (text.empty()) {
        return record;
    }
    record.result = RecordRead::Result::kDamaged;
    const std::string expected =
        Named() + ": expected {\"fan_output\": N, \"fan_control\": N}, bytes";
    if (size > kMaxRecordBytes) {
        record.problem = Named() + " holds more than a fan record may (" +
                         std::to_string(kMaxRecordBytes) + " bytes)";
        return record;
    }
    if (const std::optional<std::string> error = posix::CheckJsonText(text, true)) {
        record.problem = Named() + " " + *error;
        return record;
    }
    const auto doc = nlohmann::json::parse(text);
    const auto output = doc.is_object() ? Byte(doc, kOutput) : std::nullopt;
    const auto control = doc.is_object() ? Byte(doc, kControl) : std::nullopt;
    if (!output || !control || doc.size() != 2) {
        record.problem = expected;
        return record;
    }
    record.result = RecordRead::Result::kRead;
    record.registers = {*output, *control};
    return record;
}

std::string FanRecordFile::Write(FanRegisters registers) {
    std::string problem;
    if (!Ensure(true, problem)) {
        return "cannot keep the fan's record: " + problem;
    }
    const nlohmann::json doc = {{kOutput, registers.output}, {kControl, registers.control}};
    const std::string text = doc.dump() + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n =
            ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return "cannot keep the fan's record: " + Named() + ": " +
                   std::strerror(n < 0 ? errno : EIO);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::ftruncate(fd_, static_cast<off_t>(text.size())) != 0 || ::fdatasync(fd_) != 0) {
        return "cannot keep the fan's record: " + Named() + ": " + std::strerror(errno);
    }
    return {};
}

std::string FanRecordFile::Remove() {
    std::string problem;
    if (!Ensure(false, problem)) {
        return problem.empty() ? std::string() : "cannot remove the fan's record: " + problem;
    }
    if (::ftruncate(fd_, 0) != 0 || ::fdatasync(fd_) != 0) {
        return "cannot remove the fan's record " + posix::Excerpt(path_, posix::kMaxPathShown) +
               ": " + std::strerror(errno);
    }
    return {};
}

RecordRead ReadFanRecord(const std::string& path) {
    return FanRecordFile(path).Read();
}

}  // namespace tarvo::service::fan
