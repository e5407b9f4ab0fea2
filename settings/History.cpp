#include "settings/History.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace tarvo::settings {

namespace {

constexpr std::array<std::string_view, kReadingCount> kUnits = {"°C", "RPM", "MHz", "mV",
                                                                "mV", "mV",  "mV"};
// A steady reading wanders by a step or two; these spans keep that visibly small.
constexpr std::array<int, kReadingCount> kMinSpans = {10, 500, 20, 100, 100, 100, 500};

std::array<HistoryReadingInfo, kReadingCount> MakeReadingInfos() {
    std::array<HistoryReadingInfo, kReadingCount> infos{};
    for (std::size_t i = 0; i < kReadingCount; ++i) {
        // Only the temperature moves in fractions worth seeing on average.
        infos[i] = {ItemName(kReadoutOrder[i]), kUnits[i], kMinSpans[i], i == 0 ? 1 : 0};
    }
    return infos;
}

// The smallest of 1, 2, 5, 10, 20, 50, ... that is at least `atLeast`.
int NiceStep(double atLeast) {
    for (int scale = 1;; scale *= 10) {
        for (int m : {1, 2, 5}) {
            if (m * scale >= atLeast) {
                return m * scale;
            }
        }
    }
}

std::string UtcText(std::int64_t time) {
    const auto t = static_cast<std::time_t>(time);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return std::string(text, n);
}

}  // namespace

const HistoryReadingInfo& HistoryReading(std::size_t reading) {
    static const std::array<HistoryReadingInfo, kReadingCount> infos = MakeReadingInfos();
    return infos.at(reading);
}

void ReadoutHistory::Add(std::int64_t time, const ReadoutValues& values) {
    m_ring[m_next] = {time, values, false};
    m_next = (m_next + 1) % kHistoryLength;
    m_size = std::min(m_size + 1, kHistoryLength);
}

void ReadoutHistory::AddGap(std::int64_t time) {
    m_ring[m_next] = {time, {}, true};
    m_next = (m_next + 1) % kHistoryLength;
    m_size = std::min(m_size + 1, kHistoryLength);
}

std::int64_t ReadoutHistory::gapSince() const {
    std::size_t first = m_size;
    while (first > 0 && at(first - 1).gap) {
        --first;
    }
    return first < m_size ? at(first).time : 0;
}

const HistorySample& ReadoutHistory::at(std::size_t i) const {
    const std::size_t oldest = (m_next + kHistoryLength - m_size) % kHistoryLength;
    return m_ring.at((oldest + i) % kHistoryLength);
}

ReadingStats ReadoutHistory::Stats(std::size_t reading) const {
    ReadingStats stats;
    double sum = 0;
    for (std::size_t i = 0; i < m_size; ++i) {
        const HistorySample& s = at(i);
        if (s.gap) {
            continue;
        }
        const int v = s.values.at(reading);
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
        if (min >= 0 && low < 0) {
            high -= low;
            low = 0;
        }
    }
    const int step = NiceStep((high - low) / 5);
    const int lowEnd = static_cast<int>(std::floor(low / step)) * step;
    const int highEnd = static_cast<int>(std::ceil(high / step)) * step;
    // A plot needs some height even when asked for none.
    return {lowEnd, std::max(highEnd, lowEnd + step), step};
}

std::string HistoryCsv(const ReadoutHistory& history) {
    std::string csv = "time";
    for (std::size_t r = 0; r < kReadingCount; ++r) {
        const HistoryReadingInfo& info = HistoryReading(r);
        csv.append(",").append(info.name).append(" (").append(info.unit).append(")");
    }
    csv += '\n';
    for (std::size_t i = 0; i < history.size(); ++i) {
        const HistorySample& s = history.at(i);
        csv += UtcText(s.time);
        for (int v : s.values) {
            csv += ',';
            if (!s.gap) {
                csv += DecimalText(v);
            }
        }
        csv += '\n';
    }
    return csv;
}

}  // namespace tarvo::settings
