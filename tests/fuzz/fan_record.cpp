// SPDX-License-Identifier: GPL-3.0-or-later
// The fan record that `tarvod --restore-fan` reads back as root in the unit's ExecStopPost=, in the
// file fan control left (or anything else that is there). Rules: a damaged record is said in one
// printable line; and the restore, run on a simulated board as the unit runs it, leaves the fan's
// registers as the record said (a record read: handed back as recorded; a damaged one: full duty;
// none: untouched) and the record gone.
#include <sys/stat.h>

#include "FuzzBoard.h"
#include "FuzzTarget.h"
#include "service/bus/FanStartup.h"
#include "service/fan/FanRecord.h"
#include "service/fan/FanRegisters.h"

namespace {

using namespace tarvo;
using fuzz::Require;

service::fan::FanRegisters FanOf(const sim::BoardState& state) {
    // Bank 0's output (0x03) and control (0x04) registers.
    return {state.monitor.banks[0][0x03], state.monitor.banks[0][0x04]};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = fuzz::InputFile(fuzz::Text(data, size));
    using Result = service::fan::RecordRead::Result;
    const service::fan::RecordRead read = service::fan::ReadFanRecord(path);
    Require(read.result == Result::kDamaged ||
                (read.problem.empty() && (read.result == Result::kRead) == (size != 0)),
            "a record read as kept or as none that is not so");
    if (read.result == Result::kDamaged) {
        Require(read.problem.size() <= 2048 && fuzz::PrintableLine(read.problem),
                "a damaged record's problem is not one printable line");
    }

    const auto board = fuzz::MemoryBoard();
    const service::fan::FanRegisters before = FanOf(board->State());
    Require(service::bus::RestoreFan(*board, path) == 0, "the restore failed on a simulated board");
    const service::fan::FanRegisters after = FanOf(board->State());
    switch (read.result) {
        case Result::kNone:
            Require(after == before, "the restore touched the fan without a record");
            break;
        case Result::kRead:
            Require(after == service::fan::HandBack(read.registers),
                    "the fan was not handed back as recorded");
            break;
        case Result::kDamaged:
            Require(after.output == service::fan::kFullDuty,
                    "a damaged record did not leave the fan at full duty");
            break;
    }
    struct stat st {};
    Require(::stat(path.c_str(), &st) == 0 && st.st_size == 0, "the record outlived the restore");
    return 0;
}
