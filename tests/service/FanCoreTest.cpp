// SPDX-License-Identifier: GPL-3.0-or-later
// Fan control in the board service's core on the simulated board: what reaches the fan's
// registers (read from the simulated chip and its trace) for each way fan control ends, for a
// person's fan command and for a change behind its back; and the closed loop of the board's
// thermal model under a load step, run on the model's own clock for simulated minutes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>

#include "hw/BoardPorts.h"
#include "service/BoardCore.h"
#include "service/fan/FanRecord.h"
#include "tests/sim/SimTestSupport.h"

namespace tarvo::service::test {
namespace {

using fan::FanMode;
using fan::FanRegisters;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The board behind the service with some readings made up: a temperature sensor whose bus is
// undriven or that jumps, a fan that counts nothing. Everything else passes through.
class Tampering : public hw::PortBackend {
public:
    explicit Tampering(hw::PortBackend& inner) : inner_(inner) {}

    std::optional<std::uint8_t> temperature;  // what the temperature register answers
    std::optional<std::uint8_t> fanCount;     // what the fan counter answers
    std::optional<std::uint8_t> fanControl;   // what register 0x04 answers (bits of the chip's)
    std::string fault;                        // set: access lost, writes dropped

    hw::EnableResult Enable() override { return inner_.Enable(); }
    std::uint8_t InByte(std::uint16_t port) override {
        const std::uint8_t value = inner_.InByte(port);
        if (port == hw::kHwmData && bank_ == hw::kHwmBank1 && index_ == hw::kHwmCpuTemperature &&
            temperature) {
            return *temperature;
        }
        if (port == hw::kHwmData && bank_ == hw::kHwmBank0 && index_ == hw::kHwmFanCount &&
            fanCount) {
            return *fanCount;
        }
        if (port == hw::kHwmData && bank_ == hw::kHwmBank0 && index_ == hw::kHwmFanControl &&
            fanControl) {
            return *fanControl;
        }
        return value;
    }
    std::uint16_t InWord(std::uint16_t port) override { return inner_.InWord(port); }
    void OutByte(std::uint16_t port, std::uint8_t value) override {
        if (!fault.empty()) {
            return;
        }
        if (port == hw::kHwmIndex) {
            index_ = value;
        } else if (port == hw::kHwmData && index_ == hw::kHwmBankSelect) {
            bank_ = value;
        }
        inner_.OutByte(port, value);
    }
    void OutWord(std::uint16_t port, std::uint16_t value) override { inner_.OutWord(port, value); }
    std::string Fault() override { return fault.empty() ? inner_.Fault() : fault; }
    bool Confirm() override { return fault.empty() && inner_.Confirm(); }

private:
    hw::PortBackend& inner_;
    std::uint8_t index_ = 0;
    std::uint8_t bank_ = 0;
};

// 40 °C and below: low; 60 °C and above: full.
constexpr char kCurve[] =
    R"({"points": [[40, "low"], [60, "full"]], "hysteresis": 3, "hold_seconds": 10,
        "smoothing": 3, "critical": 80})";

class FanCore : public sim::test::SimBoardTest {
protected:
    std::string RecordPath() const { return dir / "board.json.fan"; }
    // The file stays once made; empty, it holds no record.
    bool HasRecord() const {
        return fan::ReadFanRecord(RecordPath()).result != fan::RecordRead::Result::kNone;
    }

    BoardCore& StartCore() {
        sim::SimBoardConfig config = Config();
        config.tracePath = TracePath();
        Open(std::move(config));
        tamper = std::make_unique<Tampering>(*board);
        NewCore();
        return *core;
    }

    // A core as a new run of the service makes it, on the same board.
    void NewCore() {
        core.reset();
        fan::FanLoopOptions options;
        options.recordPath = RecordPath();
        options.log = [this](const std::string& line) { journal.push_back(line); };
        options.steadySeconds = [this] {
            return std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
        };
        options.wallSeconds = [this] { return clock; };
        core = std::make_unique<BoardCore>(
            *tamper, [this] { return board->Save(); }, [this] { return clock; }, options);
        core->Start();
        NewTrace();
    }

    // What the firmware left: registers 0x03 and 0x04 written as they are, before the service.
    void Firmware(FanRegisters r) {
        hw::PortIo direct(*board);
        direct.SelectMonitorBank(hw::kHwmBank0);
        direct.WriteMonitorRegister(hw::kHwmFanOutput, r.output);
        direct.WriteMonitorRegister(hw::kHwmFanControl, r.control);
        NewTrace();
    }

