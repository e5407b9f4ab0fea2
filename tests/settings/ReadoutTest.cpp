// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/Readout.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "RecordingBackend.h"

namespace tarvo::settings {
namespace {

using test::inb;
using test::inw;
using test::outb;

// Runs a readout tick against a recording backend and checks the port traffic, the captions and
// the returned values together. Tick queues seven raw readings, RunReadoutTick fetches them
// through PortIo, and each caption handed to the callback is stored with the length of the access
// log at that moment. That length shows whether the reads were finished before the first caption
// came out. SequenceRecorder adds whether the accesses came as one sequence or singly.
struct SinkCall {
    TreeItem item;
    std::string caption;
    std::size_t accessesSoFar;
};

// Raw values in tick order: temperature, fan count, clock word, CPU, memory, chipset, +12 V.
using Raws = std::array<std::uint16_t, 7>;

// Records, besides every access, which of them arrived through one sequence (Execute) and
// which one by one.
class SequenceRecorder : public test::RecordingBackend {
public:
    std::vector<std::size_t> sequenceSizes;
    std::size_t outsideSequences = 0;

    void Execute(std::span<hw::PortAccess> accesses) override {
        sequenceSizes.push_back(accesses.size());
        // Set around the base call so that accesses it passes through the overrides below are not
        // counted as single ones.
        inSequence_ = true;
        RecordingBackend::Execute(accesses);
        inSequence_ = false;
    }
    std::uint8_t InByte(std::uint16_t port) override {
        Note();
        return RecordingBackend::InByte(port);
    }
    std::uint16_t InWord(std::uint16_t port) override {
        Note();
        return RecordingBackend::InWord(port);
    }
    void OutByte(std::uint16_t port, std::uint8_t value) override {
        Note();
        RecordingBackend::OutByte(port, value);
    }
    void OutWord(std::uint16_t port, std::uint16_t value) override {
        Note();
        RecordingBackend::OutWord(port, value);
    }

private:
    // Called by all four access overrides before they forward, so a single access is counted
    // whichever width or direction it has.
    void Note() {
        if (!inSequence_) {
            ++outsideSequences;
        }
    }
    bool inSequence_ = false;
};

class ReadoutTick : public testing::Test {
protected:
    SequenceRecorder backend;
    // Must stay below backend, as members are initialized in the order of their declaration and io
    // is built from it.
    hw::PortIo io{backend};
    std::vector<SinkCall> calls;
    ReadoutValues values{};

