// SPDX-License-Identifier: GPL-3.0-or-later
// The board service's core on the simulated board: what reaches the chips (the trace) and what
// the chips then hold (the saved state), for each call a client can make.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "res/Ids.h"
#include "service/BoardCore.h"
#include "settings/Readout.h"
#include "settings/VoltageFan.h"
#include "sim/StateFile.h"
#include "tests/sim/SimTestSupport.h"

namespace tarvo::service::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// The CMOS ports, spelled here on their own.
constexpr char kIndex0[] = "0x0070";
constexpr char kData0[] = "0x0071";

std::string Line(const char* op, const char* port, unsigned value) {
    char text[64];
    std::snprintf(text, sizeof text, "%s %s 0x%02x", op, port, value);
    return text;
}

class Core : public sim::test::SimBoardTest {
protected:
    BoardCore& StartCore(bool denied = false) {
        sim::SimBoardConfig config = Config();
        config.tracePath = TracePath();
        config.accessDenied = denied;
        Open(std::move(config));
        core = std::make_unique<BoardCore>(
            *board, [this] { return board->Save(); }, [this] { return clock; });
        core->Start();
        NewTrace();
        return *core;
    }

    // What the board keeps, as the next program would find it.
    hw::CmosImage SavedCmos() {
        EXPECT_TRUE(board->Save());
        const sim::ParsedState parsed = sim::LoadStateFile(StatePath());
        EXPECT_EQ(parsed.error, "");
        return parsed.state ? parsed.state->cmos : hw::CmosImage{};
    }

    std::int64_t clock = 1'700'000'000;
    std::unique_ptr<BoardCore> core;
};

// The 16-bit sums the firmware keeps, computed here without the program's checksum code.
bool ChecksumsHold(const hw::CmosImage& cmos) {
    auto sum = [&](int first, int last) -> int {
        int s = 0;
        for (int a = first; a <= last; ++a) {
            s += cmos[a];
        }
        return s & 0xFFFF;
    };
    return sum(0x10, 0x2D) == (cmos[0x2E] << 8 | cmos[0x2F]) &&
           sum(0x46, 0x7A) == (cmos[0x7B] << 8 | cmos[0x7C]);
}

// What `sequence` sends, in the trace's spelling, to a recorder whose reads answer as in `trace`.
std::vector<std::string> Recorded(const std::function<void(hw::PortIo&)>& sequence,
                                  const std::vector<std::string>& trace = {}) {
    return sim::test::Replay(trace, sequence);
}

// Ops and ports only: the values a read returned differ between the board and a recorder.
std::vector<std::string> Shape(const std::vector<std::string>& lines) {
    std::vector<std::string> shape;
    for (const std::string& line : lines) {
        shape.push_back(line.starts_with("in") ? line.substr(0, line.rfind(' ')) : line);
    }
    return shape;
}

TEST_F(Core, StartLoadsTheWholeImageOnceAndSettingsNeedNoAccess) {
    sim::SimBoardConfig config = Config();
    config.tracePath = TracePath();
    Open(std::move(config));
    BoardCore fresh(*board);
    EXPECT_TRUE(fresh.Start().granted);
    EXPECT_THAT(NewTrace(), SizeIs(512));
    const std::vector<settings::BiosStatusRow> rows = fresh.Settings();
    ASSERT_THAT(rows, SizeIs(6));
    EXPECT_EQ(rows[0].key, "logo");
    EXPECT_EQ(std::get<std::string>(rows[0].value), "enabled");
    EXPECT_EQ(std::get<int>(rows[4].value), 425);
    EXPECT_THAT(NewTrace(), IsEmpty());
}

TEST_F(Core, ReadingsAreOneTickOfTodaysAccessesAndNoneWhileWatched) {
    StartCore();
    const std::vector<std::string> tick =
        Shape(Recorded([](hw::PortIo& io) { settings::ReadMonitor(io); }));
    ASSERT_THAT(tick, SizeIs(25));
    ASSERT_TRUE(core->Readings().has_value());
    EXPECT_EQ(Shape(NewTrace()), tick);

    ASSERT_EQ(core->Watch(":1.7"), BoardCore::WatchResult::kAdded);
    EXPECT_EQ(core->Watch(":1.7"), BoardCore::WatchResult::kAlready);
    core->Tick();
    EXPECT_EQ(Shape(NewTrace()), tick);
    // However many ask between two ticks, the chip sees nothing more.
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(core->Readings().has_value());
    }
    EXPECT_THAT(NewTrace(), IsEmpty());
    EXPECT_TRUE(core->Unwatch(":1.7"));
    EXPECT_FALSE(core->Watched());
    // Unwatched, the tick of this second still serves; a second later, one readout.
    core->Readings();
    EXPECT_THAT(NewTrace(), IsEmpty());
    ++clock;
    core->Readings();
    EXPECT_EQ(Shape(NewTrace()), tick);
}