    // The two registers as the simulated chip holds them.
    FanRegisters Chip() const {
        const sim::MonitorState m = board->State().monitor;
        return {m.banks[0][hw::kHwmFanOutput], m.banks[0][hw::kHwmFanControl]};
    }

    // One second of the model, then the service's tick.
    void Second() {
        Advance(std::chrono::seconds(1));
        ++clock;
        core->Tick();
    }

    double ModelCelsius() const { return board->State().thermal.celsius; }

    std::int64_t clock = 1'700'000'000;
    std::unique_ptr<Tampering> tamper;
    std::unique_ptr<BoardCore> core;
    std::vector<std::string> journal;
};

// Writes of register 0x03 in trace lines: the index write followed by a data write.
int DutyWrites(const std::vector<std::string>& trace) {
    int writes = 0;
    for (std::size_t i = 0; i + 1 < trace.size(); ++i) {
        if (trace[i] == "outb 0x0295 0x03" && trace[i + 1].starts_with("outb 0x0296")) {
            ++writes;
        }
    }
    return writes;
}

// The duty of the last write of register 0x03 in trace lines; nullopt: none.
std::optional<int> LastDutyWrite(const std::vector<std::string>& trace) {
    std::optional<int> duty;
    for (std::size_t i = 0; i + 1 < trace.size(); ++i) {
        if (trace[i] == "outb 0x0295 0x03" && trace[i + 1].starts_with("outb 0x0296 0x")) {
            duty =
                std::stoi(trace[i + 1].substr(std::string("outb 0x0296 0x").size()), nullptr, 16);
        }
    }
    return duty;
}

