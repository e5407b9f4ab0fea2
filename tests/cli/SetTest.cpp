// SPDX-License-Identifier: GPL-3.0-or-later
// `set` and `apply`: each key and value sends the window's command, refusals touch nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TarvoctlFixture.h"
#include "res/Ids.h"
#include "settings/BiosSettings.h"
#include "settings/CpuClock.h"
#include "settings/VoltageFan.h"

namespace tarvo::cli::test {
namespace {

using namespace res;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// How the window reaches each command family, through the settings functions its handlers call.
enum class Family { kLive, kBios, kVgaMore, kCpuMore };

// One row of the table below: the KEY=VALUE text given to `set`, and the settings call whose port
// accesses it must match. The meaning of commandOrMhz depends on family: a command ID for kLive
// and kBios, a frequency in MHz for kVgaMore and kCpuMore. So "fan=low" carries ID_FAN_LOW, while
// "cpu-clock=387" carries the plain number 387.
struct SetCase {
    const char* arg;
    Family family;
    int commandOrMhz;
};

// Produces the expected accesses for one case by calling the settings functions directly, with no
// tarvoctl code involved. A live command returns before the CMOS image is read, so a `set fan=low`
// that loaded the image first would not match its replay.
void AsWindow(const SetCase& c, hw::PortIo& io, hw::CmosImage& image) {
    if (c.family == Family::kLive) {
        settings::RunVoltageFanCommand(c.commandOrMhz, io);
        return;
    }
    // The window loads the image when it opens and writes back what changed when it closes.
    hw::ReadCmosImage(io, image);
    // The copy must be taken after the read and before the switch. WriteCmosChanges compares
    // against it, so a copy taken after the setting was applied would show no difference to write.
    const hw::CmosImage onChip = image;
    switch (c.family) {
        case Family::kBios:
            settings::ApplyBiosSetting(c.commandOrMhz, image);
            break;
        case Family::kVgaMore:
            settings::StoreVgaClock(image, c.commandOrMhz);
            break;
        case Family::kCpuMore:
            // Unlike the other two image setters this one also receives io, so whatever it does on
            // the ports falls between the image read and the write-back.
            settings::SetCpuClockTarget(io, image, c.commandOrMhz);
            break;
        // Already handled by the early return; the label keeps the switch covering each value of
        // Family.
        case Family::kLive:
            break;
    }
    hw::WriteCmosChanges(io, image, onChip);
}

// The rows run from top to bottom on one board whose state is saved between runs, so each starts
// from what the rows before it left. The key alone does not decide the family: vga-clock=500, 525
// and 550 have command IDs of their own, while 200, 600 and 999 go through StoreVgaClock as
// numbers.
const SetCase kSetCases[] = {
    {"fan=full", Family::kLive, ID_FAN_FULL},
    {"fan=high", Family::kLive, ID_FAN_HIGH},
    {"fan=middle", Family::kLive, ID_FAN_MIDDLE},
    {"fan=low", Family::kLive, ID_FAN_LOW},
    {"cpu-voltage=default", Family::kLive, ID_CPU_VOLTAGE_DEFAULT},
    {"cpu-voltage=1550", Family::kLive, ID_CPU_VOLTAGE_1550},
    {"cpu-voltage=1525", Family::kLive, ID_CPU_VOLTAGE_1525},
    {"cpu-voltage=1475", Family::kLive, ID_CPU_VOLTAGE_1475},
    {"cpu-voltage=1450", Family::kLive, ID_CPU_VOLTAGE_1450},
    {"cpu-voltage=1425", Family::kLive, ID_CPU_VOLTAGE_1425},
    {"cpu-voltage=1400", Family::kLive, ID_CPU_VOLTAGE_1400},
    {"cpu-voltage=1375", Family::kLive, ID_CPU_VOLTAGE_1375},
    {"cpu-voltage=1350", Family::kLive, ID_CPU_VOLTAGE_1350},
    {"cpu-voltage=1325", Family::kLive, ID_CPU_VOLTAGE_1325},
    {"cpu-voltage=1300", Family::kLive, ID_CPU_VOLTAGE_1300},
    {"cpu-voltage=1275", Family::kLive, ID_CPU_VOLTAGE_1275},
    {"cpu-voltage=1250", Family::kLive, ID_CPU_VOLTAGE_1250},
    {"cpu-voltage=1225", Family::kLive, ID_CPU_VOLTAGE_1225},
    {"cpu-voltage=1200", Family::kLive, ID_CPU_VOLTAGE_1200},
    {"memory-voltage=default", Family::kLive, ID_MEM_VOLTAGE_DEFAULT},
    {"memory-voltage=+20", Family::kLive, ID_MEM_VOLTAGE_20},
    {"memory-voltage=+40", Family::kLive, ID_MEM_VOLTAGE_40},
    {"memory-voltage=+60", Family::kLive, ID_MEM_VOLTAGE_60},
    {"memory-voltage=+80", Family::kLive, ID_MEM_VOLTAGE_80},
    {"memory-voltage=+100", Family::kLive, ID_MEM_VOLTAGE_100},
    {"memory-voltage=+120", Family::kLive, ID_MEM_VOLTAGE_120},
    {"memory-voltage=+140", Family::kLive, ID_MEM_VOLTAGE_140},
    {"chipset-voltage=default", Family::kLive, ID_CHIPSET_VOLTAGE_DEFAULT},
    {"chipset-voltage=+20", Family::kLive, ID_CHIPSET_VOLTAGE_20},
    {"chipset-voltage=+40", Family::kLive, ID_CHIPSET_VOLTAGE_40},
    {"chipset-voltage=+60", Family::kLive, ID_CHIPSET_VOLTAGE_60},
    {"cpu-clock=200", Family::kCpuMore, 200},
    {"cpu-clock=387", Family::kCpuMore, 387},
    {"cpu-clock=999", Family::kCpuMore, 999},
    {"logo=enabled", Family::kBios, ID_LOGO_ENABLE},
    {"logo=disabled", Family::kBios, ID_LOGO_DISABLE},
    {"lan=enabled", Family::kBios, ID_LAN_ENABLED},
    {"lan=disabled", Family::kBios, ID_LAN_DISABLED},
    {"hdd-card=enabled", Family::kBios, ID_HDD_CARD_ENABLE},
    {"hdd-card=disabled", Family::kBios, ID_HDD_CARD_DISABLE},
    {"memory-clock=auto", Family::kBios, ID_MEM_CLOCK_DEFAULT},
    {"memory-clock=ddr400", Family::kBios, ID_MEM_CLOCK_DDR400},
    {"memory-clock=ddr533", Family::kBios, ID_MEM_CLOCK_DDR533},
    {"memory-clock=ddr667", Family::kBios, ID_MEM_CLOCK_DDR667},
    {"memory-clock=ddr800", Family::kBios, ID_MEM_CLOCK_DDR800},
    {"vga-clock=default", Family::kBios, ID_VGA_CLOCK_DEFAULT},
    {"vga-clock=500", Family::kBios, ID_VGA_CLOCK_500},
    {"vga-clock=525", Family::kBios, ID_VGA_CLOCK_525},
    {"vga-clock=550", Family::kBios, ID_VGA_CLOCK_550},
    {"vga-clock=200", Family::kVgaMore, 200},
    {"vga-clock=600", Family::kVgaMore, 600},
    {"vga-clock=999", Family::kVgaMore, 999},
};

// Runs each row through tarvoctl, then replays the recorded trace: the reads are answered as the
// board answered them, while AsWindow issues its own accesses. Comparing whole lists checks ports,
// values and order together, not just the final register contents.
TEST_F(Tarvoctl, EachSettingSendsTheWindowsCommand) {
    // Voltages and fan away from the factory state, so that read-modify-writes show.
    PrepareBoard([](hw::PortIo& io) {
        settings::RunVoltageFanCommand(ID_CPU_VOLTAGE_1400, io);
        settings::RunVoltageFanCommand(ID_MEM_VOLTAGE_60, io);
    });
    // Most checks in the loop are EXPECT, so one wrong row does not hide the rows after it;
    // SCOPED_TRACE names the row that failed.
    for (const SetCase& c : kSetCases) {
        SCOPED_TRACE(c.arg);
        const Result r = Run({"--sim", "set", c.arg});
        EXPECT_EQ(r.status, 0) << r.err;
        // A CPU clock target above 511 says what its 9-bit CMOS record keeps instead.
        std::string applied = std::string("applied ") + c.arg;
        // Nine bits hold 0 to 511, so a larger target loses its 512 bit: 999 is kept as 999 - 512
        // = 487. One subtraction is enough because the largest target taken is 999, below 1024. Of
        // the rows above, cpu-clock=999 is the one that gets here; 387 fits and must be echoed
        // without the note.
        if (c.family == Family::kCpuMore && c.commandOrMhz > 511) {
            applied += " (the CMOS record keeps 9 bits: it holds " +
                       std::to_string(c.commandOrMhz - 512) + ")";
        }
        // The newline is part of the match, so text added after the value fails the check. That is
        // how cpu-clock=387 is shown to carry no 9-bit note.
        EXPECT_THAT(r.out, HasSubstr(applied + "\n"));
        // The CPU clock goes through the image as well, yet is expected to ask for no restart.
        // Comparing the search result with a bool checks both directions: the line must appear for
        // the BIOS and VGA families and must be absent for the others.
        const bool restart = c.family == Family::kBios || c.family == Family::kVgaMore;
        EXPECT_EQ(r.out.find("restart needed") != std::string::npos, restart) << r.out;
        const std::vector<std::string> trace = NewTrace();
        // The replay takes its read answers from this trace, so an empty one leaves nothing to
        // compare against. ASSERT ends the whole test here, not just this row.
        ASSERT_THAT(trace, ::testing::Not(IsEmpty()));
        EXPECT_EQ(trace, Replay(trace, [&c](hw::PortIo& io, hw::CmosImage& image) {
                      AsWindow(c, io, image);
                  }));
    }
}

// Mixes live and stored settings in one command line. The output must list them in argument order
// and end with a single restart line, although both logo and vga-clock call for one.
TEST_F(Tarvoctl, SeveralSettingsLoadTheImageOnceRunLiveOnesInOrderAndWriteBackOnce) {
    const Result r = Run({"--sim", "set", "cpu-voltage=1350", "logo=disabled", "fan=low",
                          "cpu-clock=240", "vga-clock=600"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "applied cpu-voltage=1350\napplied logo=disabled\napplied fan=low\n"
              "applied cpu-clock=240\napplied vga-clock=600\nrestart needed\n");
    const std::vector<std::string> trace = NewTrace();
    // The image is read before the first live command even though cpu-voltage comes first in the
    // arguments, and the changes go back once, after the last setting. In between, live commands
    // and image edits keep the order of the command line. Moving either end of this bracket
    // changes the order of accesses and fails the comparison.
    EXPECT_EQ(trace, Replay(trace, [](hw::PortIo& io, hw::CmosImage& image) {
                  hw::ReadCmosImage(io, image);
                  const hw::CmosImage onChip = image;
                  settings::RunVoltageFanCommand(ID_CPU_VOLTAGE_1350, io);
                  settings::ApplyBiosSetting(ID_LOGO_DISABLE, image);
                  settings::RunVoltageFanCommand(ID_FAN_LOW, io);
                  settings::SetCpuClockTarget(io, image, 240);
                  settings::StoreVgaClock(image, 600);
                  hw::WriteCmosChanges(io, image, onChip);
              }));
}

// One refused command line. args follows "--sim" and may be empty, which stands for giving no
// command; message is a part of the expected stderr, not the whole of it.
struct RefusalCase {
    std::vector<std::string> args;
    const char* message;
};

// What status prints is what set takes: named values in any case, echoed in their own spelling.
TEST_F(Tarvoctl, ValuesAreTakenAsStatusPrintsThem) {
    // arg is what is typed, applied is the spelling that must come back. The last row is a number
    // without a command ID of its own, accepted because it lies in 200-999.
    const struct {
        const char* arg;
        const char* applied;
    } cases[] = {
        {"logo=Disabled", "logo=disabled"},
        {"lan=ENABLED", "lan=enabled"},
        {"memory-clock=DDR667", "memory-clock=ddr667"},
        {"memory-clock=Auto", "memory-clock=auto"},
        {"hdd-card=Enabled", "hdd-card=enabled"},
        {"fan=Low", "fan=low"},
        {"cpu-voltage=Default", "cpu-voltage=default"},
        {"vga-clock=425", "vga-clock=425"},
    };
    // HasSubstr is case-sensitive, so echoing the typed spelling, such as "applied logo=Disabled",
    // would fail.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        const Result r = Run({"--sim", "set", c.arg});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr(std::string("applied ") + c.applied + "\n"));
    }
    // The same command as the lower-case spelling sends.
    std::remove(StatePath().c_str());
    // Discards the trace left by the loop above, so that `upper` holds just the accesses of the
    // DDR667 run.
    NewTrace();
    ASSERT_EQ(Run({"--sim", "set", "memory-clock=DDR667"}).status, 0);
    const std::vector<std::string> upper = NewTrace();
    // Both spellings must start from the same board. On the state saved by the first run the
    // memory clock would already be ddr667, the write-back would find nothing changed there, and
    // the traces would differ for a reason unrelated to spelling.
    std::remove(StatePath().c_str());
    ASSERT_EQ(Run({"--sim", "set", "memory-clock=ddr667"}).status, 0);
    EXPECT_EQ(NewTrace(), upper);
}

// A CMOS image whose checksums were already wrong gets valid ones with the write-back, and the
// command says so.
TEST_F(Tarvoctl, AWriteBackOverDamagedChecksumsSaysSo) {
    // Ports 0x70 and 0x71 are the PC's CMOS index and data ports: the index is written first, then
    // the byte is read or written through the data port.
    PrepareBoard([](hw::PortIo& io) {
        // A byte of the first checksum's range changed behind the checksum's back.
        io.WritePortByte(0x70, 0x20);
        const std::uint8_t byte = io.ReadPortByte(0x71);
        // The index is selected again because each access to the data port needs its own index
        // write before it.
        io.WritePortByte(0x70, 0x20);
        // Flipping one bit makes the byte differ whatever it held, for example 0x00 becomes 0x01.
        // A fixed value could equal the old one and leave the checksum right.
        io.WritePortByte(0x71, byte ^ 0x01);
    });
    // Proves the damage is in place before `set` runs; without it, a missing warning below could
    // simply mean the checksum still matched.
    ASSERT_EQ(Run({"--sim", "cmos", "verify"}).status, 1);
    const Result r = Run({"--sim", "set", "logo=disabled"});
    // The damage does not turn the command into a failure. stdout is compared whole and stays as
    // on a sound image, with the warning on stderr alone, so a script reading stdout sees no
    // difference.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "applied logo=disabled\nrestart needed\n");
    EXPECT_EQ(r.err,
              "tarvoctl: warning: the CMOS checksums were wrong before this change; the "
              "write-back gave the image valid checksums over whatever damage there was\n");
    // The second verify confirms what the warning claims: the image now passes, although the
    // flipped byte itself was not restored by this test.
    EXPECT_EQ(Run({"--sim", "cmos", "verify"}).status, 0);
    // Over sound checksums nothing is said.
    const Result again = Run({"--sim", "set", "logo=enabled"});
    EXPECT_EQ(again.err, "");
}

// Messages are cut where the rest adds nothing, since they are matched as substrings. The pairs
// are deliberate edges: 199 and 1000 sit just outside 200-999, memory-voltage=20 lacks the plus
// sign that its key needs, and cpu-clock=+240 has one that its key refuses. 1500 gets a message of
// its own, unlike 1100, which gets the list of values.
const RefusalCase kRefusals[] = {
    {{"set", "fan=fast"}, "fan=fast: fan takes full|high|middle|low"},
    {{"set", "cpu-voltage=1500"}, "no register code is known for 1500 mV"},
    {{"set", "cpu-voltage=1100"}, "cpu-voltage takes default|1550|1525|1475|"},
    {{"set", "memory-voltage=20"}, "memory-voltage takes default|+20|"},
    {{"set", "chipset-voltage=+80"}, "chipset-voltage takes default|+20|+40|+60"},
    {{"set", "cpu-clock=199"}, "cpu-clock takes 200-999"},
    {{"set", "cpu-clock=1000"}, "cpu-clock takes 200-999"},
    {{"set", "cpu-clock=2x0"}, "cpu-clock takes 200-999"},
    {{"set", "cpu-clock=386"}, "no CPU clock setting found for 386 MHz"},
    {{"set", "logo=on"}, "logo takes enabled|disabled"},
    {{"set", "memory-clock=ddr 400"}, "memory-clock takes auto|ddr400|"},
    // Numbers are decimal without leading zeros, for every key alike.
    {{"set", "cpu-clock=0240"}, "cpu-clock=0240: cpu-clock takes 200-999 (decimal, no leading"},
    {{"set", "cpu-voltage=01350"}, "cpu-voltage=01350: cpu-voltage takes default|1550|"},
    {{"set", "vga-clock=0600"}, "vga-clock=0600: vga-clock takes default|500|525|550|200-999"},
    {{"set", "cpu-clock=+240"}, "cpu-clock takes 200-999"},
    {{"set", "vga-clock=1024"}, "vga-clock takes default|500|525|550|200-999"},
    {{"set", "speed=1"}, "speed=1: unknown key; the keys are fan, cpu-voltage,"},
    {{"set", "fan"}, "fan: expected KEY=VALUE"},
    {{"set", "fan=low", "fan=high"}, "fan=high: fan is given more than once"},
    // One bad value among good ones: nothing at all is written.
    {{"set", "fan=low", "logo=disabled", "cpu-clock=389", "vga-clock=600"},
     "cpu-clock=389: no CPU clock setting found for 389 MHz"},
    {{"set"}, "tarvoctl: set needs at least one KEY=VALUE"},
    {{}, "tarvoctl: a command is needed: status, monitor, set, apply, cmos or fan"},
    {{"reboot"}, "tarvoctl: unknown command \"reboot\"; the commands are status, monitor,"},
    {{"cmos"}, "tarvoctl: cmos needs dump or verify"},
    {{"monitor", "--format", "xml"}, "--format"},
    {{"monitor", "--count", "0"}, "--count"},
    {{"monitor", "--interval", "-1"}, "--interval"},
    {{"apply"}, "tarvoctl: apply needs the profile FILE"},
};

// Each case must fail with status 1 and leave no trace. The state file is shared by the cases, so
// one that opened the board would leave the file behind and make later cases fail too; the first
// failure reported is the one to look into.
TEST_F(Tarvoctl, AnInvalidArgumentWritesNothing) {
    for (const RefusalCase& c : kRefusals) {
        std::vector<std::string> args = {"--sim"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(::testing::PrintToString(args));
        const Result r = Run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, HasSubstr(c.message));
        EXPECT_THAT(NewTrace(), IsEmpty());
        // An empty trace alone would also fit a board that was opened and not accessed. The absent
        // state file shows that the arguments were refused before the opener was called.
        EXPECT_FALSE(sim::test::FileExists(StatePath())) << "the board was not even opened";
    }
}

// One profile for `apply`. name also becomes the file name, so it must be unique: the "missing"
// row relies on no other row having written missing.json.
struct ProfileCase {
    const char* name;
    const char* text;  // nullptr: no file
    int status;
    const char* message;  // on stdout when status is 0, else on stderr
};

// Numbers may be given as JSON numbers or, like "+40", as strings, and are echoed in the KEY=VALUE
// form of `set`. An empty object succeeds with nothing to do, whereas `set` without settings is
// refused. In "one bad value" the valid fan entry comes first, which shows that nothing is written
// before the whole profile has been checked.
const ProfileCase kProfiles[] = {
    {"good", R"({"fan": "low", "cpu-voltage": 1350, "memory-voltage": "+40", "logo": "disabled"})",
     0,
     "applied fan=low\napplied cpu-voltage=1350\napplied memory-voltage=+40\n"
     "applied logo=disabled\nrestart needed\n"},
    {"empty", "{}", 0, "nothing to apply\n"},
    {"one bad value", R"({"fan": "low", "cpu-clock": 386})", 1, "cpu-clock=386: no CPU clock"},
    {"not json", "fan=low", 1, "not valid JSON"},
    {"not an object", R"(["fan", "low"])", 1, "expected a JSON object of settings"},
    {"a true value", R"({"logo": true})", 1, "logo: the value must be a string or a whole number"},
    {"a fraction", R"({"cpu-clock": 240.5})", 1, "cpu-clock: the value must be a string"},
    {"missing", nullptr, 1, "does not exist"},
};

// Walks the profiles on one board, then compares a profile's trace with that of the equivalent
// `set`.
TEST_F(Tarvoctl, ApplyTakesAProfileAsOneSet) {
    for (const ProfileCase& c : kProfiles) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / (std::string(c.name) + ".json");
        if (c.text != nullptr) {
            sim::test::WriteFile(path, c.text);
        }
        const Result r = Run({"--sim", "apply", path});
        EXPECT_EQ(r.status, c.status);
        // Taken for successful profiles too, so that their accesses do not turn up in the trace of
        // the next refused one, which must be empty.
        const std::vector<std::string> trace = NewTrace();
        if (c.status == 0) {
            // A success is compared whole, which also fixes the order of the lines; a refusal is
            // matched in part, since its text may include details such as the path.
            EXPECT_EQ(r.out, c.message);
        } else {
            EXPECT_THAT(r.err, HasSubstr(c.message));
            EXPECT_THAT(r.err, HasSubstr("nothing was written"));
            EXPECT_THAT(trace, IsEmpty());
        }
    }
    // A profile sends what `set` with the same settings sends, on the same board.
    sim::test::WriteFile(dir / "again.json", R"({"fan": "middle", "chipset-voltage": "+20"})");
    // The loop left a board with settings from the "good" profile. Removing the state here and
    // again before `set` gives both runs the same start, without which their traces could not be
    // compared.
    std::remove(StatePath().c_str());
    ASSERT_EQ(Run({"--sim", "apply", dir / "again.json"}).status, 0);
    const std::vector<std::string> applied = NewTrace();
    std::remove(StatePath().c_str());
    ASSERT_EQ(Run({"--sim", "set", "fan=middle", "chipset-voltage=+20"}).status, 0);
    EXPECT_EQ(NewTrace(), applied);
}

// Covers commands that read as well as those that write. Their arguments and the profile are
// valid, so that each gets as far as the board; status 2 then sets a refused port apart from the
// status 1 of a bad argument.
TEST_F(Tarvoctl, RefusedPortAccessEndsWithStatusTwoAndTouchesNothing) {
    denied = true;
    sim::test::WriteFile(dir / "profile.json", R"({"fan": "low"})");
    const std::vector<std::vector<std::string>> commands = {
        {"status"},
        {"status", "--json"},
        {"monitor", "--count", "1"},
        {"set", "fan=low"},
        {"apply", dir / "profile.json"},
        {"cmos", "dump"},
        {"cmos", "verify"},
    };
    for (const auto& command : commands) {
        std::vector<std::string> args = {"--sim"};
        args.insert(args.end(), command.begin(), command.end());
        SCOPED_TRACE(::testing::PrintToString(args));
        const Result r = Run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "tarvoctl: port access refused: simulated refusal\n");
        // Nothing may be printed before the refusal, so that a reader of `status --json` never
        // gets part of a document.
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(NewTrace(), IsEmpty());
    }
}

}  // namespace
}  // namespace tarvo::cli::test
