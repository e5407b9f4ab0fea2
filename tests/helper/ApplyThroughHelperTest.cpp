// SPDX-License-Identifier: GPL-3.0-or-later
// A command through a helper that dies: what it calls applied is on the board.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ChipWatch.h"
#include "ThreadLauncher.h"
#include "helper/HelperSession.h"
#include "hw/BoardPorts.h"
#include "hw/CmosImage.h"
#include "hw/PortIo.h"
#include "hw/remote/RemoteBackend.h"
#include "settings/CpuClock.h"
#include "settings/NamedSettings.h"

namespace tarvo::helper {
namespace {

// The simulated board until `limit` accesses have reached it; nothing after that.
class CutBoard : public hw::PortBackend {
public:
    CutBoard(sim::SimBoard& board, std::size_t limit) : board_(board), limit_(limit) {}

    hw::EnableResult Enable() override { return board_.Enable(); }
    std::uint8_t InByte(std::uint16_t port) override { return Pass() ? board_.InByte(port) : 0xFF; }
    std::uint16_t InWord(std::uint16_t port) override {
        return Pass() ? board_.InWord(port) : 0xFFFF;
    }
    void OutByte(std::uint16_t port, std::uint8_t value) override {
        if (Pass()) {
            board_.OutByte(port, value);
        }
    }
    void OutWord(std::uint16_t port, std::uint16_t value) override {
        if (Pass()) {
            board_.OutWord(port, value);
        }
    }
    bool Cut() const { return count_ > limit_; }
    std::size_t Count() const { return count_; }

private:
    bool Pass() { return ++count_ <= limit_; }

    sim::SimBoard& board_;
    std::size_t limit_;
    std::size_t count_ = 0;
};

// The helper session, killed as soon as an access beyond the limit arrives: what it had taken in
// after that never reaches the board and no reply of that batch goes out.
test::ThreadLauncher::Body DyingHelper(CutBoard& board) {
    return [&board](int fd) {
        HelperSession session(board);
        std::uint8_t buffer[4096];
        std::vector<std::uint8_t> out;
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                return test::Exited(0);
            }
            out.clear();
            session.Feed(buffer, static_cast<std::size_t>(n), out);
            if (board.Cut()) {
                return SIGKILL;
            }
            if (write(fd, out.data(), out.size()) < 0) {
                return test::Exited(1);
            }
        }
    };
}

const std::vector<std::string> kCommand = {"fan=low", "cpu-voltage=1350", "cpu-clock=240",
                                           "logo=disabled"};

// Whether each setting of the command, or the part of it that a line names, is on the board.
const std::map<std::string, std::function<bool(const sim::BoardState&)>> kOnBoard = {
    {"fan=low",
     [](const sim::BoardState& s) { return s.monitor.banks[0][hw::kHwmFanOutput] == 0; }},
    {"cpu-voltage=1350",
     [](const sim::BoardState& s) {
         return s.superIo.devices[hw::kLdnCpuVoltage][hw::kSioF1 - 0x30] == 0x07;
     }},
    {"cpu-clock=240",
     [](const sim::BoardState& s) {
         return s.clockWord == settings::FindPllSetting(240) &&
                s.cmos[hw::cmos::kCpuClockLow.address] == 240 % 256;
     }},
    {"cpu-clock=240 (the clock)",
     [](const sim::BoardState& s) { return s.clockWord == settings::FindPllSetting(240); }},
    {"logo=disabled",
     [](const sim::BoardState& s) {
         return (s.cmos[hw::cmos::kLogo.address] & 0x40) == 0 &&
                hw::CmosSum(s.cmos, hw::cmos::kChecksum2First, hw::cmos::kChecksum2Last) ==
                    (s.cmos[hw::cmos::kChecksum2High] << 8 | s.cmos[hw::cmos::kChecksum2Low]);
     }},
};

struct CutRun {
    settings::ApplyOutcome outcome;
    sim::BoardState state;
    std::size_t accesses;
};

CutRun ApplyWithHelperDyingAfter(std::size_t limit) {
    sim::SimBoard board(sim::FactoryState(), test::QuietBoardConfig(), nullptr);
    CutBoard cut(board, limit);
    settings::ApplyOutcome outcome;
    {
        hw::remote::RemoteBackend remote(std::make_unique<test::ThreadLauncher>(DyingHelper(cut)));
        hw::PortIo io(remote);
        EXPECT_TRUE(io.EnablePortAccess().ok);
        outcome = settings::ApplySettingChanges(io, settings::ParseSettings(kCommand).changes);
    }
    return {outcome, board.State(), cut.Count()};
}

// Killed anywhere, the command calls applied only what the board has, and names the rest.
TEST(ApplyThroughHelper, AppliedOnlyWhatReachedTheBoard) {
    const CutRun whole = ApplyWithHelperDyingAfter(1000000);
    ASSERT_EQ(whole.outcome.fault, "");
    ASSERT_EQ(whole.outcome.applied, kCommand);
    for (const std::string& text : kCommand) {
        EXPECT_TRUE(kOnBoard.at(text)(whole.state)) << text;
    }
    int partly = 0;
    for (std::size_t limit = 0; limit < whole.accesses; limit += 1 + whole.accesses / 60) {
        const CutRun run = ApplyWithHelperDyingAfter(limit);
        EXPECT_NE(run.outcome.fault, "") << "limit " << limit;
        for (const std::string& text : run.outcome.applied) {
            ASSERT_TRUE(kOnBoard.count(text)) << text << " (limit " << limit << ")";
            EXPECT_TRUE(kOnBoard.at(text)(run.state)) << text << " (limit " << limit << ")";
        }
        EXPECT_GE(run.outcome.applied.size() + run.outcome.notApplied.size(), kCommand.size())
            << "limit " << limit;
        partly += run.outcome.applied.empty() ? 0 : 1;
    }
    EXPECT_GT(partly, 0);  // some runs were cut after a setting had arrived
}

}  // namespace
}  // namespace tarvo::helper