// What fan control reports against what reached the chip, in each state it can be in: the duty
// is the last one written to register 0x03 (by fan control or a person), whose it is, a failsafe
// only while its full duty is there, no duty while off, and a temperature read this second.
TEST_F(FanCore, TheStateReportsWhatTheChipHolds) {
    using fan::DutyOwner;
    struct Case {
        const char* name;
        std::function<void()> run;
        FanMode mode;
        std::optional<int> duty;  // nullopt: the last write's, whatever the curve chose
        DutyOwner by;
        const char* failsafe;
        int age = 0;  // of the smoothed temperature's newest reading: an undriven one is not in it
    };
    auto hand = [this](const char* speed) {
        return [this, speed] {
            ASSERT_THAT(core->Set({std::string("fan=") + speed}).outcome.applied,
                        testing::SizeIs(1));
            Second();
        };
    };
    // Up to the curve's critical 80 °C no faster than a CPU can (a jump is a failsafe of its own).
    auto critical = [this] {
        for (const int celsius : {60, 70, 80}) {
            tamper->temperature = celsius;
            Second();
        }
    };
    const Case cases[] = {
        {"on", [this] { Second(); }, FanMode::kOn, std::nullopt, DutyOwner::kCurve, ""},
        {"paused by fan=low", hand("low"), FanMode::kPaused, 0x00, DutyOwner::kPerson, ""},
        {"paused by fan=middle", hand("middle"), FanMode::kPaused, 0x80, DutyOwner::kPerson, ""},
        {"paused by fan=high", hand("high"), FanMode::kPaused, 0xE0, DutyOwner::kPerson, ""},
        {"paused by fan=full", hand("full"), FanMode::kPaused, 0xFF, DutyOwner::kPerson, ""},
        {"failsafe in force",
         [this] {
             tamper->temperature = 0xFF;
             Second();
         },
         FanMode::kOn, 0xFF, DutyOwner::kFailsafe, "undriven", 1},
        {"failsafe ended",
         [this] {
             tamper->temperature = 0xFF;
             Second();
             tamper->temperature.reset();
             for (int i = 0; i < 15; ++i) {  // past the hold
                 Second();
             }
         },
         FanMode::kOn, std::nullopt, DutyOwner::kCurve, ""},
        {"the critical failsafe, then fan=low",
         [this, critical] {
             critical();
             ASSERT_EQ(core->FanState().failsafe, "critical");
             ASSERT_THAT(core->Set({"fan=low"}).outcome.applied, testing::SizeIs(1));
         },
         FanMode::kPaused, 0xFF, DutyOwner::kFailsafe, "critical"},
        {"the critical failsafe, fan=low, cooled",
         [this, critical] {
             critical();
             ASSERT_THAT(core->Set({"fan=low"}).outcome.applied, testing::SizeIs(1));
             for (const int celsius : {74, 70}) {  // 75 and below leaves the critical 80
                 tamper->temperature = celsius;
                 Second();
             }
         },
         FanMode::kPaused, 0x00, DutyOwner::kPerson, ""},
        {"off", [this] { core->FanOff("switched off"); }, FanMode::kOff, std::nullopt,
         DutyOwner::kNone, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartCore();
        ASSERT_EQ(core->SetFanCurve(kCurve).error, "");
        for (int i = 0; i < 20; ++i) {
            Second();
        }
        std::vector<std::string> trace = NewTrace();
        c.run();
        for (const std::string& line : NewTrace()) {
            trace.push_back(line);
        }
        const fan::FanState& f = core->FanState();
        EXPECT_EQ(f.mode, c.mode);
        EXPECT_EQ(f.dutyBy, c.by);
        EXPECT_EQ(f.failsafe, c.failsafe);
        if (c.mode == FanMode::kOff) {
            EXPECT_FALSE(f.duty);
            EXPECT_FALSE(f.celsius);
            continue;
        }
        const std::optional<int> written = LastDutyWrite(trace);
        ASSERT_TRUE(written);
        ASSERT_TRUE(f.duty);
        EXPECT_EQ(*f.duty, *written);
        EXPECT_EQ(*f.duty, Chip().output);
        if (c.duty) {
            EXPECT_EQ(*f.duty, *c.duty);
        }
        // Read this second, paused too.
        EXPECT_EQ(f.celsiusTime, clock - c.age);
        ASSERT_TRUE(f.celsius);
    }
}

TEST_F(FanCore, TakingRecordsTheRegistersFirstThenClearsTheChipsMode) {
    StartCore();
    Firmware({0x80, 0x71});
    ASSERT_EQ(core->SetFanCurve(kCurve).error, "");
    EXPECT_EQ(core->FanState().mode, FanMode::kOn);
    const fan::RecordRead record = fan::ReadFanRecord(RecordPath());
    ASSERT_EQ(record.result, fan::RecordRead::Result::kRead) << record.problem;
    EXPECT_EQ(record.registers, (FanRegisters{0x80, 0x71}));
    // The chip's mode bits are cleared, the other bits kept; the duty is the curve's.
    EXPECT_EQ(Chip().control, 0x41);
    ASSERT_TRUE(core->FanState().duty);
    EXPECT_EQ(Chip().output, *core->FanState().duty);
    // A steady duty is not written again: each step reads the two registers, no more.
    NewTrace();
    Second();
    EXPECT_EQ(DutyWrites(NewTrace()), 0);
}

// How fan control ends -> registers 0x03/0x04 on the chip, for a firmware that left the fan to
// the chip's own mode and for one that left it manual (then full duty).
TEST_F(FanCore, EveryEndHandsTheFanBackAsTheRuleSays) {
    enum class End { kOff, kKilledThenNextStart, kKilledThenRestoreMode, kFightThenGiveUp };
    struct Case {
        const char* name;
        End end;
    };
    const Case ends[] = {
        {"switched off", End::kOff},
        {"killed, next start", End::kKilledThenNextStart},
        {"killed, restore mode", End::kKilledThenRestoreMode},
        {"changed behind its back three times", End::kFightThenGiveUp},
    };
    struct Left {
        FanRegisters found;
        FanRegisters after;
    };
    const Left firmwares[] = {
        {{0x80, 0x71}, {0x80, 0x71}},  // the chip's own mode: as found
        {{0x00, 0x41}, {0xFF, 0x41}},  // manual too: full duty
        {{0xE0, 0x52}, {0xE0, 0x52}},  // bit 4 alone is the chip's mode as well
    };
    for (const Left& f : firmwares) {
        for (const Case& c : ends) {
            SCOPED_TRACE(std::string(c.name) + " from 0x04=" + std::to_string(f.found.control));
            StartCore();
            Firmware(f.found);
            ASSERT_EQ(core->SetFanCurve(kCurve).error, "");
            Second();
            switch (c.end) {
                case End::kOff:
                    core->FanOff("switched off");
                    break;
                case End::kKilledThenNextStart:
                    NewCore();  // the last run left its record
                    EXPECT_THAT(journal, Contains(HasSubstr("did not hand the fan back")));
                    break;
                case End::kKilledThenRestoreMode: {
                    core.reset();  // as SIGKILL leaves it: no hand-back
                    EXPECT_TRUE(HasRecord());
                    hw::PortIo direct(*board);
                    fan::FanLoop restore(direct, {RecordPath(), {}, {}, {}, {}});
                    restore.Recover();
                    EXPECT_EQ(Chip(), f.after);
                    NewCore();  // finds nothing left to do
                    break;
                }
                case End::kFightThenGiveUp:
                    for (int i = 0; i < 3; ++i) {
                        hw::PortIo other(*board);
                        other.SelectMonitorBank(hw::kHwmBank0);
                        other.WriteMonitorRegister(hw::kHwmFanControl, 0x71);
                        Second();
                    }
                    EXPECT_EQ(core->FanState().mode, FanMode::kOff);
                    EXPECT_THAT(core->FanState().note, HasSubstr("behind fan control's back"));
                    break;
            }
            EXPECT_EQ(Chip(), f.after);
            EXPECT_FALSE(HasRecord());
            // Nothing more is written once the fan is handed back.
            NewTrace();
            Second();
            EXPECT_EQ(DutyWrites(NewTrace()), 0);
            EXPECT_EQ(Chip(), f.after);
        }
    }
}

TEST_F(FanCore, AHandBackThatDidNotReachTheChipKeepsTheRecord) {
    StartCore();
    Firmware({0x80, 0x71});
    ASSERT_EQ(core->SetFanCurve(kCurve).error, "");
    tamper->fault = "the helper ended";
    core->FanOff("the service stopped");
    EXPECT_EQ(Chip().control & 0x30, 0);
    EXPECT_TRUE(HasRecord());
    EXPECT_THAT(journal, Contains(HasSubstr("the record stays")));
    tamper->fault.clear();
    NewCore();
    EXPECT_EQ(Chip(), (FanRegisters{0x80, 0x71}));
    EXPECT_FALSE(HasRecord());
}

TEST_F(FanCore, ADamagedRecordGivesFullDuty) {
    StartCore();
    Firmware({0x00, 0x41});
    sim::test::WriteFile(RecordPath(), "{\"fan_output\": 300}");
    NewCore();
    EXPECT_EQ(Chip(), (FanRegisters{0xFF, 0x41}));
    EXPECT_FALSE(HasRecord());
    EXPECT_THAT(journal, Contains(HasSubstr("full duty")));
}

TEST_F(FanCore, AFanCommandPausesUntilResumed) {
    StartCore();
    ASSERT_EQ(core->SetFanCurve(kCurve).error, "");
    const std::uint64_t before = core->FanVersion();
    ASSERT_THAT(core->Set({"fan=low"}).outcome.applied, Contains("fan=low"));
    EXPECT_EQ(core->FanState().mode, FanMode::kPaused);
    EXPECT_THAT(core->FanState().note, HasSubstr("fan=low"));
    EXPECT_GT(core->FanVersion(), before);
    NewTrace();
    for (int i = 0; i < 5; ++i) {
        Second();
    }
    // Paused: the fan's registers are not even read.
    for (const std::string& line : NewTrace()) {
        EXPECT_NE(line, "outb 0x0295 0x03");
    }
    EXPECT_EQ(Chip().output, 0x00);
    // Other settings do not pause it.
    EXPECT_TRUE(core->FanResume());
    EXPECT_EQ(core->FanState().mode, FanMode::kOn);
    EXPECT_EQ(Chip().output, *core->FanState().duty);
    core->Set({"cpu-voltage=1400"});
    EXPECT_EQ(core->FanState().mode, FanMode::kOn);
    EXPECT_FALSE(core->FanResume());
}

// While paused by a person's fan speed, every failsafe still acts: full duty on the chip at once
// (the state stays paused), and the person's speed back once the cause has gone. A stall is
// judged on the person's duty, the one the fan was given.
TEST_F(FanCore, FailsafesActWhilePaused) {
    struct Case {
        const char* name;
        const char* speed;
        std::vector<std::function<void(Tampering&)>> cause;  // a second each
        const char* failsafe;
    };
    auto celsius = [](std::uint8_t c) { return [c](Tampering& t) { t.temperature = c; }; };
    const Case cases[] = {
        {"undriven", "low", {celsius(0xFF)}, "undriven"},
        {"jump", "low", {celsius(110)}, "jump"},
        // The curve's critical is 80: reached no faster than a CPU heats.
        {"critical", "low", {celsius(60), celsius(70), celsius(80)}, "critical"},
        {"stall at a person's high speed",
         "high",
         {[](Tampering& t) { t.fanCount = 0; }, [](Tampering& t) { t.fanCount = 0; }},
         "stall"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartCore();
        ASSERT_EQ(core->SetFanCurve(kCurve).error, "");
        for (int i = 0; i < 5; ++i) {
            Second();
        }
        ASSERT_THAT(core->Set({std::string("fan=") + c.speed}).outcome.applied, testing::SizeIs(1));
        const std::uint8_t person = Chip().output;
        Second();
        for (const auto& cause : c.cause) {
            cause(*tamper);
            Second();
        }
        EXPECT_EQ(Chip().output, 0xFF);
        EXPECT_EQ(Chip().control & 0x30, 0);
        EXPECT_EQ(core->FanState().mode, FanMode::kPaused);
        EXPECT_EQ(core->FanState().failsafe, c.failsafe);
        EXPECT_EQ(core->FanState().lastFailsafe, c.failsafe);
        // The cause gone (a critical temperature by its margin, 75 and below): the person's
        // speed again, still paused.
        tamper->temperature.reset();
        tamper->fanCount.reset();
        for (int i = 0; i < 3; ++i) {
            Second();
        }
        EXPECT_EQ(Chip().output, person);
        EXPECT_EQ(core->FanState().mode, FanMode::kPaused);
        EXPECT_EQ(core->FanState().failsafe, "");
        EXPECT_THAT(journal, Contains(HasSubstr("back to the speed set by hand")));
        // Resumed, the curve again.
        EXPECT_TRUE(core->FanResume());
        EXPECT_EQ(Chip().output, *core->FanState().duty);
    }
}

// Reads never drive the board: a flood of them over seconds in which the timer did not tick adds
// nothing to the history ring, never steps the fan (which reads register 0x03 at each step) and
// reads the monitor at most once a second, for every reader of that second.
TEST_F(FanCore, AFloodOfReadsNeitherFillsTheHistoryNorStepsTheFan) {
    StartCore();
    ASSERT_EQ(core->SetFanCurve(kCurve).error, "");
    for (int i = 0; i < 3; ++i) {
        Second();
    }
    const std::size_t kept = core->History(0).size();
    NewTrace();
    for (int second = 0; second < 4; ++second) {
        ++clock;
        for (int i = 0; i < 500; ++i) {
            ASSERT_TRUE(core->Readings().has_value());
            ASSERT_TRUE(core->FanRpm().has_value());
        }
    }
    const std::vector<std::string> trace = NewTrace();
    EXPECT_EQ(core->History(0).size(), kept);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "outb 0x0295 0x03"), 0);
    EXPECT_EQ(std::count_if(trace.begin(), trace.end(),
                            [](const std::string& l) { return l.starts_with("inw 0x1808"); }),
              4);
    // The timer's tick still does both.
    Second();
    EXPECT_EQ(core->History(0).size(), kept + 1);
    EXPECT_THAT(NewTrace(), Contains("outb 0x0295 0x03"));
}

