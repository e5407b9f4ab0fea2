// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/History.h"

#include <algorithm>
#include <cmath>

#include "settings/UtcTime.h"

namespace tarvo::settings {

namespace {

// The smallest of 1, 2, 5, 10, 20, 50, ... that is at least `atLeast`.
int NiceStep(double atLeast) {
    for (int scale = 1;; scale *= 10) {
        for (int m : {1, 2, 5}) {
            // For atLeast 12 the first pass rejects 1, 2 and 5, the second rejects 10 and returns
            // 20. Zero gives 1, so the step is never 0 and AxisFor can divide by it.
            if (m * scale >= atLeast) {
                return m * scale;
            }
        }
    }
}

}  // namespace

void ReadoutHistory::Add(std::int64_t time, const ReadoutValues& values) {
    Push({time, values, false});
}

void ReadoutHistory::AddGap(std::int64_t time) {
    Push({time, {}, true});
}

void ReadoutHistory::Push(const HistorySample& sample) {
    ring_[next_] = sample;
    next_ = (next_ + 1) % kHistoryLength;
    // Once the ring is full size_ stays at kHistoryLength, and next_ is then also the slot of the
    // oldest sample, which the next Push overwrites.
    size_ = std::min(size_ + 1, kHistoryLength);
}

// Walks back from the newest sample to the first of the trailing gaps; 0 if the history is empty
// or ends in a reading.
std::int64_t ReadoutHistory::gapSince() const {
    std::size_t first = size_;
    while (first > 0 && at(first - 1).gap) {
        --first;
    }
    return first < size_ ? at(first).time : 0;
}

const HistorySample& ReadoutHistory::at(std::size_t i) const {
    // Adding kHistoryLength first keeps the unsigned subtraction from wrapping: next_ 3 with 600
    // samples gives 3, next_ 5 with 5 samples gives 0.
    const std::size_t oldest = (next_ + kHistoryLength - size_) % kHistoryLength;
    return ring_.at((oldest + i) % kHistoryLength);
}

ReadingStats ReadoutHistory::Stats(std::size_t reading) const {
    ReadingStats stats;
    double sum = 0;
    for (std::size_t i = 0; i < size_; ++i) {
        const HistorySample& s = at(i);
        if (s.gap) {
            continue;
        }
        const int v = s.values.at(reading);
        // The first reading seeds both extremes; starting from the initial 0 would leave min at 0
        // for positive readings.
        stats.min = stats.count == 0 ? v : std::min(stats.min, v);
        stats.max = stats.count == 0 ? v : std::max(stats.max, v);
        stats.current = v;
        sum += v;
        ++stats.count;
    }
    if (stats.count > 0) {
        stats.average = sum / static_cast<double>(stats.count);
    }
    return stats;
}

PlotAxis AxisFor(int min, int max, int minSpan) {
    double low = min;
    double high = max;
    if (high - low < minSpan) {
        const double middle = (low + high) / 2;
        low = middle - minSpan / 2.0;
        high = middle + minSpan / 2.0;
        // Shifts the whole window up instead of cutting it: values 2 to 4 with minSpan 10 give -2
        // to 8, which becomes 0 to 10.
        if (min >= 0 && low < 0) {
            high -= low;
            low = 0;
        }
    }
    const int step = NiceStep((high - low) / 5);
    // The ends round outwards so that the values stay inside; floor also does this below zero,
    // where a bare cast would round -1.5 up to -1.
    const int lowEnd = static_cast<int>(std::floor(low / step)) * step;
    const int highEnd = static_cast<int>(std::ceil(high / step)) * step;
    // A plot needs some height even when asked for none.
    return {lowEnd, std::max(highEnd, lowEnd + step), step};
}

std::string HistoryCsv(const ReadoutHistory& history) {
    std::string csv = ReadingsCsvHeader();
    for (std::size_t i = 0; i < history.size(); ++i) {
        const HistorySample& s = history.at(i);
        if (s.gap) {
            // The time, and an empty field for each reading.
            csv.append(UtcTime(s.time)).append(kReadingCount, ',') += '\n';
        } else {
            csv += ReadingsCsvLine(UtcTime(s.time), s.values);
        }
    }
    return csv;
}

}  // namespace tarvo::settings
