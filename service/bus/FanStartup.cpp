// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/bus/FanStartup.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "hw/PortIo.h"
#include "service/fan/FanConfig.h"
#include "service/fan/FanRecord.h"

namespace tarvo::service::bus {

namespace {

// Decides at start whether the service takes the fan, and hands the fan back after a run that left
// a record behind. At start a kept choice comes before the curve file, and either curve reaches
// the board through the core's SetFanCurve. What goes wrong there becomes a journal line and the
// service goes on. The hand-back needs no core: it opens the ports itself and lets a fan loop
// recover from the record.
void Journal(const std::string& line) {
    std::fprintf(stderr, "tarvod: %s\n", line.c_str());
}

}  // namespace

std::string SimFanRecordPath(const std::string& statePath) {
    return statePath + ".fan";
}

std::string SimFanChoicePath(const std::string& statePath) {
    return statePath + ".fan-choice";
}

fan::FanLoopOptions FanOptions(const std::string& recordPath, const std::string& choicePath) {
    return {recordPath, choicePath, Journal, {}, {}};
}

int RestoreFan(hw::PortBackend& board, const std::string& recordPath) {
    // Only a record that is absent ends here; one that is there but reads badly still goes on to
    // Recover.
    if (fan::FanRecordFile(recordPath).Read().result == fan::RecordRead::Result::kNone) {
        return 0;
    }
    hw::PortIo io(board);
    if (const hw::EnableResult enabled = io.EnablePortAccess(); !enabled.ok) {
        Journal("no port access to hand the fan back: " + enabled.reason);
        return 3;
    }
    fan::FanLoop loop(io, FanOptions(recordPath));
    loop.Recover();
    return 0;
}

void TakeFanAtStart(BoardCore& core, const std::string& path) {
    const fan::FanChoice choice = core.FanChoiceAtStart();
    if (!choice.problem.empty()) {
        Journal("warning: " + choice.problem + "; the boot's curve file holds");
    }
    if (choice.kind == fan::FanChoice::Kind::kOff) {
        Journal("fan control stays off: switched off by a client earlier in this boot");
        return;
    }
    if (choice.kind == fan::FanChoice::Kind::kCurve) {
        if (const auto taken = core.SetFanCurve(choice.curve); !taken.error.empty()) {
            Journal(taken.error + "; no fan control");
        }
        // Returns even when the kept curve was refused: the curve file is no fallback for it.
        return;
    }
    // Only ENOENT counts as missing. Another failure, such as a folder that may not be searched,
    // goes on to the reader, whose error can then be journaled.
    if (path.empty() || (::access(path.c_str(), F_OK) != 0 && errno == ENOENT)) {
        return;
    }
    const fan::ParsedFanConfig parsed = fan::ReadFanConfigFile(path);
    if (!parsed.config) {
        Journal(parsed.error + "; no fan control");
        return;
    }
    if (const auto taken = core.SetFanCurve(fan::FanConfigJson(*parsed.config));
        !taken.error.empty()) {
        Journal(taken.error + "; no fan control");
    }
}

}  // namespace tarvo::service::bus
