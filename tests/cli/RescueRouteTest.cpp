// SPDX-License-Identifier: GPL-3.0-or-later
// The rescue route (root without the board service): the command runs on the board in tarvoctl's
// own process through the service's core. The simulated board stands in for the real one: what
// reaches its chips must be what tarvod's core sends for the same call, the output what the same
// command prints on any other route, and a fan left taken by a killed service is handed back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include "TarvoctlFixture.h"
#include "service/BoardCore.h"
#include "service/fan/FanRecord.h"
#include "sim/SimBoard.h"

namespace tarvo::cli::test {
namespace {

using sim::test::Lines;
using sim::test::ReadFile;

class RescueRoute : public Tarvoctl {
protected:
    // The board's trace from a fresh factory board, `run` having done its work on it.
    std::vector<std::string> TraceFromFactory(const std::function<void()>& run) {
        ::unlink(StatePath().c_str());
        ::unlink(TracePath().c_str());
        run();
        return Lines(ReadFile(TracePath()));
    }

    // The fan's two registers as the simulated chip holds them now.
    std::pair<std::uint8_t, std::uint8_t> FanRegisters() {
        Open();
        const sim::MonitorState m = board->State().monitor;
        board.reset();
        return {m.banks[0][0x03], m.banks[0][0x04]};
    }
};

// A change goes through the core's Set: the same accesses as tarvod sends (only the CMOS bytes
// that change, each read back), the same lines as the service's answer gives.
TEST_F(RescueRoute, AChangeIsTheServicesOwn) {
    const std::vector<std::string> keyValues = {"logo=disabled", "cpu-clock=280", "fan=low",
                                                "vga-clock=550"};
    rescue = true;
    Result r;
    const std::vector<std::string> rescued = TraceFromFactory([&] {
        std::vector<std::string> args = {"set"};
        args.insert(args.end(), keyValues.begin(), keyValues.end());
        r = Run(args);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "applied logo=disabled\napplied cpu-clock=280\napplied fan=low\n"
              "applied vga-clock=550\nrestart needed\n");
    EXPECT_EQ(r.err, "");

    const std::vector<std::string> served = TraceFromFactory([&] {
        sim::SimBoardConfig config = Config();
        config.tracePath = TracePath();
        Open(std::move(config));
        service::BoardCore core(*board);
        ASSERT_TRUE(core.Start().granted);
        const service::SetResult set = core.Set(keyValues);
        EXPECT_EQ(set.outcome.notApplied, std::vector<std::string>{});
        board.reset();
    });
    ASSERT_GT(rescued.size(), 512U) << "the image read at start, then the changes";
    EXPECT_EQ(rescued, served);
    // Not the command line's own route, which writes and reads back nothing of the kind.
    const std::vector<std::string> here = TraceFromFactory([&] {
        rescue = false;
        std::vector<std::string> args = {"--sim", "set"};
        args.insert(args.end(), keyValues.begin(), keyValues.end());
        EXPECT_EQ(Run(args).out, r.out);
    });
    EXPECT_NE(rescued, here);
}

// What a reading command prints does not depend on the route.
TEST_F(RescueRoute, AReadingCommandPrintsWhatEveryRoutePrints) {
    PrepareBoard([](hw::PortIo& io) { sim::test::SetFanOutput(io, 0x80); });
    const std::vector<std::vector<std::string>> commands = {
        {"status"},
        {"status", "--json"},
        {"status", "--format", "prometheus"},
        {"cmos", "verify"},
        {"cmos", "dump"},
        {"cmos", "dump", "--json"},
        {"monitor", "--count", "2", "--interval", "0.1", "--format", "csv"},
    };
    for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        rescue = false;
        std::vector<std::string> simulated = {"--sim"};
        simulated.insert(simulated.end(), args.begin(), args.end());
        const Result here = Run(simulated);
        rescue = true;
        const Result rescued = Run(args);
        EXPECT_EQ(rescued.status, here.status);
        EXPECT_EQ(rescued.err, here.err);
        if (args[0] == "monitor") {
            // Each line starts with its time.
            ASSERT_EQ(Lines(rescued.out).size(), Lines(here.out).size());
            EXPECT_EQ(Lines(rescued.out)[0], Lines(here.out)[0]);
        } else {
            EXPECT_EQ(rescued.out, here.out);
        }
    }
}

// A service killed while fan control held the fan leaves its record: the rescue route's first
// command hands the fan back as the service's next start would.
TEST_F(RescueRoute, AFanLeftTakenByAKilledServiceIsHandedBack) {
    const std::pair<std::uint8_t, std::uint8_t> found = FanRegisters();
    Open();
    {
        service::fan::FanLoopOptions fan;
        fan.recordPath = FanRecordPath();
        service::BoardCore core(*board, {}, {}, fan);
        ASSERT_TRUE(core.Start().granted);
        ASSERT_EQ(
            core.SetFanCurve(R"({"points": [[40, "low"], [60, "full"]], "critical": 80})").error,
            "");
    }  // as SIGKILL leaves it: no hand-back
    board->Save();
    board.reset();
    ASSERT_NE(FanRegisters(), found);
    ASSERT_EQ(service::fan::ReadFanRecord(FanRecordPath()).result,
              service::fan::RecordRead::Result::kRead);

    rescue = true;
    const Result r = Run({"cmos", "verify"});
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.err, ::testing::HasSubstr("did not hand the fan back"));
    EXPECT_EQ(FanRegisters(), found);
    EXPECT_EQ(service::fan::ReadFanRecord(FanRecordPath()).result,
              service::fan::RecordRead::Result::kNone);
}

// A refusal of the board, and no route at all: one line, nothing reaches a chip.
TEST_F(RescueRoute, ARefusalIsSaidAndTouchesNothing) {
    struct Case {
        const char* name;
        bool rescued;
        std::string err;
    };
    const Case cases[] = {
        {"the board refuses", true, "tarvoctl: port access refused: simulated refusal\n"},
        {"not root, no service", false, "tarvoctl: no system bus (a test); only root\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rescue = c.rescued;
        denied = true;
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"set", "fan=low"}, {"status"}, {"cmos", "dump"}}) {
            const Result r = Run(args);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, c.err);
        }
        EXPECT_EQ(NewTrace(), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace tarvo::cli::test