TEST_F(Core, WatchersAreBounded) {
    StartCore();
    for (std::size_t i = 0; i < kMaxWatchers; ++i) {
        ASSERT_EQ(core->Watch(":1." + std::to_string(i)), BoardCore::WatchResult::kAdded);
    }
    EXPECT_EQ(core->Watch(":2.0"), BoardCore::WatchResult::kFull);
    EXPECT_EQ(core->WatcherCount(), kMaxWatchers);
    EXPECT_TRUE(core->Unwatch(":1.0"));
    EXPECT_EQ(core->Watch(":2.0"), BoardCore::WatchResult::kAdded);
}

TEST_F(Core, LiveSettingsSendTheWindowsSequenceAndNoCmos) {
    StartCore();
    const SetResult r = core->Set({"fan=low", "cpu-voltage=1400"});
    EXPECT_THAT(r.errors, IsEmpty());
    EXPECT_THAT(r.outcome.applied, ElementsAre("fan=low", "cpu-voltage=1400"));
    EXPECT_FALSE(r.outcome.restartNeeded);
    const std::vector<std::string> trace = NewTrace();
    const std::vector<std::string> window = Recorded(
        [](hw::PortIo& io) {
            settings::RunVoltageFanCommand(res::ID_FAN_LOW, io);
            settings::RunVoltageFanCommand(res::ID_CPU_VOLTAGE_1400, io);
        },
        trace);
    EXPECT_EQ(trace, window);
}

// Only the option's byte and the checksum bytes that change are written, from the service's own
// image (no load), then read back; the chip keeps the change with checksums that hold.
TEST_F(Core, BiosChangeWritesOnlyChangedBytesAndReadsThemBack) {
    StartCore();
    const hw::CmosImage before = SavedCmos();
    ASSERT_NE(before[0x59] & 0x40, 0);  // the logo is on in the factory state
    const SetResult r = core->Set({"logo=disabled"});
    EXPECT_THAT(r.outcome.applied, ElementsAre("logo=disabled"));
    EXPECT_TRUE(r.outcome.restartNeeded);
    EXPECT_EQ(r.outcome.fault, "");
    const hw::CmosImage after = SavedCmos();
    EXPECT_EQ(after[0x59], before[0x59] & ~0x40);
    EXPECT_TRUE(ChecksumsHold(after));

    std::vector<std::string> expected;
    std::vector<int> changed;
    for (int a : {0x59, 0x7B, 0x7C}) {
        if (after[a] != before[a]) {
            changed.push_back(a);
            expected.push_back(Line("outb", kIndex0, a));
            expected.push_back(Line("outb", kData0, after[a]));
        }
    }
    ASSERT_THAT(changed, SizeIs(::testing::Ge(2u)));
    for (int a : changed) {
        expected.push_back(Line("outb", kIndex0, a));
        expected.push_back(Line("inb", kData0, after[a]));
    }
    EXPECT_EQ(NewTrace(), expected);
    for (std::size_t a = 0x10; a < 256; ++a) {
        if (a != 0x59 && a != 0x7B && a != 0x7C) {
            EXPECT_EQ(after[a], before[a]) << a;
        }
    }
}

// Two clients' changes to different options, one after the other against the one image: both
// stay, whatever order, and the checksums hold after each.
TEST_F(Core, ChangesOfDifferentOptionsAllLand) {
    StartCore();
    const char* rounds[][2] = {{"logo=disabled", "lan=disabled"},
                               {"hdd-card=disabled", "memory-clock=ddr667"},
                               {"vga-clock=550", "logo=enabled"},
                               {"lan=enabled", "cpu-clock=387"}};
    for (const auto& round : rounds) {
        for (const char* change : round) {
            SCOPED_TRACE(change);
            EXPECT_THAT(core->Set({change}).outcome.applied, SizeIs(1));
            EXPECT_TRUE(ChecksumsHold(SavedCmos()));
        }
    }
    const std::vector<settings::BiosStatusRow> rows = core->Settings();
    EXPECT_EQ(std::get<std::string>(rows[0].value), "enabled");
    EXPECT_EQ(std::get<std::string>(rows[1].value), "ddr667");
    EXPECT_EQ(std::get<std::string>(rows[2].value), "enabled");
    EXPECT_EQ(std::get<std::string>(rows[3].value), "disabled");
    EXPECT_EQ(std::get<int>(rows[4].value), 550);
    EXPECT_EQ(std::get<int>(rows[5].value), 387);
    // The service's image is the chip's.
    NewTrace();
    const std::optional<hw::CmosImage> chip = core->ReadCmos();
    ASSERT_TRUE(chip.has_value());
    EXPECT_EQ(settings::BiosStatus(*chip)[5].text, "387");
}

