// SPDX-License-Identifier: GPL-3.0-or-later
// History's range: the `since` a caller sends, against the service's ring of readouts dated by a
// wall clock that may jump either way, and the readings' CSV written from what History gives back
// (the history window's "Save CSV..."). The input: 8 bytes of `since` as the bus carries it
// (unsigned), then up to 700 ticks of 9 bytes, each the wall clock's time (8 bytes, signed) and a
// byte whose low bit marks a tick without readings. Rules: History gives exactly the samples of the
// last 600 ticks dated at or after `since`, oldest first (a model kept here); the CSV holds a
// header and one line per sample.
#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>

#include "FuzzBoard.h"
#include "FuzzTarget.h"
#include "service/BoardCore.h"
#include "settings/History.h"

namespace {

using namespace tarvo;
using fuzz::Require;

constexpr std::size_t kRing = 600;
constexpr std::size_t kMaxTicks = 700;

template <typename T>
T Take(const std::uint8_t* data) {
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) {
        return 0;
    }
    const auto since = Take<std::uint64_t>(data);
    // What the bus object asks the core for: a time beyond the signed range asks for nothing older.
    const auto from = static_cast<std::int64_t>(
        std::min<std::uint64_t>(since, std::numeric_limits<std::int64_t>::max()));

    const auto board = fuzz::MemoryBoard();
    std::int64_t now = 0;
    service::BoardCore core(*board, {}, [&now] { return now; });
    core.Start();
    std::deque<std::int64_t> kept;    // the model: the times of the ring
    settings::ReadoutHistory client;  // what a client builds from the replies
    for (std::size_t at = 8; at + 9 <= size && kept.size() < kMaxTicks; at += 9) {
        now = Take<std::int64_t>(data + at);
        const settings::HistorySample& sample = core.Tick();
        if ((data[at + 8] & 1) != 0) {
            client.AddGap(sample.time);
        } else {
            client.Add(sample.time, sample.values);
        }
        kept.push_back(now);
        if (kept.size() > kRing) {
            kept.pop_front();
        }
    }
    std::vector<std::int64_t> expected;
    std::copy_if(kept.begin(), kept.end(), std::back_inserter(expected),
                 [from](std::int64_t t) { return t >= from; });
    const std::vector<settings::HistorySample> samples = core.History(from);
    Require(samples.size() == expected.size(), "History gave more or fewer samples than asked");
    for (std::size_t i = 0; i < samples.size(); ++i) {
        Require(samples[i].time == expected[i], "History gave other samples than asked");
    }

    const std::string csv = settings::HistoryCsv(client);
    Require(static_cast<std::size_t>(std::count(csv.begin(), csv.end(), '\n')) == client.size() + 1,
            "the CSV does not hold a header and a line per sample");
    return 0;
}