// Fan control off, a fan speed set by hand is the fan command alone: no failsafe writes anything.
TEST_F(FanCore, WithoutFanControlAFixedSpeedHasNoFailsafe) {
    StartCore();
    ASSERT_THAT(core->Set({"fan=low"}).outcome.applied, testing::SizeIs(1));
    NewTrace();
    tamper->temperature = 0xFF;
    for (int i = 0; i < 3; ++i) {
        Second();
    }
    EXPECT_EQ(DutyWrites(NewTrace()), 0);
    EXPECT_EQ(Chip().output, 0x00);
    EXPECT_EQ(core->FanState().mode, FanMode::kOff);
}

TEST_F(FanCore, AChangeBehindItsBackIsTakenBack) {
    StartCore();
    ASSERT_EQ(core->SetFanCurve(kCurve).error, "");
    const int duty = *core->FanState().duty;
    hw::PortIo other(*board);
    other.SelectMonitorBank(hw::kHwmBank0);
    other.WriteMonitorRegister(hw::kHwmFanOutput, duty ^ 0x10);
    Second();
    EXPECT_EQ(core->FanState().mode, FanMode::kOn);
    EXPECT_EQ(Chip().output, duty);
    EXPECT_THAT(journal, Contains(HasSubstr("taken back")));
}

