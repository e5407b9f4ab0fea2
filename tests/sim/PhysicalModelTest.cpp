// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>
#include <functional>
#include <set>

#include "SimTestSupport.h"
#include "hw/BoardPorts.h"
#include "hw/ClockWord.h"
#include "sim/PhysicalModel.h"

namespace tarvo::sim::test {
namespace {

using namespace tarvo::hw;
using namespace std::chrono_literals;

// Raw readings of bank 0 after a command, in the order CPU, +12 V, memory, chipset, fan count.
struct ReadingCase {
    // Shown through SCOPED_TRACE, so a failed reading names its row.
    const char* name;
    std::function<void(PortIo&)> command;
    std::uint8_t cpu, plus12, memory, chipset, fan;
};

using ReadingsTest = SimBoardTest;

// Every row lists all five readings, so a control that leaked into another reading would fail too.
// The CPU rows fit 8 mV a count: 1200 / 8 = 150, and 1550 / 8 = 193.75 shows as 194. The fan count
// runs the other way from the output: 0xE0 gives 56 and 0x00 gives 188.
TEST_F(ReadingsTest, ReadingsFollowTheControls) {
    const ReadingCase cases[] = {
        {"factory", [](PortIo&) {}, 169, 228, 113, 150, 51},
        {"CPU 1550mv", [](PortIo& io) { SetCpuVoltageCode(io, 0x00); }, 194, 228, 113, 150, 51},
        {"CPU 1200mv", [](PortIo& io) { SetCpuVoltageCode(io, 0x0D); }, 150, 228, 113, 150, 51},
        {"CPU code then default",
         [](PortIo& io) {
             // The code comes first so that the default has something to undo: without it the
             // reading would stay at 194 instead of returning to 169.
             SetCpuVoltageCode(io, 0x00);
             SetCpuVoltageDefault(io);
         },
         169, 228, 113, 150, 51},
        {"memory +140mv", [](PortIo& io) { SetMemoryVoltageCode(io, 0x00); }, 169, 228, 121, 150,
         51},
        {"memory +20mv", [](PortIo& io) { SetMemoryVoltageCode(io, 0x42); }, 169, 228, 114, 150,
         51},
        {"memory +80mv", [](PortIo& io) { SetMemoryVoltageCode(io, 0x03); }, 169, 228, 118, 150,
         51},
        {"memory +140mv then default",
         [](PortIo& io) {
             // Same idea as for the CPU: a default without effect would leave 121, not 113.
             SetMemoryVoltageCode(io, 0x00);
             SetMemoryVoltageDefault(io);
         },
         169, 228, 113, 150, 51},
        {"memory code without activation",
         [](PortIo& io) {
             // Repeats the F0 and F1 writes of SetMemoryVoltageCode(io, 0x00) but leaves
             // kSioActivate alone, so the reading must stay at 113 and not rise to 121.
             io.EnterSuperIoConfig();
             io.SelectLogicalDevice(kLdnMemoryVoltage);
             io.WriteSuperIoRegister(kSioF0, 0x00);
             io.WriteSuperIoRegister(kSioF1, 0x00);
         },
         169, 228, 113, 150, 51},
        {"chipset +60mv", [](PortIo& io) { SetChipsetVoltageCode(io, 0x03); }, 169, 228, 113, 158,
         51},
        {"chipset +20mv", [](PortIo& io) { SetChipsetVoltageCode(io, 0x01); }, 169, 228, 113, 153,
         51},
        {"chipset code without activation",
         [](PortIo& io) {
             // The code 0x03 gives 158 once the device is activated; here kSioActivate is not
             // written, so 150 must remain.
             io.EnterSuperIoConfig();
             io.SelectLogicalDevice(kLdnChipsetVoltage);
             io.WriteSuperIoRegister(kSioF1, 0x03);
         },
         169, 228, 113, 150, 51},
        {"High Speed", [](PortIo& io) { SetFanOutput(io, 0xE0); }, 169, 228, 113, 150, 56},
        {"Middle Speed", [](PortIo& io) { SetFanOutput(io, 0x80); }, 169, 228, 113, 150, 80},
        {"Low Speed", [](PortIo& io) { SetFanOutput(io, 0x00); }, 169, 228, 113, 150, 188},
        {"output 0 in automatic mode",
         [](PortIo& io) {
             // The order matters: SetFanOutput clears the mode bits, and the next line sets bit 4
             // again. The stored output 0 then no longer counts, and the fan reads 51 instead of
             // 188.
             SetFanOutput(io, 0x00);
             io.ModifyMonitorRegister(kHwmFanControl, 0xFF, 0x10);
         },
         169, 228, 113, 150, 51},
    };
    // A board with a state file saves when it goes, and the next row would load what the last one
    // changed. Without a path each row starts from the factory state.
    SimBoardConfig stateless = Config();
    stateless.statePath.clear();
    for (const ReadingCase& c : cases) {
        SCOPED_TRACE(c.name);
        OpenEnabled(stateless);
        c.command(*io);
        EXPECT_EQ(Monitor(kHwmBank0, kHwmCpuVoltage), c.cpu);
        EXPECT_EQ(Monitor(kHwmBank0, kHwm12V), c.plus12);
        EXPECT_EQ(Monitor(kHwmBank0, kHwmMemVoltage), c.memory);
        EXPECT_EQ(Monitor(kHwmBank0, kHwmChipsetVoltage), c.chipset);
        EXPECT_EQ(Monitor(kHwmBank0, kHwmFanCount), c.fan);
    }
}

using ThermalTest = SimBoardTest;

// Keeps two responses apart: the fan count follows the output register at once, while the
// temperature moves only as model seconds pass.
TEST_F(ThermalTest, LowSpeedSlowsTheFanAndWarmsTheCpuOverTheFollowingSeconds) {
    OpenEnabled();
    const int before = Temperature();
    EXPECT_EQ(before, 41);
    SetFanOutput(*io, 0x00);
    EXPECT_EQ(Monitor(kHwmBank0, kHwmFanCount), 188) << "the fan slows at once";
    EXPECT_EQ(Temperature(), before) << "the temperature needs time";

    Advance(1s);
    const int afterOneSecond = Temperature();
    EXPECT_GE(afterOneSecond, before);
    // A model that jumped straight to its final value, at least 50 here, would break this bound.
    EXPECT_LE(afterOneSecond, before + 2) << "a little every second";

    int hottest = afterOneSecond;
    // Starts at 2 because one second has already passed; the loop ends 60 seconds after the fan
    // was slowed.
    for (int s = 2; s <= 60; ++s) {
        Advance(1s);
        const int t = Temperature();
        // Compared with the hottest reading so far, not the previous one, so a slow decline cannot
        // slip through in steps of one degree.
        EXPECT_GE(t, hottest - 1) << "second " << s;
        hottest = std::max(hottest, t);
    }
    // With 41 at the start, the settled reading has to lie between 50 and 53.
    EXPECT_GE(Temperature(), before + 9);
    EXPECT_LE(Temperature(), 53);

    // 0xFF is also the factory output, so the CPU returns to its starting conditions and may end
    // at 42 at most.
    SetFanOutput(*io, 0xFF);
    Advance(60s);
    EXPECT_LE(Temperature(), before + 1) << "full speed cools it down again";
}

TEST_F(ThermalTest, HigherClockAndVoltageRaiseTheTemperature) {
    struct Case {
        const char* name;
        std::uint16_t clockWord;
        std::uint8_t cpuCode;  // 0xFF: board default
    };
    // The checks below use these rows by index, 0 to 3, so the order must not change.
    const Case cases[] = {
        {"default", 0x381B, 0xFF},
        {"300 MHz", 0x3E14, 0xFF},
        {"1550mv", 0x381B, 0x00},
        {"300 MHz and 1550mv", 0x3E14, 0x00},
    };
    SimBoardConfig stateless = Config();
    stateless.statePath.clear();
    std::vector<int> settled;
    for (const Case& c : cases) {
        OpenEnabled(stateless);
        io->WriteClockRegister(c.clockWord);
        if (c.cpuCode != 0xFF) {
            SetCpuVoltageCode(*io, c.cpuCode);
        }
        // One jump of 120 seconds is enough: the read that follows makes the model catch up on the
        // whole time.
        Advance(120s);
        settled.push_back(Temperature());
        SCOPED_TRACE(c.name);
    }
    // The readings are whole degrees, so clock or voltage alone must add at least 3, and both
    // together at least 4 more than either alone.
    EXPECT_GT(settled[1], settled[0] + 2);
    EXPECT_GT(settled[2], settled[0] + 2);
    EXPECT_GT(settled[3], settled[1] + 3);
    EXPECT_GT(settled[3], settled[2] + 3);
    EXPECT_LE(settled[3], 125);
}

// Combines an extreme clock, the highest CPU voltage of these tests and the slowest fan. The lower
// bound of 100 shows that the heat does arrive and is limited, not ignored.
TEST_F(ThermalTest, AnAbsurdClockStaysWithinWhatTheSensorShows) {
    OpenEnabled();
    io->WriteClockRegister(ComposeClockWord(127, 1));
    SetCpuVoltageCode(*io, 0x00);
    SetFanOutput(*io, 0x00);
    Advance(600s);
    EXPECT_LE(Temperature(), 126);
    EXPECT_GE(Temperature(), 100);
}

TEST_F(ThermalTest, NoiseIsSmallAndRepeatable) {
    // The fixture's clock is not set back between runs, so the second run starts 120 seconds
    // later. Equal results therefore show that the noise depends on the board's state and not on
    // the absolute time.
    auto run = [this] {
        SimBoardConfig stateless = Config();
        stateless.statePath.clear();
        OpenEnabled(stateless);
        std::vector<ThermalState> states;
        for (int s = 0; s < 120; ++s) {
            Advance(1s);
            // Called for its port access, not its value: the model steps only when the board is
            // accessed.
            Temperature();
            states.push_back(board->State().thermal);
        }
        return states;
    };
    const std::vector<ThermalState> first = run();
    EXPECT_EQ(run(), first);

    std::set<double> noises;
    for (const ThermalState& t : first) {
        EXPECT_LE(std::abs(t.noise), kNoiseCelsius);
        // The noise is held apart from the temperature proper, so it must not build up in it.
        EXPECT_NEAR(t.celsius, first.front().celsius, 1e-9) << "at rest the CPU stays put";
        noises.insert(t.noise);
    }
    // 120 samples with more than 100 different values rule out a constant or a short cycle.
    EXPECT_GT(noises.size(), 100u);
}

TEST_F(ThermalTest, ModelTimeAdvancesInWholeSecondsWhenTheBoardIsAccessed) {
    OpenEnabled();
    SetFanOutput(*io, 0x00);
    const ThermalState start = board->State().thermal;
    Advance(999ms);
    Temperature();
    // 999 ms is not yet a whole second, so even an access changes nothing.
    EXPECT_EQ(board->State().thermal, start);
    Advance(1ms);
    EXPECT_EQ(board->State().thermal, start) << "nothing happens without an access";
    Temperature();
    const ThermalState oneSecond = board->State().thermal;
    EXPECT_GT(oneSecond.celsius, start.celsius);

    // The fraction left over is not lost: 1.5 s and 0.5 s make two more steps, not one.
    Advance(1500ms);
    Temperature();
    Advance(500ms);
    Temperature();
    ThermalState expected = oneSecond;
    // The expected state is stepped with the model's own functions, so this checks the number of
    // steps and not the shape of the curve.
    const double equilibrium = EquilibriumCelsius(CpuClockMhz(0x381B), kDefaultCpuMv, 900);
    StepOneSecond(expected, equilibrium);
    StepOneSecond(expected, equilibrium);
    EXPECT_EQ(board->State().thermal, expected);
}

}  // namespace
}  // namespace tarvo::sim::test
