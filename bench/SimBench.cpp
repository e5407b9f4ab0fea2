// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated board's share of the program's work: a readout tick runs once a second and a
// CMOS load and write-back at start, Save and close. Each is measured through the same calls the
// window makes, on a board built directly (no state file, no trace: file I/O is not measured).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "CmosSave.h"
#include "hw/CmosImage.h"
#include "hw/PortIo.h"
#include "settings/Readout.h"
#include "sim/BoardState.h"
#include "sim/SimBoard.h"

namespace {

using namespace tarvo;

std::unique_ptr<sim::SimBoard> EnabledBoard() {
    sim::SimBoardConfig config;
    config.warn = [](const std::string&) {};
    auto board = std::make_unique<sim::SimBoard>(sim::FactoryState(), config, nullptr);
    board->Enable();
    return board;
}

void BM_ReadoutTickOnSimBoard(benchmark::State& state) {
    const auto board = EnabledBoard();
    hw::PortIo io(*board);
    std::size_t captionBytes = 0;
    for (auto _ : state) {
        settings::RunReadoutTick(io, [&captionBytes](settings::TreeItem, const std::string& c) {
            captionBytes += c.size();
        });
    }
    benchmark::DoNotOptimize(captionBytes);
}

void BM_CmosLoadAndWriteBackOnSimBoard(benchmark::State& state) {
    const auto board = EnabledBoard();
    hw::PortIo io(*board);
    hw::CmosImage image{};
    for (auto _ : state) {
        hw::ReadCmosImage(io, image);
        hw::WriteCmosImage(io, image);
        benchmark::DoNotOptimize(image);
    }
}

// A save as the window and tarvoctl make it: one changed byte and the checksums it moves, then
// the confirmation.
void BM_CmosSaveOneChangeOnSimBoard(benchmark::State& state) {
    const auto board = EnabledBoard();
    hw::PortIo io(*board);
    bench::CmosSaver saver(io);
    for (auto _ : state) {
        if (!saver.SaveOneChange()) {
            state.SkipWithError("the simulated board did not confirm the save");
            break;
        }
    }
}

BENCHMARK(BM_ReadoutTickOnSimBoard)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CmosLoadAndWriteBackOnSimBoard)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CmosSaveOneChangeOnSimBoard)->Unit(benchmark::kMicrosecond);

}  // namespace