// A chip that shows its mode bits set whatever was written (or a bus where nothing answers, which
// reads 0xFF): said once, and later steps judge changes against what it showed, rather than
// fighting it three times and giving up. A change from that is still taken back.
TEST_F(FanCore, AChipThatShowsOtherBitsIsJudgedByWhatItShows) {
    StartCore();
    Firmware({0x80, 0x71});
    tamper->fanControl = 0x71;
    ASSERT_EQ(core->SetFanCurve(kCurve).error, "");
    for (int i = 0; i < 10; ++i) {
        Second();
    }
    EXPECT_EQ(core->FanState().mode, FanMode::kOn);
    EXPECT_EQ(std::count_if(journal.begin(), journal.end(),
                            [](const std::string& line) {
                                return line.find("the chip shows 0x03=") != std::string::npos;
                            }),
              1);
    EXPECT_THAT(journal, Not(Contains(HasSubstr("behind fan control's back"))));
    hw::PortIo other(*board);
    other.SelectMonitorBank(hw::kHwmBank0);
    other.WriteMonitorRegister(hw::kHwmFanOutput, *core->FanState().duty ^ 0x10);
    Second();
    EXPECT_THAT(journal, Contains(HasSubstr("taken back")));
    EXPECT_EQ(Chip().output, *core->FanState().duty);
    tamper->fanControl.reset();
    core->FanOff("switched off");
    EXPECT_EQ(Chip(), (FanRegisters{0x80, 0x71}));
}

