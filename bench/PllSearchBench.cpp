// SPDX-License-Identifier: GPL-3.0-or-later
// The CPU clock search runs inside a menu command, so its cost is felt as the menu's delay. Both
// searches run over every target the input dialog accepts (200-999), hits and misses alike; one
// iteration is the whole set, so the two times compare directly.
#include <benchmark/benchmark.h>

#include "hw/ClockWord.h"
#include "settings/CpuClock.h"

namespace {

constexpr int kFirstTarget = tarvo::hw::kClockTargetMinMhz;
constexpr int kLastTarget = tarvo::hw::kClockTargetMaxMhz;

template <int (*Search)(int)>
void SearchAllTargets(benchmark::State& state) {
    for (auto _ : state) {
        for (int target = kFirstTarget; target <= kLastTarget; ++target) {
            benchmark::DoNotOptimize(Search(target));
        }
    }
    state.SetItemsProcessed(state.iterations() * (kLastTarget - kFirstTarget + 1));
}

void BM_FindPllSetting(benchmark::State& state) {
    SearchAllTargets<tarvo::settings::FindPllSetting>(state);
}
void BM_FindPllSettingByScan(benchmark::State& state) {
    SearchAllTargets<tarvo::settings::FindPllSettingByScan>(state);
}

BENCHMARK(BM_FindPllSetting)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindPllSettingByScan)->Unit(benchmark::kMicrosecond);

}  // namespace