TEST_F(Core, RefusedArgumentsReachNoChip) {
    StartCore();
    const std::vector<std::vector<std::string>> refused = {
        {"fan=medium"},
        {"speed=low"},
        {"fan=low", "fan=high"},
        {"vga-clock=0240"},
        {"cpu-clock=1000"},
        {"logo=enabled", "lan=maybe"},
        {"fan"},
        {"=low"},
        {"memory-clock=ddr400=1"},
        {"cpu-voltage=1400\n"},
        {"vga-clock=199"},
    };
    for (const std::vector<std::string>& args : refused) {
        SCOPED_TRACE(args.front());
        const SetResult r = core->Set(args);
        EXPECT_THAT(r.errors, ::testing::Not(IsEmpty()));
        EXPECT_THAT(r.outcome.applied, IsEmpty());
        EXPECT_THAT(NewTrace(), IsEmpty());
    }
}

TEST_F(Core, WithoutAccessNothingIsTouchedAndTicksAreGaps) {
    StartCore(true);
    EXPECT_FALSE(core->Access().granted);
    EXPECT_EQ(core->Access().reason, "simulated refusal");
    const SetResult r = core->Set({"fan=low", "logo=disabled"});
    EXPECT_THAT(r.outcome.applied, IsEmpty());
    EXPECT_THAT(r.outcome.notApplied, ElementsAre("fan=low", "logo=disabled"));
    EXPECT_EQ(r.outcome.fault, "simulated refusal");
    EXPECT_FALSE(core->Readings().has_value());
    EXPECT_TRUE(core->Tick().gap);
    EXPECT_FALSE(core->ReadCmos().has_value());
    EXPECT_FALSE(core->VerifyCmos().has_value());
    EXPECT_THAT(NewTrace(), IsEmpty());
}

TEST_F(Core, HistoryKeepsTicksFromATime) {
    StartCore();
    for (int i = 0; i < 5; ++i) {
        core->Tick();
        ++clock;
    }
    const std::int64_t start = clock - 5;
    EXPECT_THAT(core->History(start), SizeIs(5));
    const std::vector<settings::HistorySample> recent = core->History(start + 3);
    ASSERT_THAT(recent, SizeIs(2));
    EXPECT_EQ(recent[0].time, start + 3);
    EXPECT_FALSE(recent[0].gap);
    EXPECT_GT(recent[0].values[1], 0);  // the fan turns
    EXPECT_THAT(core->History(clock), IsEmpty());
}

// A chip that does not keep what was written: the change is not reported applied, and the
// service's image follows the chip again.
class Forgetful final : public hw::PortBackend {
public:
    explicit Forgetful(hw::PortBackend& to) : to_(to) {}
    hw::EnableResult Enable() override { return to_.Enable(); }
    std::uint8_t InByte(std::uint16_t port) override { return to_.InByte(port); }
    std::uint16_t InWord(std::uint16_t port) override { return to_.InWord(port); }
    void OutByte(std::uint16_t port, std::uint8_t value) override {
        if (forget && port == 0x71 && lastIndex_ == 0x59) {
            return;
        }
        if (port == 0x70) {
            lastIndex_ = value;
        }
        to_.OutByte(port, value);
    }
    void OutWord(std::uint16_t port, std::uint16_t value) override { to_.OutWord(port, value); }
    bool forget = false;

private:
    hw::PortBackend& to_;
    std::uint8_t lastIndex_ = 0;
};

TEST_F(Core, AWriteTheChipDidNotKeepIsNotApplied) {
    StartCore();
    Forgetful forgetful(*board);
    BoardCore over(forgetful);
    ASSERT_TRUE(over.Start().granted);
    forgetful.forget = true;
    const SetResult r = over.Set({"fan=low", "logo=disabled"});
    EXPECT_THAT(r.outcome.applied, ElementsAre("fan=low"));
    EXPECT_THAT(r.outcome.notApplied, ElementsAre("logo=disabled"));
    EXPECT_FALSE(r.outcome.restartNeeded);
    EXPECT_NE(r.outcome.fault, "");
    EXPECT_EQ(std::get<std::string>(over.Settings()[0].value), "enabled");
}

}  // namespace
}  // namespace tarvo::service::test