TEST_F(FanCore, ARefusedCurveKeepsTheOneInForce) {
    StartCore();
    ASSERT_EQ(core->SetFanCurve(kCurve).error, "");
    const std::string curve = core->FanState().curve;
    NewTrace();
    EXPECT_THAT(core->SetFanCurve(R"({"points": [[60, 0], [40, 255]]})").error,
                HasSubstr("temperatures must rise"));
    EXPECT_THAT(core->SetFanCurve("{\"points\": ").error, HasSubstr("the fan curve"));
    EXPECT_EQ(core->FanState().curve, curve);
    EXPECT_EQ(core->FanState().mode, FanMode::kOn);
    EXPECT_THAT(NewTrace(), IsEmpty());
}

TEST_F(FanCore, NoRecordNoFan) {
    StartCore();
    ::mkdir(RecordPath().c_str(), 0700);  // the record cannot be written
    EXPECT_THAT(core->SetFanCurve(kCurve).error, HasSubstr("cannot keep the fan's record"));
    EXPECT_EQ(core->FanState().mode, FanMode::kOff);
    EXPECT_EQ(DutyWrites(NewTrace()), 0);
}

// One run of the closed loop: seconds, model temperature, duty on the chip.
struct RunLine {
    int second;
    double celsius;
    int duty;
};

// Writes a run for the picture in docs/ when TARVO_FAN_RUN names a file.
void KeepRun(const std::vector<RunLine>& run) {
    const char* path = std::getenv("TARVO_FAN_RUN");
    if (path == nullptr || *path == '\0') {
        return;
    }
    std::ofstream out(path);
    out << "second,celsius,duty\n";
    for (const RunLine& l : run) {
        out << l.second << ',' << l.celsius << ',' << l.duty << '\n';
    }
}

// The curve under a load step: 5 minutes idle, then the CPU clock doubled for 10 minutes.
// Returns the run and the duty changes in its last 5 minutes.
struct LoopResult {
    std::vector<RunLine> run;
    int lateChanges = 0;
};

TEST_F(FanCore, TheClosedLoopSettlesUnderALoadStepWithoutHunting) {
    auto runWith = [this](const char* curve) {
        StartCore();
        LoopResult r;
        EXPECT_EQ(core->SetFanCurve(curve).error, "");
        for (int s = 0; s < 900; ++s) {
            if (s == 300) {
                EXPECT_THAT(core->Set({"cpu-clock=400"}).outcome.applied, testing::SizeIs(1));
            }
            const int before = Chip().output;
            Second();
            if (s >= 600 && Chip().output != before) {
                ++r.lateChanges;
            }
            r.run.push_back({s, ModelCelsius(), Chip().output});
        }
        return r;
    };
    const LoopResult steady = runWith(kCurve);
    KeepRun(steady.run);
    // Settled within the curve's band, below its full point, over the last five minutes.
    double low = 1000;
    double high = 0;
    for (std::size_t i = 600; i < steady.run.size(); ++i) {
        low = std::min(low, steady.run[i].celsius);
        high = std::max(high, steady.run[i].celsius);
    }
    EXPECT_GT(low, 40);
    EXPECT_LT(high, 60);
    EXPECT_LT(high - low, 2.0);
    // The load raised the duty.
    EXPECT_GT(steady.run.back().duty, steady.run[299].duty);
    EXPECT_LE(steady.lateChanges, 3);
    // The same curve without smoothing and hysteresis follows the sensor's noise: the rules are
    // what keeps the count low.
    const LoopResult hunting = runWith(
        R"({"points": [[40, "low"], [60, "full"]], "hysteresis": 0, "hold_seconds": 0,
            "smoothing": 1})");
    EXPECT_GT(hunting.lateChanges, 3 * std::max(steady.lateChanges, 1));
}

