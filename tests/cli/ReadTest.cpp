// SPDX-License-Identifier: GPL-3.0-or-later
// status, monitor and cmos on the simulated board, and what a lost port access does to each
// command.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>

#include "RecordingBackend.h"
#include "TarvoctlFixture.h"
#include "hw/ClockWord.h"
#include "settings/CpuClock.h"
#include "settings/Readout.h"

namespace tarvo::cli::test {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// The window's captions of one readout tick on the board as saved, by item name.
std::map<std::string, int> WindowReadout(hw::PortIo& io) {
    std::map<std::string, int> values;
    // The number is read from just after the first '[' of the caption, and std::stoi stops at the
    // first character that is not a digit, so a unit behind it does no harm. A caption without a
    // bracket gives npos, and npos + 1 wraps to 0, so the number is then read from the start;
    // std::stoi throws if there is none, and the test fails.
    settings::RunReadoutTick(io, [&values](settings::TreeItem item, const std::string& caption) {
        const auto open = caption.find('[');
        values[std::string(settings::ItemName(item))] = std::stoi(caption.substr(open + 1));
    });
    return values;
}

// The two runs share the board only through its saved state: what `set` changes in the first must
// be found by `status` in the second. After that the same board is read once more through
// WindowReadout, so the JSON is checked against a second reader and not only against fixed
// numbers.
TEST_F(Tarvoctl, StatusJsonShowsTheBoardAsTheWindowWould) {
    ASSERT_EQ(Run({"--sim", "set", "fan=low", "logo=disabled", "lan=disabled",
                   "memory-clock=ddr667", "vga-clock=600", "cpu-clock=300"})
                  .status,
              0);
    const Result r = Run({"--sim", "status", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json doc = json::parse(r.out);

    // The whole object is compared, so an extra or a missing key fails as well as a wrong value.
    // hdd_card is not among the keys set above; it shows that a setting left alone stays as it
    // was.
    EXPECT_EQ(doc["bios"], json::parse(R"({"logo": "disabled", "memory_clock": "ddr667",
        "lan": "disabled", "hdd_card": "enabled", "vga_clock_mhz": 600,
        "cpu_clock_target_mhz": 300})"));
    EXPECT_EQ(doc["cmos_checksums"]["valid"], true);

    const json& readings = doc["readings"];
    EXPECT_EQ(readings["cpu_fan_rpm"], 897);  // the fan's low speed on this board
    // The expected value is the clock of the PLL setting found for 300, not 300 itself: the target
    // is what was asked for, the reading is what the chosen setting gives, and the two need not be
    // equal.
    EXPECT_EQ(readings["cpu_clock_mhz"], hw::ClockMhz(settings::FindPllSetting(300)));
    // Every reading is the window's value for the same board.
    const std::map<std::string, int> window = WindowReadout(OpenEnabled());
    const std::map<std::string, std::string> keys = {
        {"CPU Temperature", "cpu_temperature_celsius"},
        {"CPU Fan Speed", "cpu_fan_rpm"},
        {"CPU OverClock", "cpu_clock_mhz"},
        {"CPU Voltage", "cpu_voltage_mv"},
        {"Memory Voltage", "memory_voltage_mv"},
        {"Chipset Voltage", "chipset_voltage_mv"},
        {"+12V Voltage", "plus_12v_mv"},
    };
    // Equal sizes make the loop below complete in both directions: a reading added to the JSON
    // without a line in `keys` fails here instead of going unchecked.
    ASSERT_EQ(readings.size(), keys.size());
    for (const auto& [name, key] : keys) {
        // window.at throws for a name the readout did not report, so a renamed item fails the test
        // rather than being compared with a made-up 0.
        EXPECT_EQ(readings[key], window.at(name)) << key;
    }
}

TEST_F(Tarvoctl, StatusTextIsAlignedWithUnits) {
    const Result r = Run({"--sim", "status"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = sim::test::Lines(r.out);
    // This has to be an ASSERT, because the checks below index up to lines[13].
    ASSERT_EQ(lines.size(), 14U);
    EXPECT_EQ(lines[1], "CPU fan speed         3308 RPM");
    EXPECT_EQ(lines[6], "+12 V                12038 mV");
    EXPECT_EQ(lines[8], "Memory clock          Auto");
    EXPECT_EQ(lines[11], "VGA clock              425 MHz");
    EXPECT_EQ(lines[13], "CMOS checksums       valid");
    // The label takes 18 columns (one first character and 17 more), then comes one required space
    // and up to seven others, so a value starts at index 19 to 26. "+12 V" with 12038 starts its
    // value at 21 and ends it at 25; "VGA clock" with 425 starts at 23 and also ends at 25. The
    // optional tail is the unit, which "Auto" and "valid" do not have.
    const std::regex shape(R"([A-Z+][A-Za-z0-9 +-]{17} {0,7}[^ ]+( .+)?)");
    for (const std::string& line : lines) {
        EXPECT_TRUE(std::regex_match(line, shape)) << line;
        EXPECT_NE(line[25], ' ') << "value column ends at 26: " << line;
    }
}

// Flips one byte of the saved CMOS so that the checksum over it no longer holds.
void CorruptCmosByte(const std::string& statePath, int address) {
    json state = json::parse(sim::test::ReadFile(statePath));
    std::string cmos = state["cmos"];
    // The state file keeps the CMOS as hex text, two characters a byte, so address 0x20 is at
    // index 64 and its high digit is the one replaced. It becomes 'f', or '0' where it was 'f'
    // already, since writing the same digit again would corrupt nothing.
    cmos[2 * address] = cmos[2 * address] == 'f' ? '0' : 'f';
    state["cmos"] = cmos;
    sim::test::WriteFile(statePath, state.dump());
}

TEST_F(Tarvoctl, CmosVerifyTellsWhichChecksumFails) {
    struct Case {
        int corrupt;  // 0: none
        int status;
        const char* first;
        const char* second;
    };
    // Each address lies in one summed range only: 0x20 in 0x10-0x2d and 0x50 in 0x46-0x7a. One
    // line must therefore turn INVALID while the other stays valid, and a single bad sum is enough
    // for status 1.
    const Case cases[] = {
        {0, 0, "valid", "valid"},
        {0x20, 1, "INVALID", "valid"},
        {0x50, 1, "valid", "INVALID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.corrupt);
        // The empty action changes nothing on the board; the call is here for the saved state
        // file, which CorruptCmosByte reads and rewrites.
        PrepareBoard([](hw::PortIo&) {});
        if (c.corrupt != 0) {
            CorruptCmosByte(StatePath(), c.corrupt);
        }
        const Result r = Run({"--sim", "cmos", "verify"});
        EXPECT_EQ(r.status, c.status);
        const std::vector<std::string> lines = sim::test::Lines(r.out);
        ASSERT_EQ(lines.size(), 2U) << r.out;
        EXPECT_THAT(lines[0], ::testing::StartsWith("checksum 0x10-0x2d at 0x2e-0x2f: stored 0x"));
        // The match respects case, so "INVALID" does not pass for a line that should end in
        // "valid".
        EXPECT_THAT(lines[0], ::testing::EndsWith(c.first));
        EXPECT_THAT(lines[1], ::testing::StartsWith("checksum 0x46-0x7a at 0x7b-0x7c: stored 0x"));
        EXPECT_THAT(lines[1], ::testing::EndsWith(c.second));
        // `status` must agree with `cmos verify` about the same board. The text searched for has
        // no space after the colon, so this also relies on the JSON being printed compactly.
        EXPECT_EQ(
            Run({"--sim", "status", "--json"}).out.find(R"("valid":false)") != std::string::npos,
            c.corrupt != 0);
        // The corrupted bytes live in this file; left in place, they could carry over into the
        // next case.
        std::remove(StatePath().c_str());
    }
}

TEST_F(Tarvoctl, CmosDumpShowsTheChipsBytes) {
    ASSERT_EQ(Run({"--sim", "set", "vga-clock=600"}).status, 0);
    const std::string cmos = json::parse(sim::test::ReadFile(StatePath()))["cmos"];

    const Result text = Run({"--sim", "cmos", "dump"});
    ASSERT_EQ(text.status, 0) << text.err;
    const std::vector<std::string> lines = sim::test::Lines(text.out);
    ASSERT_EQ(lines.size(), 1U + 16U + 2U);
    EXPECT_EQ(lines[0], "     00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f");
    // Row 0xa0 holds the VGA clock, 600 MHz: 0x58 at 0xa0, 0x02 at 0xa1.
    std::string row = "a0: ";
    // Every byte brings its own leading space, which after "a0: " makes the two spaces seen in
    // "a0:  58 02". The clock is stored low byte first: 600 is 0x0258.
    for (int i = 0; i < 16; ++i) {
        row += " " + cmos.substr(2 * (0xA0 + i), 2);
    }
    EXPECT_EQ(lines[1 + 0xA], row);
    EXPECT_THAT(lines[1 + 0xA], ::testing::StartsWith("a0:  58 02"));
    EXPECT_THAT(lines[17], HasSubstr("valid"));

    const Result js = Run({"--sim", "cmos", "dump", "--json"});
    ASSERT_EQ(js.status, 0) << js.err;
    const json doc = json::parse(js.out);
    ASSERT_EQ(doc["bytes"].size(), 256U);
    for (int a = 0x10; a < 256; ++a) {  // below 0x10 the clock runs
        EXPECT_EQ(doc["bytes"][a], std::stoi(cmos.substr(2 * a, 2), nullptr, 16)) << a;
    }
    EXPECT_EQ(doc["valid"], true);
    EXPECT_EQ(doc["checksums"].size(), 2U);
}

// The three formats run on the same three samples, and the patterns must match whole lines, so
// stray text before or after a record fails too.
TEST_F(Tarvoctl, MonitorWritesTheCountInEachFormat) {
    // Below a second between samples the times carry milliseconds.
    const std::string time = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)";
    struct Case {
        const char* format;
        std::size_t lines;
        std::string shape;
    };
    const Case cases[] = {
        {"text", 3,
         time + R"( temp=\d+°C fan=\d+RPM clock=\d+MHz cpu=\d+mV memory=\d+mV chipset=\d+mV )"
                R"(\+12v=\d+mV)"},
        {"csv", 4, time + R"((,\d+){7})"},
        {"json", 3,
         R"(\{"time":")" + time +
             R"(","cpu_temperature_celsius":\d+,"cpu_fan_rpm":\d+,"cpu_clock_mhz":\d+,)"
             R"("cpu_voltage_mv":\d+,"memory_voltage_mv":\d+,"chipset_voltage_mv":\d+,)"
             R"("plus_12v_mv":\d+\})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const Result r =
            Run({"--sim", "monitor", "--count", "3", "--interval", "0.1", "--format", c.format});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> lines = sim::test::Lines(r.out);
        ASSERT_EQ(lines.size(), c.lines) << r.out;
        if (std::string(c.format) == "csv") {
            EXPECT_EQ(lines[0],
                      "time,cpu_temperature_celsius,cpu_fan_rpm,cpu_clock_mhz,cpu_voltage_mv,"
                      "memory_voltage_mv,chipset_voltage_mv,plus_12v_mv");
            // The CSV header is the fourth line and has no time in it; it is taken out so that the
            // loop below sees samples only.
            lines.erase(lines.begin());
        }
        for (const std::string& line : lines) {
            EXPECT_TRUE(std::regex_match(line, std::regex(c.shape))) << line;
        }
        // Each sample is one readout tick: 25 accesses.
        EXPECT_EQ(NewTrace().size(), 3U * 25U);
    }
}

// Whole seconds from an interval of one second on; milliseconds below, so that no two lines of a
// fast monitor share a time.
TEST_F(Tarvoctl, MonitorTimesCarryMillisecondsOnlyBelowASecond) {
    // The pair 1 and 0.999 pins the limit: an interval of exactly one second still gets whole
    // seconds.
    const struct {
        const char* interval;
        const char* time;
    } cases[] = {
        {"1", R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"},
        {"86400", R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"},
        {"0.999", R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"},
        {"0.1", R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interval);
        const Result r =
            Run({"--sim", "monitor", "--count", "1", "--interval", c.interval, "--format", "json"});
        ASSERT_EQ(r.status, 0) << r.err;
        // The pattern is tied to the start of the line and to the quote and comma after the time.
        // The whole-second form goes straight from the seconds to Z, so a time with milliseconds
        // cannot pass for it.
        EXPECT_TRUE(
            std::regex_search(r.out, std::regex(std::string(R"(^\{"time":")") + c.time + "\",")))
            << r.out;
    }
}

// A recorder that loses its board after a number of accesses.
class LosesAccess final : public tarvo::test::RecordingBackend {
public:
    explicit LosesAccess(std::size_t after) : after_(after) {}
    // The base class runs first in all four overrides, so the access is in the log before Count
    // looks at its size, and the access that reaches the limit is itself still carried out.
    std::uint8_t InByte(std::uint16_t port) override {
        return Count(RecordingBackend::InByte(port));
    }
    std::uint16_t InWord(std::uint16_t port) override {
        return Count(RecordingBackend::InWord(port));
    }
    void OutByte(std::uint16_t port, std::uint8_t value) override {
        RecordingBackend::OutByte(port, value);
        // A write has no value to pass on; the call is made only for its check of the log.
        Count(0);
    }
    void OutWord(std::uint16_t port, std::uint16_t value) override {
        RecordingBackend::OutWord(port, value);
        Count(0);
    }

private:
    template <typename T>
    T Count(T value) {
        // With after_ at 3, the third access sets the fault and still returns its value, so the
        // caller learns of the loss from `fault` and not from the data. Later accesses set the
        // same fault again.
        if (log.size() >= after_) {
            fault = "the CMOS file could not be read";
        }
        return value;
    }
    std::size_t after_;
};

// A backend that sends writes ahead without waiting: a lost board shows only when the command
// asks whether what it sent was executed (the `confirmFails`-th Confirm).
class LosesOnConfirm final : public tarvo::test::RecordingBackend {
public:
    explicit LosesOnConfirm(int confirmFails) : confirmFails_(confirmFails) {}
    bool Confirm() override {
        // Confirmations count from 1. The comparison holds once only, but nothing here clears the
        // fault, so every later Confirm returns false as well.
        if (++confirms_ == confirmFails_) {
            fault = "the CMOS file could not be read";
        }
        return fault.empty();
    }

private:
    int confirmFails_;
    int confirms_ = 0;
};

// Nothing is called applied before the board confirmed it: a loss that only the confirmation
// reveals gives the applied and not-applied lines, never a false "applied".
TEST_F(Tarvoctl, NothingIsAppliedBeforeTheBoardConfirmsIt) {
    struct Case {
        std::vector<std::string> args;
        int confirmFails;
        int status;
        const char* out;
        const char* err;
    };
    // Status 2 goes with nothing applied, status 3 with a part applied. In the first two cases
    // each live command has a confirmation of its own, so losing the second still leaves fan=low
    // applied. cpu-clock=300 has two parts, the clock itself and its record in CMOS, confirmed
    // apart; it can thus stand on both the applied and the not-applied line.
    const Case cases[] = {
        {{"set", "fan=low", "cpu-voltage=1350"},
         1,
         2,
         "",
         "tarvoctl: port access lost: the CMOS file could not be read\n"
         "tarvoctl: applied: nothing\n"
         "tarvoctl: not applied: fan=low, cpu-voltage=1350\n"},
        {{"set", "fan=low", "cpu-voltage=1350"},
         2,
         3,
         "applied fan=low\n",
         "tarvoctl: port access lost: the CMOS file could not be read\n"
         "tarvoctl: applied: fan=low\n"
         "tarvoctl: not applied: cpu-voltage=1350\n"},
        {{"set", "logo=disabled"},
         1,
         2,
         "",
         "tarvoctl: port access lost: the CMOS file could not be read\n"
         "tarvoctl: applied: nothing\n"
         "tarvoctl: not applied: logo=disabled\n"},
        {{"set", "cpu-clock=300", "logo=disabled"},
         2,
         3,
         "applied cpu-clock=300 (the clock)\n",
         "tarvoctl: port access lost: the CMOS file could not be read\n"
         "tarvoctl: applied: cpu-clock=300 (the clock)\n"
         "tarvoctl: not applied: cpu-clock=300 (its record in CMOS), logo=disabled\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args) + " losing at confirmation " +
                     std::to_string(c.confirmFails));
        // A new backend for each case starts its count of confirmations at zero again.
        LosesOnConfirm lost(c.confirmFails);
        backend = &lost;
        std::vector<std::string> args = {"--sim"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = Run(args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    // The last `lost` went out of scope with the loop, so the fixture must not keep pointing at
    // it.
    backend = nullptr;
}

constexpr std::size_t kCmosLoad = 512;  // index write and data read for each of 256 bytes
// The accesses that fan=low takes; the cases below add it to the image load to place a loss after
// the fan command.
constexpr std::size_t kFan = 7;

TEST_F(Tarvoctl, LostAccessSaysWhatWasAndWasNotApplied) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::size_t lostAfter;
        int status;
        const char* out;
        const char* err;
    };
    // The limits place each loss in a known step. 512 + 7 + 2 = 521 is two accesses into
    // cpu-voltage, with the fan done; 512 + 1 + 10 = 523 is past the single access that sets the
    // clock and ten into the write-back; 100 is still inside the image load, which comes before
    // any change. For monitor, 30 is five accesses into the second sample, as one takes 25.
    const Case cases[] = {
        {"in the second live command",
         {"set", "fan=low", "cpu-voltage=1350", "logo=disabled"},
         kCmosLoad + kFan + 2,
         3,
         "applied fan=low\n",
         "tarvoctl: port access lost: the CMOS file could not be read\n"
         "tarvoctl: applied: fan=low\n"
         "tarvoctl: not applied: cpu-voltage=1350, logo=disabled\n"},
        {"in the write-back after a CPU clock",
         {"set", "cpu-clock=300", "logo=disabled"},
         kCmosLoad + 1 + 10,
         3,
         "applied cpu-clock=300 (the clock)\n",
         "tarvoctl: port access lost: the CMOS file could not be read\n"
         "tarvoctl: applied: cpu-clock=300 (the clock)\n"
         "tarvoctl: not applied: cpu-clock=300 (its record in CMOS), logo=disabled\n"},
        {"while loading the image",
         {"set", "fan=low", "logo=disabled"},
         100,
         2,
         "",
         "tarvoctl: port access lost: the CMOS file could not be read\n"
         "tarvoctl: applied: nothing\n"
         "tarvoctl: not applied: fan=low, logo=disabled\n"},
        {"in the only command",
         {"set", "fan=low"},
         3,
         2,
         "",
         "tarvoctl: port access lost: the CMOS file could not be read\n"
         "tarvoctl: applied: nothing\n"
         "tarvoctl: not applied: fan=low\n"},
        {"during status",
         {"status"},
         30,
         2,
         "",
         "tarvoctl: port access lost: the CMOS file could not be read\n"},
        {"during the second sample", {"monitor", "--interval", "0.1"}, 30, 2, "", nullptr},
        {"during cmos verify",
         {"cmos", "verify"},
         300,
         2,
         "",
         "tarvoctl: port access lost: the CMOS file could not be read\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LosesAccess lost(c.lostAfter);
        backend = &lost;
        std::vector<std::string> args = {"--sim"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = Run(args);
        EXPECT_EQ(r.status, c.status);
        // A null `err` marks the monitor case: its output holds a time, so it cannot be compared
        // with fixed text and is checked by its number of lines. The `out` given in that case is
        // not used.
        if (c.err != nullptr) {
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, c.err);
        } else {
            // The first sample was whole before access was lost; nothing after it.
            EXPECT_EQ(sim::test::Lines(r.out).size(), 1U) << r.out;
            EXPECT_EQ(r.err, "tarvoctl: port access lost: the CMOS file could not be read\n");
        }
    }
    backend = nullptr;
}

}  // namespace
}  // namespace tarvo::cli::test
