// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated board's state file, which tarvo-sim, tarvoctl --sim and tarvod --sim read from a
// path their user names. Rules: a refusal is one printable line; a state taken is written back as
// a text that reads as the same state; a board built from it runs a readout with its model clock
// moving, shows its BIOS settings, and what it then keeps can be saved and read back.
#include "FuzzBoard.h"
#include "FuzzTarget.h"
#include "hw/PortIo.h"
#include "settings/BiosStatus.h"
#include "settings/Readout.h"
#include "sim/StateFile.h"

namespace {

using namespace tarvo;
using fuzz::Require;

void ReadsBack(const sim::BoardState& state, const char* what) {
    const sim::ParsedState again = sim::ParseState(sim::SerializeState(state));
    Require(again.state && *again.state == state, what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const sim::ParsedState parsed = sim::ParseState(fuzz::Text(data, size));
    if (!parsed.state) {
        Require(!parsed.error.empty() && parsed.error.size() <= 512 &&
                    fuzz::PrintableLine(parsed.error),
                "a refusal is not one short printable line");
        return 0;
    }
    ReadsBack(*parsed.state, "a state taken does not read back as itself");
    const auto board = fuzz::MemoryBoard(*parsed.state, true);
    hw::PortIo io(*board);
    Require(io.EnablePortAccess().ok, "the simulated board refused access");
    for (int i = 0; i < 3; ++i) {
        (void)settings::ReadMonitor(io);
    }
    (void)settings::BiosStatus(parsed.state->cmos);
    ReadsBack(board->State(), "the state a board kept after a readout does not read back");
    return 0;
}