TEST_F(FanCore, TheCriticalRuleHoldsTheTemperatureUnderLoad) {
    StartCore();
    // The fan stays slow up to 70 °C; a doubled clock at slow fan would settle near 69 °C.
    ASSERT_EQ(core->SetFanCurve(R"({"points": [[70, "low"], [90, "full"]], "critical": 65,
                                   "critical_margin": 5, "smoothing": 1})")
                  .error,
              "");
    const SetResult load = core->Set({"cpu-clock=400"});
    ASSERT_THAT(load.outcome.applied, testing::SizeIs(1)) << load.outcome.fault;
    double hottest = 0;
    bool fired = false;
    for (int s = 0; s < 600; ++s) {
        Second();
        hottest = std::max(hottest, ModelCelsius());
        if (core->FanState().failsafe == "critical") {
            fired = true;
            EXPECT_EQ(Chip().output, 0xFF);
        }
    }
    EXPECT_TRUE(fired);
    EXPECT_EQ(core->FanState().lastFailsafe, "critical");
    EXPECT_LT(hottest, 67);
}

TEST_F(FanCore, ImplausibleReadingsAndAStalledFanGiveFullDutyAtOnce) {
    struct Case {
        const char* name;
        std::function<void(Tampering&)> tamper;
        const char* failsafe;
    };
    const Case cases[] = {
        {"undriven", [](Tampering& t) { t.temperature = 0xFF; }, "undriven"},
        {"jump", [](Tampering& t) { t.temperature = 90; }, "jump"},
        {"stall, no pulses", [](Tampering& t) { t.fanCount = 0; }, "stall"},
        // A standing fan on this board leaves its counter at the end (the simulated one too).
        {"stall, too slow to count", [](Tampering& t) { t.fanCount = 0xFF; }, "stall"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartCore();
        // Low duty at 40 and below; the idle board settles near 41-52 °C depending on the fan.
        ASSERT_EQ(core->SetFanCurve(R"({"points": [[40, 100], [60, "full"]], "smoothing": 1,
                                       "stall_duty": 64})")
                      .error,
                  "");
        for (int s = 0; s < 120; ++s) {
            Second();
        }
        ASSERT_LT(Chip().output, 0xFF);
        c.tamper(*tamper);
        Second();
        EXPECT_EQ(Chip().output, 0xFF);
        EXPECT_EQ(core->FanState().failsafe, c.failsafe);
        EXPECT_FALSE(core->FanState().lastReason.empty());
        EXPECT_THAT(journal, Contains(HasSubstr(core->FanState().lastReason)));
    }
}

