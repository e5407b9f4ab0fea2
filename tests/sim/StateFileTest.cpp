// SPDX-License-Identifier: GPL-3.0-or-later
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "SimTestSupport.h"
#include "hw/BoardPorts.h"
#include "hw/CmosImage.h"
#include "sim/StateFile.h"

namespace tarvo::sim::test {
namespace {

using namespace tarvo::hw;
using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::HasSubstr;

// The high byte comes first: 0x12 at `high` and 0x34 after it give 0x1234.
std::uint16_t StoredChecksum(const CmosImage& c, int high) {
    return c[high] << 8 | c[high + 1];
}

// Recomputes both sums over the image and compares them with the stored ones, then pins the
// settings that other tests take as their starting point.
TEST(FactoryStateTest, FirmwareDefaultsWithValidChecksums) {
    const BoardState s = FactoryState();
    const CmosImage& c = s.cmos;
    EXPECT_EQ(StoredChecksum(c, cmos::kChecksum1High),
              CmosSum(c, cmos::kChecksum1First, cmos::kChecksum1Last));
    EXPECT_EQ(StoredChecksum(c, cmos::kChecksum2High),
              CmosSum(c, cmos::kChecksum2First, cmos::kChecksum2Last));
    EXPECT_TRUE(c[cmos::kLogo.address] & 0x40);
    EXPECT_FALSE(c[cmos::kLan.address] & 0x04);
    EXPECT_FALSE(c[cmos::kHddCard.address] & 0x02);
    EXPECT_EQ(c[cmos::kMemoryClock.address] & 0x03, 0);
    EXPECT_EQ(c[cmos::kVgaClockLow.address], 0xA9);
    EXPECT_EQ(c[cmos::kVgaClockHigh.address], 0x01);
    EXPECT_EQ(c[cmos::kCpuClockLow.address], 0xC8);
    EXPECT_FALSE(c[cmos::kCpuClockHigh.address] & 0x01);
    EXPECT_EQ(s.clockWord, 0x381B);
    EXPECT_EQ(s.monitor.banks[0][kHwmFanOutput], 0xFF);
    // These are the two bits SetFanOutput clears, so the factory fan already follows its output
    // register.
    EXPECT_EQ(s.monitor.banks[0][kHwmFanControl] & 0x30, 0);
    // The register array starts at 0x30, hence the subtraction. Bit 7 is the one
    // SetCpuVoltageDefault sets: the CPU starts at the board default.
    EXPECT_TRUE(s.superIo.devices[kLdnCpuVoltage][kSioF0 - 0x30] & 0x80);
    EXPECT_FALSE(s.superIo.configMode);

    // Checksums over zeros would not show a wrong sum; the firmware's bytes are not that.
    int nonZero = 0;
    // Runs from the start of the first range to the end of the second, including whatever lies
    // between them.
    for (int a = cmos::kChecksum1First; a <= cmos::kChecksum2Last; ++a) {
        nonZero += c[a] != 0;
    }
    EXPECT_GT(nonZero, 30);
    EXPECT_EQ(FactoryState(), s) << "deterministic";
}

// Two digits for each of 256 bytes make 512 characters, with address a at offset 2a. The first and
// last bytes are changed to pin both ends: 0xFF lands at 510.
TEST(StateTextTest, FixedKeysAreLowercaseHexInAddressOrder) {
    BoardState s = FactoryState();
    s.cmos[0x00] = 0xAB;
    s.cmos[0xFF] = 0xCD;
    s.clockWord = 0x401F;
    const json doc = json::parse(SerializeState(s));
    const std::string cmosHex = doc.at("cmos");
    // Has to stop the test on failure: substr(510, 2) throws on a text shorter than 510.
    ASSERT_EQ(cmosHex.size(), 512u);
    EXPECT_EQ(cmosHex.substr(0, 2), "ab");
    EXPECT_EQ(cmosHex.substr(510, 2), "cd");
    EXPECT_EQ(cmosHex.substr(2 * 0xA0, 4), "a901");
    EXPECT_EQ(cmosHex.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(doc.at("clock"), "401f");
}

// The values differ from plain defaults on purpose, so that a field dropped or rounded on the way
// would show in the comparison.
TEST(StateTextTest, SerializedStateParsesBackTheSame) {
    BoardState s = FactoryState();
    s.superIo.configMode = true;
    s.superIo.index = 0xF1;
    // Register 0xF1 has index 0xC1 because the array starts at 0x30.
    s.superIo.devices[0x0B][0xF1 - 0x30] = 0x0D;
    s.monitor.bankSelect = 0x81;
    s.monitor.banks[1][0x03] = 0x34;
    // More digits than a short decimal print keeps: the number must come back exactly, not nearly.
    s.thermal.celsius = 47.123456789012345;
    s.thermal.noise = -0.31415926535;
    // Too large for a signed 64-bit integer and not exact as a double, so the generator state must
    // travel as an unsigned 64-bit value.
    s.thermal.rng = 0xFEDCBA9876543210;
    const ParsedState parsed = ParseState(SerializeState(s));
    ASSERT_EQ(parsed.error, "");
    ASSERT_TRUE(parsed.state);
    EXPECT_EQ(*parsed.state, s);
}

// Only "cmos" and "clock" are required. A missing section takes its factory value, which lets
// someone write a short file by hand.
TEST(StateTextTest, OnlyTheFixedKeysAreNeededAndUnknownKeysAreIgnored) {
    BoardState s = FactoryState();
    s.cmos[0x59] = 0x00;
    json doc = json::parse(SerializeState(s));
    doc.erase("superio");
    doc.erase("monitor");
    doc.erase("thermal");
    doc["clock"] = "401f";
    doc["comment"] = "written by a test";
    const ParsedState parsed = ParseState(doc.dump());
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.state->cmos[0x59], 0x00);
    EXPECT_EQ(parsed.state->clockWord, 0x401F);
    EXPECT_EQ(parsed.state->superIo, FactoryState().superIo);
    EXPECT_EQ(parsed.state->thermal, FactoryState().thermal);
}

using StateFileTest = SimBoardTest;

// Changes CMOS, voltage, fan, clock and temperature through the ports and relies on the board's
// end for the save; Save() is not called.
TEST_F(StateFileTest, SavedBoardReloadsTheSame) {
    OpenEnabled();
    CmosImage image;
    ReadCmosImage(*io, image);
    image[0x59] = 0x00;
    WriteCmosImage(*io, image);
    SetCpuVoltageCode(*io, 0x03);
    SetFanOutput(*io, 0x80);
    io->WriteClockRegister(0x401F);
    Advance(7s);
    // This access makes the model take its seven steps, so the state copied next holds a
    // temperature that has moved.
    Temperature();
    // A copy, because the board is gone when the comparison is made.
    const BoardState saved = board->State();
    board.reset();

    ASSERT_TRUE(FileExists(StatePath()));
    const json doc = json::parse(ReadFile(StatePath()));
    EXPECT_EQ(doc.at("clock"), "401f");
    EXPECT_EQ(doc.at("cmos").get<std::string>().substr(2 * 0x59, 2), "00");

    Open();
    // The clock has not moved since the save, so no model step can come between the two states.
    EXPECT_EQ(board->State(), saved);
}

TEST_F(StateFileTest, EndOfWriteBackSavesAtOnce) {
    OpenEnabled();
    CmosImage image;
    ReadCmosImage(*io, image);
    image[0xDB] |= 0x04;
    // Everything but the last byte: not yet the end of a write-back.
    io->WritePortByte(kCmosIndexBank1, 0xFE);
    // The index is the last but one of the bank, so no save may follow this write.
    io->WritePortByte(kCmosDataBank1, 0x00);
    EXPECT_FALSE(FileExists(StatePath()));

    WriteCmosImage(*io, image);
    // The board is still open and Save() was not called, so the file can only come from the
    // write-back itself.
    ASSERT_TRUE(FileExists(StatePath()));
    const ParsedState loaded = LoadStateFile(StatePath());
    ASSERT_TRUE(loaded.state);
    EXPECT_TRUE(loaded.state->cmos[0xDB] & 0x04);
    // The full write-back also replaces the 0x00 written to this address above.
    EXPECT_EQ(loaded.state->cmos[0xFE], image[0xFE]);
}

// A second hard link keeps the first file reachable. Writing in place would change old.json too; a
// rename over the name leaves it with the old bytes.
TEST_F(StateFileTest, FileIsPrivateAndReplacedNotRewritten) {
    WriteFile(StatePath(), SerializeState(FactoryState()));
    ::chmod(StatePath().c_str(), 0644);
    const std::string before = ReadFile(StatePath());
    ASSERT_EQ(::link(StatePath().c_str(), (dir / "old.json").c_str()), 0);

    OpenEnabled();
    io->WriteClockRegister(0x401F);
    ASSERT_TRUE(board->Save());

    // The file began as 0644, so the replacement gets its own private mode and does not inherit
    // the old one.
    EXPECT_EQ(FileMode(StatePath()), 0600u);
    EXPECT_EQ(ReadFile(dir / "old.json"), before) << "the old file was written in place";
    EXPECT_NE(ReadFile(StatePath()), before);
    // The fixture loads the board with LoadSimBoard, so no lock file is expected in the list
    // either.
    EXPECT_EQ(DirectoryEntries(dir.Path()), (std::vector<std::string>{"board.json", "old.json"}))
        << "a temporary file was left behind";
}

// A command confirms after each change and saves once more before it ends, and the board saves
// again when it goes: the file is replaced (a new inode, two fsyncs) only when the state changed.
TEST_F(StateFileTest, OnlyASaveThatChangesSomethingWritesTheFile) {
    // Identifies the file behind the name: a replacement by rename brings a new inode, while a
    // skipped save keeps it.
    const auto inode = [this] {
        struct stat info {};
        EXPECT_EQ(::stat(StatePath().c_str(), &info), 0);
        return info.st_ino;
    };
    OpenEnabled();
    SetFanOutput(*io, 0x80);
    ASSERT_TRUE(board->Confirm());
    const ino_t written = inode();
    // Kept, so that the inode number of a replaced file cannot come back for the new one.
    ASSERT_EQ(::link(StatePath().c_str(), (dir / "first.json").c_str()), 0);

    // Confirm() has just saved this state, so neither call has anything to write.
    EXPECT_TRUE(board->Confirm());
    EXPECT_TRUE(board->Save());
    EXPECT_EQ(inode(), written) << "an unchanged state was written again";

    // A real change must still be written, or a board that had stopped saving altogether would
    // pass.
    SetFanOutput(*io, 0x40);
    EXPECT_TRUE(board->Save());
    const ino_t changed = inode();
    EXPECT_NE(changed, written);
    ASSERT_EQ(::link(StatePath().c_str(), (dir / "second.json").c_str()), 0);
    // The board's end would save too, but the state has not changed since the last Save().
    board.reset();
    EXPECT_EQ(inode(), changed);
}

// Two levels are missing, and both must be made with mode 0700, not just the innermost.
TEST_F(StateFileTest, MissingDirectoriesAreCreatedPrivate) {
    SimBoardConfig config = Config();
    config.statePath = dir / "a/b/board.json";
    OpenEnabled(config);
    ASSERT_TRUE(board->Save());
    EXPECT_TRUE(FileExists(config.statePath));
    EXPECT_EQ(FileMode(dir / "a"), 0700u);
    EXPECT_EQ(FileMode(dir / "a/b"), 0700u);
}

TEST_F(StateFileTest, UnwritableStateFileWarnsOnceAndTheBoardGoesOn) {
    // A plain file in the place of a directory makes the save fail even for root, whom permission
    // bits would not stop.
    WriteFile(dir / "plain-file", "");
    SimBoardConfig config = Config();
    config.statePath = dir / "plain-file/board.json";
    OpenEnabled(config);
    CmosImage image;
    ReadCmosImage(*io, image);
    // Each write-back ends in a save attempt, Save() makes another and the board's end may try
    // again, yet one warning is all the user gets.
    WriteCmosImage(*io, image);
    WriteCmosImage(*io, image);
    EXPECT_FALSE(board->Save());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(warnings[0], HasSubstr(config.statePath));
    // The board still answers with its factory clock word: a failed save does not take it down.
    EXPECT_EQ(io->ReadClockRegister(), 0x381B);
    board.reset();
    EXPECT_EQ(warnings.size(), 1u);
}

// A directory put where the state file was: the replacement cannot be renamed over it. The
// warning names the file once.
TEST_F(StateFileTest, AFailureOnTheStateFileItselfNamesItOnce) {
    // The board is opened while the path is still free; with the directory already there, the load
    // would meet it before the save could.
    OpenEnabled();
    SetFanOutput(*io, 0x80);
    MakeDirectory(StatePath());
    WriteFile(StatePath() + "/keep", "");
    EXPECT_FALSE(board->Save());
    // Compares the whole list, which pins both the wording and the number of warnings.
    EXPECT_EQ(warnings, std::vector<std::string>{"cannot save the board state file " + StatePath() +
                                                 " (cannot rename the temporary file to it: Is a "
                                                 "directory); the board keeps running without "
                                                 "saving"});
}

struct CorruptCase {
    const char* name;
    // A function and not a string, so the text is built when its row runs.
    std::function<std::string()> text;
    const char* expected;  // part of the error
};

// Starts from a valid document and changes one thing, so the error can only come from that change.
std::string FactoryWith(const std::function<void(json&)>& change) {
    json doc = json::parse(SerializeState(FactoryState()));
    change(doc);
    return doc.dump();
}

// Both ways of opening must refuse with the same error, which names the file and the fault, and
// must leave the file as it was for the user to repair.
TEST_F(StateFileTest, CorruptFileIsRefusedAndLeftByteForByte) {
    // The sections "superio", "monitor" and "thermal" may be left out, but one that is present is
    // checked: a monitor without "bank1" is refused, not filled in.
    const CorruptCase cases[] = {
        {"empty", [] { return std::string(); }, "not valid JSON"},
        {"truncated", [] { return SerializeState(FactoryState()).substr(0, 300); },
         "not valid JSON"},
        {"array", [] { return std::string("[1, 2]"); }, "does not hold a JSON object"},
        {"cmos too short",
         [] {
             // Dropping the first two digits leaves 512 - 2 = 510 characters.
             return FactoryWith(
                 [](json& d) { d["cmos"] = d["cmos"].get<std::string>().substr(2); });
         },
         "\"cmos\" has 510 characters instead of 512"},
        {"cmos not hex",
         [] {
             return FactoryWith([](json& d) {
                 std::string s = d["cmos"];
                 // The position in the message counts from 0, as this index does.
                 s[17] = 'g';
                 d["cmos"] = s;
             });
         },
         "\"cmos\" has 'g' at position 17"},
        {"cmos upper case",
         [] {
             return FactoryWith([](json& d) {
                 std::string s = d["cmos"];
                 // Upper case is refused although it is valid hex, so a state has one spelling.
                 s[0] = 'A';
                 d["cmos"] = s;
             });
         },
         "not a lowercase hex digit"},
        {"cmos a number", [] { return FactoryWith([](json& d) { d["cmos"] = 12; }); },
         "\"cmos\" is not a string"},
        {"clock missing", [] { return FactoryWith([](json& d) { d.erase("clock"); }); },
         "\"clock\" is missing"},
        {"clock too long", [] { return FactoryWith([](json& d) { d["clock"] = "0381b"; }); },
         "\"clock\" has 5 characters"},
        {"devices short",
         [] { return FactoryWith([](json& d) { d["superio"]["devices"].erase(0); }); },
         "\"superio.devices\" is not an array of 12"},
        {"monitor incomplete",
         [] { return FactoryWith([](json& d) { d["monitor"].erase("bank1"); }); },
         "\"monitor.bank1\" is missing"},
        {"temperature text",
         [] { return FactoryWith([](json& d) { d["thermal"]["celsius"] = "hot"; }); },
         "\"thermal.celsius\" is not a number"},
        {"superio not an object", [] { return FactoryWith([](json& d) { d["superio"] = 1; }); },
         "\"superio\" is not a JSON object"},
    };
    for (const CorruptCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Built once and kept, as the file is compared with the same bytes at the end.
        const std::string text = c.text();
        WriteFile(StatePath(), text);

        OpenedSimBoard opened = LoadSimBoard(Config());
        EXPECT_FALSE(opened.board);
        EXPECT_THAT(opened.error, HasSubstr(StatePath()));
        EXPECT_THAT(opened.error, HasSubstr(c.expected));

        // The second opener, through the environment: it must stop on the bad file before it
        // leaves a lock.
        SimStartup startup = OpenSimBoard(FakeEnvironment({{"TARVO_SIM_BOARD", StatePath()}}));
        EXPECT_FALSE(startup.board);
        EXPECT_EQ(startup.error, opened.error);

        EXPECT_EQ(ReadFile(StatePath()), text);
        // A refused file gets nothing beside it, not even the lock.
        EXPECT_EQ(DirectoryEntries(dir.Path()), (std::vector<std::string>{"board.json"}));
    }
}

// XDG_STATE_HOME counts only when it is an absolute path. Empty or relative values fall back to
// HOME, and with neither variable the result is empty.
TEST(DefaultStatePathTest, StateHomeThenHome) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string expected;
    };
    const Case cases[] = {
        {{{"XDG_STATE_HOME", "/x/state"}, {"HOME", "/home/u"}}, "/x/state/tarvo/sim-board.json"},
        {{{"HOME", "/home/u"}}, "/home/u/.local/state/tarvo/sim-board.json"},
        {{{"XDG_STATE_HOME", ""}, {"HOME", "/home/u"}},
         "/home/u/.local/state/tarvo/sim-board.json"},
        {{{"XDG_STATE_HOME", "rel/state"}, {"HOME", "/home/u"}},
         "/home/u/.local/state/tarvo/sim-board.json"},
        {{{"XDG_STATE_HOME", "/x/state"}}, "/x/state/tarvo/sim-board.json"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DefaultStatePath(FakeEnvironment(c.env)), c.expected);
    }
}

