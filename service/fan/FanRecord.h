// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "posix/InPlaceFile.h"
#include "service/fan/FanRegisters.h"

// The fan's registers as the service found them before it first took the fan, kept in a file
// while fan control holds the fan: a service that was killed (SIGKILL, a crash) hands the fan back
// from it in the unit's ExecStopPost= (`tarvod --restore-fan`) or at its next start.
namespace tarvo::service::fan {

struct RecordRead {
    enum class Result { kNone, kRead, kDamaged };
    Result result = Result::kNone;
    FanRegisters registers;
    std::string problem;  // kDamaged: what is wrong, one line naming the file
};

// The record file, kept open once opened. The real board's service opens it while still root (its
// folder is root's alone) and writes it after it gave up root, under a system call filter that
// allows no open, rename or unlink: so a record is written in place (written from the start, cut
// to its length, flushed) and removed by cutting the file to nothing. An empty or missing file is
// no record. A write cut short by a crash leaves a damaged record, which hands the fan back at
// full duty.
class FanRecordFile {
public:
    explicit FanRecordFile(std::string path) : file_(std::move(path)) {}

    const std::string& Path() const { return file_.Path(); }
    // Opens the file now, creating it empty (mode 0600) when missing: an empty string, or what
    // failed. After Open nothing opens the file again (a process confined since may not open
    // files): a failed Open fails every later write with its reason.
    std::string Open() { return file_.Open(Named()); }
    RecordRead Read();
    // Replaces the record; an empty string, or what failed.
    std::string Write(FanRegisters registers);
    // Removes the record; an empty string, or what failed (a missing file is no failure).
    std::string Remove();

private:
    std::string Named() const;

    posix::InPlaceFile file_;
};

// The record at `path`, read once (the tests', and whoever only looks).
RecordRead ReadFanRecord(const std::string& path);

// A damaged record hands the fan back as full duty under manual control: the mode the firmware
// left is unknown, and a fast fan is safe.
inline constexpr FanRegisters kUnknownRecord{0xFF, 0x00};

}  // namespace tarvo::service::fan