// A seeded random run of everything that happens to fan control (readings a sensor cannot give,
// a stalled fan, fan speeds set by hand, resumes, curves, hand-backs, changes behind its back,
// kills and restarts), judged after each event on the simulated chip against a model of what
// the rules say the chip must hold, kept here on its own.
TEST_F(FanCore, ASeededRandomRunKeepsTheChipAsTheRulesSay) {
    const char* seedText = std::getenv("TARVO_SEED");
    const unsigned seed =
        seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)) : 20261218u;
    std::mt19937 rng(seed);
    SCOPED_TRACE("TARVO_SEED=" + std::to_string(seed));
    StartCore();
    const FanRegisters firmwares[] = {{0x80, 0x71}, {0x00, 0x41}, {0xE0, 0x52}};
    Firmware(firmwares[rng() % 3]);
    const char* speeds[][2] = {
        {"full", "\xFF"}, {"high", "\xE0"}, {"middle", "\x80"}, {"low", "\x00"}};
    constexpr int kStallDuty = 64;
    const std::string curve = R"({"points": [[40, 100], [55, "full"]], "smoothing": 2,
                                  "hold_seconds": 3, "stall_duty": 64})";

    // The model: what the rules say, from what the chip held when the fan was taken.
    FanMode mode = FanMode::kOff;
    FanRegisters found{};
    std::uint8_t manual = 0;
    // Whether a failsafe's cause was there at fan control's last step.
    enum class Cause { kGone, kPresent, kUnknown };
    Cause cause = Cause::kGone;
    auto handBack = [&] {
        return (found.control & 0x30) != 0 ? found : FanRegisters{0xFF, found.control};
    };

    for (int step = 0; step < 400; ++step) {
        const int event = static_cast<int>(rng() % 10);
        SCOPED_TRACE("step " + std::to_string(step) + ", event " + std::to_string(event));
        bool fullNow = false;
        switch (event) {
            case 0:
            case 1:
                Second();
                cause = Cause::kGone;
                break;
            case 2:  // the bus undriven, or a jump: full at once while fan control holds the fan
                tamper->temperature = rng() % 2 ? 0xFF : 120;
                Second();
                tamper->temperature.reset();
                fullNow = mode != FanMode::kOff;
                cause = Cause::kPresent;
                break;
            case 3: {  // a fan that counts nothing for two seconds
                tamper->fanCount = rng() % 2 ? 0x00 : 0xFF;
                Second();
                Second();
                tamper->fanCount.reset();
                if (mode != FanMode::kOff) {
                    EXPECT_TRUE(Chip().output == 0xFF || Chip().output <= kStallDuty)
                        << int(Chip().output);
                }
                cause = Cause::kUnknown;  // a stall only above the floor
                break;
            }
            case 4: {  // a fan speed by hand
                const auto& speed = speeds[rng() % 4];
                ASSERT_EQ(core->Set({std::string("fan=") + speed[0]}).outcome.applied.size(), 1u);
                manual = static_cast<std::uint8_t>(speed[1][0]);
                if (mode == FanMode::kOn) {
                    mode = FanMode::kPaused;
                }
                break;
            }
            case 5:
                if (mode == FanMode::kPaused) {
                    cause = Cause::kGone;  // resuming steps at once
                }
                EXPECT_EQ(core->FanResume(), mode == FanMode::kPaused);
                if (mode == FanMode::kPaused) {
                    mode = FanMode::kOn;
                }
                break;
            case 6:
                if (mode == FanMode::kOff) {
                    found = Chip();
                }
                ASSERT_EQ(core->SetFanCurve(curve).error, "");
                mode = FanMode::kOn;
                cause = Cause::kGone;  // taking the fan steps at once
                break;
            case 7:
                core->FanOff("off");
                if (mode != FanMode::kOff) {
                    EXPECT_EQ(Chip(), handBack());
                }
                mode = FanMode::kOff;
                break;
            case 8: {  // the firmware takes the fan back behind the service's back
                hw::PortIo other(*board);
                other.SelectMonitorBank(hw::kHwmBank0);
                other.WriteMonitorRegister(hw::kHwmFanControl, Chip().control | 0x30);
                Second();
                cause = Cause::kGone;
                if (mode == FanMode::kOn && core->FanState().mode == FanMode::kOff) {
                    EXPECT_EQ(Chip(), handBack());  // given up: handed back
                    mode = FanMode::kOff;
                }
                break;
            }
            case 9:  // killed; the next start finds the record
                core.reset();
                NewCore();
                cause = Cause::kGone;
                if (mode != FanMode::kOff) {
                    EXPECT_EQ(Chip(), handBack());
                }
                mode = FanMode::kOff;
                break;
        }
        ASSERT_EQ(core->FanState().mode, mode);
        EXPECT_EQ(HasRecord(), mode != FanMode::kOff);
        if (mode == FanMode::kOn) {
            EXPECT_EQ(Chip().control & 0x30, 0);
            EXPECT_EQ(Chip().output, *core->FanState().duty);
        }
        // Paused, the person's speed, unless a failsafe's cause was there at the last step.
        if (mode == FanMode::kPaused && event != 8 && cause != Cause::kUnknown) {
            EXPECT_EQ(Chip().output, cause == Cause::kPresent ? 0xFF : manual);
        }
        if (fullNow) {
            EXPECT_EQ(Chip().output, 0xFF);
        }
    }
}

}  // namespace
}  // namespace tarvo::service::test