    void Tick(const Raws& raws) {
        // Replaces whatever is still queued, so each tick starts with its own seven readings. The
        // log and calls are not cleared here and grow from tick to tick.
        backend.queuedReads.assign(raws.begin(), raws.end());
        values = RunReadoutTick(io, [this](TreeItem item, const std::string& caption) {
            calls.push_back({item, caption, backend.log.size()});
        });
    }
};

TEST_F(ReadoutTick, ReadsEverythingInOneSequenceThenCaptionsInOrder) {
    // The raws are handed out in the order of the reads, so a swapped pair of reads would show in
    // the captions. Each byte reading takes three writes and a read, and the clock takes a single
    // word read: 6 * 4 + 1 = 25 accesses.
    Tick({45, 65, 0x381B, 175, 165, 200, 228});

    const std::vector<test::Access> expected = {
        outb(0x295, 0x4E),   outb(0x296, 0x81), outb(0x295, 0x50), inb(0x296, 45),
        outb(0x295, 0x4E),   outb(0x296, 0x80), outb(0x295, 0x29), inb(0x296, 65),
        inw(0x1808, 0x381B), outb(0x295, 0x4E), outb(0x296, 0x80), outb(0x295, 0x20),
        inb(0x296, 175),     outb(0x295, 0x4E), outb(0x296, 0x80), outb(0x295, 0x24),
        inb(0x296, 165),     outb(0x295, 0x4E), outb(0x296, 0x80), outb(0x295, 0x25),
        inb(0x296, 200),     outb(0x295, 0x4E), outb(0x296, 0x80), outb(0x295, 0x21),
        inb(0x296, 228),
    };
    EXPECT_EQ(backend.log, expected);

    const std::vector<std::pair<TreeItem, std::string>> captions = {
        {TreeItem::kCpuTemp, "CPU Temperature - [45 Degree]"},
        {TreeItem::kFan, "CPU Fan Speed - [2596 RPM]"},
        {TreeItem::kCpuClock, "CPU OverClock - [200MHz]"},
        {TreeItem::kCpuVolt, "CPU Voltage - [1400 mv]"},
        {TreeItem::kMemVolt, "Memory Voltage - [2640 mv]"},
        {TreeItem::kChipsetVolt, "Chipset Voltage - [1600 mv]"},
        {TreeItem::kV12, "+12V Voltage - [12038 mv]"},
    };
    // One sequence of all 25 accesses, nothing else.
    EXPECT_EQ(backend.sequenceSizes, std::vector<std::size_t>{25});
    EXPECT_EQ(backend.outsideSequences, 0u);
    // The values handed out are those shown, in tick order.
    EXPECT_EQ(values, (ReadoutValues{45, 2596, 200, 1400, 2640, 1600, 12038}));
    // Stops the test before the loop could index past the end of captions.
    ASSERT_EQ(calls.size(), captions.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(captions[i].second);
        EXPECT_EQ(calls[i].item, captions[i].first);
        EXPECT_EQ(calls[i].caption, captions[i].second);
        EXPECT_EQ(calls[i].accessesSoFar, 25u) << "captions come after the reads";
    }
}

TEST_F(ReadoutTick, FormulasAtTheirEdges) {
    struct Case {
        std::size_t reading;
        std::uint16_t raw;
        const char* caption;
    };
    // Results are cut, not rounded: a fan count of 255 gives 168750 / 255 = 661.76, shown as 661,
    // and a +12 V raw of 1 gives 52.8, shown as 52. A fan count of 0 and a clock word with M 0
    // must give 0 instead of a division by zero. 0x401F is 32/31, exactly 200 MHz, so any loss in
    // the arithmetic would show as 199.
    const Case cases[] = {
        {0, 0, "CPU Temperature - [0 Degree]"},
        {0, 0xFF, "CPU Temperature - [255 Degree]"},
        {1, 0, "CPU Fan Speed - [0 RPM]"},
        {1, 1, "CPU Fan Speed - [168750 RPM]"},
        {1, 65, "CPU Fan Speed - [2596 RPM]"},
        {1, 255, "CPU Fan Speed - [661 RPM]"},
        {2, 0x401F, "CPU OverClock - [200MHz]"},
        {2, 0x4020, "CPU OverClock - [193MHz]"},
        {2, 0x4000, "CPU OverClock - [0MHz]"},
        {2, 0x0001, "CPU OverClock - [0MHz]"},
        {2, 0xFE01, "CPU OverClock - [24606MHz]"},
        {2, 0xFFFF, "CPU OverClock - [48MHz]"},  // N 127 over M 511: 48.15
        {3, 0xFF, "CPU Voltage - [2040 mv]"},
        {4, 0xFF, "Memory Voltage - [4080 mv]"},
        {5, 0xFF, "Chipset Voltage - [2040 mv]"},
        {6, 1, "+12V Voltage - [52 mv]"},
        {6, 228, "+12V Voltage - [12038 mv]"},
        {6, 0xFF, "+12V Voltage - [13464 mv]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        calls.clear();
        // The other readings get a harmless 1, so only the one under test is at its edge; as a
        // clock word, 1 has N 0 and reads 0 MHz.
        Raws raws = {1, 1, 1, 1, 1, 1, 1};
        raws[c.reading] = c.raw;
        Tick(raws);
        ASSERT_EQ(calls.size(), 7u);
        EXPECT_EQ(calls[c.reading].caption, c.caption);
        // Ties the returned number to the caption, where it follows the opening bracket.
        EXPECT_NE(calls[c.reading].caption.find("[" + std::to_string(values[c.reading])),
                  std::string::npos);
    }
}

}  // namespace
}  // namespace tarvo::settings
