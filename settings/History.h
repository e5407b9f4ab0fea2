// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "settings/Readings.h"

namespace tarvo::settings {

// Ten minutes of once-a-second ticks.
inline constexpr std::size_t kHistoryLength = 600;

struct HistorySample {
    std::int64_t time = 0;  // seconds since the Unix epoch, when the tick ran
    ReadoutValues values{};
    // The tick ran without port access (the backend had reported a fault): what it read was the
    // undriven bus, so `values` holds nothing.
    bool gap = false;
};

// Over the samples that hold readings; gaps count for nothing.
struct ReadingStats {
    int current = 0;  // the newest reading
    int min = 0;
    double average = 0;
    int max = 0;
    std::size_t count = 0;  // samples with readings; all the rest is zero when there is none
};

// The values of the last kHistoryLength ticks, in a fixed ring: a new tick beyond that replaces
// the oldest.
class ReadoutHistory {
public:
    void Add(std::int64_t time, const ReadoutValues& values);
    // A tick whose values cannot be trusted: kept in its place on the time axis, with no values.
    void AddGap(std::int64_t time);

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // i = 0 is the oldest sample kept, size() - 1 the newest.
    const HistorySample& at(std::size_t i) const;
    // Over every sample kept that holds readings.
    ReadingStats Stats(std::size_t reading) const;
    // The newest sample is a gap: access to the board has been lost (or never held).
    bool endsInGap() const { return size_ > 0 && at(size_ - 1).gap; }
    // When the trailing run of gaps began; meaningful when endsInGap().
    std::int64_t gapSince() const;

private:
    void Push(const HistorySample& sample);

    std::array<HistorySample, kHistoryLength> ring_{};
    std::size_t next_ = 0;  // slot of the next sample
    std::size_t size_ = 0;
};

// A value axis: from `low` to `high`, with grid lines every `step`.
struct PlotAxis {
    int low;
    int high;
    int step;
};

// The axis for values from `min` to `max`: at least `minSpan` wide, centred on the values when
// they span less, ends on whole steps of 1, 2 or 5 times a power of ten, and never below zero
// for values that are not.
PlotAxis AxisFor(int min, int max, int minSpan);

// The history in the readings' CSV form (ReadingsCsvHeader), oldest first, the times to the
// second; a gap's values are empty fields.
std::string HistoryCsv(const ReadoutHistory& history);

}  // namespace tarvo::settings
