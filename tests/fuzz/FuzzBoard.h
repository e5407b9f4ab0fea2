// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include "sim/BoardState.h"
#include "sim/SimBoard.h"

namespace tarvo::fuzz {

// A simulated board in memory for one input: `state` (the factory's by default), no state or trace
// file, warnings dropped. Its model clock stands still, or with `clockRuns` moves a second at each
// access, so that the thermal model runs; either way the same input does the same. Each input gets
// a board of its own, so a finding replays alone.
std::unique_ptr<sim::SimBoard> MemoryBoard(const sim::BoardState& state = sim::FactoryState(),
                                           bool clockRuns = false);

}  // namespace tarvo::fuzz