// The board opened from the environment saves where the environment says when it goes away.
std::string SavedPathFor(const std::map<std::string, std::string>& env, const TempDir& dir) {
    SimStartup startup = OpenSimBoard(FakeEnvironment(env));
    EXPECT_EQ(startup.error, "");
    EXPECT_TRUE(startup.warnings.empty());
    EXPECT_TRUE(startup.board->Enable().ok);
    // The board saves as it goes; the search for the file must come after this.
    startup.board.reset();
    std::vector<std::string> found;
    // One place for each variable that can decide the path, in order of precedence.
    for (const std::string& candidate : {dir / "board.json", dir / "state/tarvo/sim-board.json",
                                         dir / "home/.local/state/tarvo/sim-board.json"}) {
        if (FileExists(candidate)) {
            found.push_back(candidate);
        }
    }
    // Just one file may exist. A board that saved nowhere or in two places gives "", which matches
    // no expected path.
    return found.size() == 1 ? found[0] : "";
}

// Each block removes the variable that won before, so the next in line must take over.
TEST(EnvironmentStatePathTest, BoardVariableThenStateHomeThenHome) {
    {
        // A new directory for each block, or a file saved by one case would count as a second find
        // in the next.
        TempDir dir;
        EXPECT_EQ(SavedPathFor({{"TARVO_SIM_BOARD", dir / "board.json"},
                                {"XDG_STATE_HOME", dir / "state"},
                                {"HOME", dir / "home"}},
                               dir),
                  dir / "board.json");
    }
    {
        TempDir dir;
        EXPECT_EQ(SavedPathFor({{"XDG_STATE_HOME", dir / "state"}, {"HOME", dir / "home"}}, dir),
                  dir / "state/tarvo/sim-board.json");
        // The directories did not exist before, so their private mode comes from the board making
        // them.
        EXPECT_EQ(FileMode(dir / "state/tarvo"), 0700u);
        EXPECT_EQ(FileMode(dir / "state/tarvo/sim-board.json"), 0600u);
    }
    {
        TempDir dir;
        EXPECT_EQ(SavedPathFor({{"HOME", dir / "home"}}, dir),
                  dir / "home/.local/state/tarvo/sim-board.json");
        // The same private mode applies when the path comes from HOME.
        EXPECT_EQ(FileMode(dir / "home/.local/state/tarvo"), 0700u);
    }
}

}  // namespace
}  // namespace tarvo::sim::test
