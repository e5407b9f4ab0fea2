// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include "SimTestSupport.h"
#include "hw/BoardPorts.h"
#include "hw/CmosImage.h"
#include "sim/StateFile.h"

namespace tarvo::sim::test {
namespace {

using namespace tarvo::hw;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Checks which port accesses get through to the simulated board, and what they leave in the trace
// and the state file. A board is opened either from a faked environment through OpenSimBoard or
// from a config through the fixture, and must be enabled before accesses count; from then on each
// access adds one line to the trace. Refused access and a trace that cannot be used are told
// apart: the first stops everything, the second costs one warning while the board goes on. Inode
// helps to show that a file was not even replaced by another with the same content.
ino_t Inode(const std::string& path) {
    // The struct keyword is needed because a function of the same name exists. Zero initialisation
    // gives inode 0 if the call fails.
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_ino;
}

using AccessTest = SimBoardTest;

TEST_F(AccessTest, DeniedAccessLeavesTraceEmptyAndStateFileUntouched) {
    BoardState previous = FactoryState();
    // Makes the saved state differ from the factory state, so that overwriting it with defaults
    // would show.
    previous.cmos[0x40] = 0x5A;
    WriteFile(StatePath(), SerializeState(previous));
    const std::string before = ReadFile(StatePath());
    const ino_t inode = Inode(StatePath());

    SimStartup startup = OpenSimBoard(FakeEnvironment({
        {"TARVO_SIM_BOARD", StatePath()},
        {"TARVO_SIM_TRACE", TracePath()},
        {"TARVO_SIM_PORT_ACCESS", "denied"},
    }));
    ASSERT_EQ(startup.error, "");
    EXPECT_TRUE(startup.warnings.empty());
    PortIo denied(*startup.board);
    const EnableResult result = denied.EnablePortAccess();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.reason, "simulated refusal");

    // Refused reads return all ones at their own width: 0xFF for a byte, 0xFFFF for a word.
    CmosImage image;
    ReadCmosImage(denied, image);
    for (const std::uint8_t b : image) {
        ASSERT_EQ(b, 0xFF);
    }
    EXPECT_EQ(denied.ReadClockRegister(), 0xFFFF);
    // Zeros differ from the stored contents, so a write that got through would change the state.
    image.fill(0x00);
    WriteCmosImage(denied, image);  // ends like a write-back
    denied.WriteClockRegister(0x0001);
    EXPECT_EQ(denied.ReadMonitorRegister(kHwmBank1, kHwmCpuTemperature), 0xFF);
    // The board is destroyed before the files are compared, so that a save made on destruction
    // would be caught too.
    startup.board.reset();

    EXPECT_EQ(ReadFile(TracePath()), "");
    EXPECT_EQ(ReadFile(StatePath()), before);
    EXPECT_EQ(Inode(StatePath()), inode);
}

TEST_F(AccessTest, DeniedAccessCreatesNoStateFile) {
    SimBoardConfig config = Config();
    config.accessDenied = true;
    Open(config);
    EXPECT_FALSE(board->Enable().ok);
    board->OutWord(kClockRegister, 0x0001);
    board.reset();
    EXPECT_FALSE(FileExists(StatePath()));
}

TEST_F(AccessTest, NothingReachesTheBoardBeforeEnable) {
    SimBoardConfig config = Config();
    config.tracePath = TracePath();
    Open(config);
    EXPECT_EQ(board->InByte(kCmosDataBank0), 0xFF);
    EXPECT_EQ(board->InWord(kClockRegister), 0xFFFF);
    // This value must be dropped rather than kept for later: after Enable the clock register still
    // reads 0x381B.
    board->OutWord(kClockRegister, 0x1234);
    // Two key writes would switch the Super I/O to configuration mode if they arrived; configMode
    // is checked for that below.
    board->OutByte(kSioIndex, kSioEntryKey);
    board->OutByte(kSioIndex, kSioEntryKey);
    EXPECT_EQ(ReadFile(TracePath()), "");

    ASSERT_TRUE(board->Enable().ok);
    EXPECT_EQ(board->InWord(kClockRegister), 0x381B);
    EXPECT_FALSE(board->State().superIo.configMode);
    // The earlier accesses are not added to the trace afterwards; it holds only the read made
    // after Enable.
    EXPECT_EQ(ReadFile(TracePath()), "inw 0x1808 0x381b\n");
}

TEST_F(AccessTest, UnknownAccessValueWarnsAndGrants) {
    SimStartup startup = OpenSimBoard(FakeEnvironment({
        {"TARVO_SIM_BOARD", StatePath()},
        {"TARVO_SIM_PORT_ACCESS", "granted"},
    }));
    ASSERT_TRUE(startup.board);
    // A value that is not recognised does not refuse access; it yields one warning that quotes the
    // setting.
    ASSERT_EQ(startup.warnings.size(), 1u);
    EXPECT_THAT(startup.warnings[0], HasSubstr("TARVO_SIM_PORT_ACCESS=granted"));
    EXPECT_TRUE(startup.board->Enable().ok);
}

using TraceTest = SimBoardTest;

TEST_F(TraceTest, EveryAccessIsOneExactLineAsItHappens) {
    SimBoardConfig config = Config();
    config.tracePath = TracePath();
    OpenEnabled(config);

    io->WritePortByte(kCmosIndexBank0, 0x10);
    EXPECT_EQ(ReadFile(TracePath()), "outb 0x0070 0x10\n")
        << "the line is there before the next access";
    io->ReadPortByte(kCmosDataBank0);
    io->ReadClockRegister();
    io->WriteClockRegister(0x381B);
    io->ReadPortByte(0x0080);
    io->WritePortWord(0xABCD, 0x00EF);
    io->ReadMonitorRegister(kHwmBank1, kHwmCpuTemperature);

    // Ports have four hex digits, values two for a byte and four for a word, all in lower case.
    // Reads are logged with the value they returned. The single monitor read at the end makes four
    // lines, because the bank and the register index are selected first.
    EXPECT_THAT(
        Lines(ReadFile(TracePath())),
        ElementsAre("outb 0x0070 0x10", "inb 0x0071 0x40", "inw 0x1808 0x381b",
                    "outw 0x1808 0x381b", "inb 0x0080 0xff", "outw 0xabcd 0x00ef",
                    "outb 0x0295 0x4e", "outb 0x0296 0x81", "outb 0x0295 0x50", "inb 0x0296 0x29"));
}

TEST_F(TraceTest, LinesAreAppendedToAnExistingTrace) {
    WriteFile(TracePath(), "earlier run\n");
    SimBoardConfig config = Config();
    config.tracePath = TracePath();
    OpenEnabled(config);
    io->ReadPortByte(kSioData);
    EXPECT_EQ(ReadFile(TracePath()), "earlier run\ninb 0x002f 0xff\n");
}

TEST_F(TraceTest, UnwritableTracePathWarnsOnceAndTheBoardWorks) {
    // A plain file in the place of a directory makes the path impossible to open for every user,
    // root included, which permission bits would not.
    WriteFile(dir / "plain-file", "");
    const std::string tracePath = dir / "plain-file/trace.log";
    SimStartup startup = OpenSimBoard(FakeEnvironment({
        {"TARVO_SIM_BOARD", StatePath()},
        {"TARVO_SIM_TRACE", tracePath},
    }));
    ASSERT_EQ(startup.error, "");
    ASSERT_TRUE(startup.board);
    ASSERT_EQ(startup.warnings.size(), 1u);
    EXPECT_THAT(startup.warnings[0], HasSubstr(tracePath));
    EXPECT_EQ(startup.warnings[0].find('\n'), std::string::npos);

    PortIo traced(*startup.board);
    ASSERT_TRUE(traced.EnablePortAccess().ok);
    EXPECT_EQ(traced.ReadClockRegister(), 0x381B);
    CmosImage image;
    ReadCmosImage(traced, image);
    WriteCmosImage(traced, image);
    EXPECT_TRUE(FileExists(StatePath())) << "saving does not depend on the trace";
}

// What a user may name as the trace besides a file: each is refused at once with one warning, and
// the board runs and saves without a trace. Nothing is written to what the path names.
TEST_F(TraceTest, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
    // The function creates the object inside the case's own directory and returns the path to use
    // as the trace.
    struct Case {
        const char* name;
        std::function<std::string(const TempDir&)> make;
        const char* expected;  // part of the warning
    };
    // Stays -1 except in the case that opens a reader; the loop closes the pipe and resets it.
    int pipeReader = -1;
    const Case cases[] = {
        {"named pipe nobody reads", [](const TempDir& d) { return MakeFifo(d / "trace"); },
         "is a named pipe (FIFO), not a regular file"},
        {"named pipe with a reader",
         [&pipeReader](const TempDir& d) {
             // Without O_NONBLOCK this open would wait for a writer. With a reader present a
             // writer's open would succeed, so the refusal has to come from the kind of file.
             pipeReader = ::open(MakeFifo(d / "trace").c_str(), O_RDONLY | O_NONBLOCK);
             EXPECT_GE(pipeReader, 0);
             return d / "trace";
         },
         "is a named pipe (FIFO), not a regular file"},
        {"directory", [](const TempDir& d) { return MakeDirectory(d / "trace"); },
         "is a directory"},
        {"trailing slash", [](const TempDir& d) { return d / "trace/"; }, "names a directory"},
        {"symbolic link to another file",
         [](const TempDir& d) {
             // The link target is relative and so resolves to this file beside the link; its
             // content is checked after the run.
             WriteFile(d / "victim", "keep me\n");
             return MakeSymlink("victim", d / "trace");
         },
         "is a symbolic link"},
        {"device", [](const TempDir&) { return std::string("/dev/null"); }, "is a device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir caseDir;
        const std::string tracePath = c.make(caseDir);
        // Taken before the board opens, so that the comparison at the end shows exactly what the
        // run added.
        const std::vector<std::string> entries = DirectoryEntries(caseDir.Path());
        SimStartup startup = OpenSimBoard(FakeEnvironment({
            {"TARVO_SIM_BOARD", caseDir / "board.json"},
            {"TARVO_SIM_TRACE", tracePath},
        }));
        ASSERT_EQ(startup.error, "");
        ASSERT_TRUE(startup.board);
        ASSERT_EQ(startup.warnings.size(), 1u);
        EXPECT_THAT(startup.warnings[0], HasSubstr("trace file " + tracePath + " " + c.expected));
        EXPECT_THAT(startup.warnings[0], HasSubstr("running without a trace"));

        PortIo traced(*startup.board);
        ASSERT_TRUE(traced.EnablePortAccess().ok);
        EXPECT_EQ(traced.ReadClockRegister(), 0x381B);
        startup.board.reset();
        EXPECT_TRUE(FileExists(caseDir / "board.json"));

        if (pipeReader >= 0) {
            char byte;
            // A read gives 0 when no writer has the pipe open and -1 when one does but sent
            // nothing; only real data gives 1.
            EXPECT_LE(::read(pipeReader, &byte, 1), 0) << "something was written to the pipe";
            ::close(pipeReader);
            pipeReader = -1;
        }
        if (FileExists(caseDir / "victim")) {
            EXPECT_EQ(ReadFile(caseDir / "victim"), "keep me\n");
        }
        std::vector<std::string> expected = entries;
        expected.push_back("board.json");
        expected.push_back("board.json.lock");
        // The two names were appended at the end, so the list is put back in order before it is
        // compared.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(DirectoryEntries(caseDir.Path()), expected) << "the trace made something";
    }
}

// A file size limit stands in for a full disk: the system writes what still fits and then
// refuses. The limit and the signal it raises are the process's own; both are restored.
class FileSizeLimit {
public:
    // Lowers the limit for the lifetime of the object, so the block around it decides which writes
    // are affected.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // Must come before the limit is set: the default action of SIGXFSZ ends the process,
        // whereas with the signal ignored the write just fails.
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. Keeping the hard limit lets the destructor raise the
        // soft one again without privileges.
        const rlimit limited{bytes, saved_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    // Undoes the steps in reverse order, so the old signal handling returns only once the limit is
    // gone.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    // A copy would restore the limit and the handler a second time, possibly in the middle of
    // another object's life.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = nullptr;
};

TEST_F(TraceTest, FullDiskLeavesWholeLinesOnlyAndWarnsOnce) {
    SimBoardConfig config = Config();
    config.statePath.clear();  // only the trace may meet the limit
    config.tracePath = TracePath();
    OpenEnabled(config);
    io->WritePortByte(kCmosIndexBank0, 0x10);
    const std::string before = ReadFile(TracePath());
    ASSERT_EQ(before, "outb 0x0070 0x10\n");
    {
        // Room for half of the next line.
        FileSizeLimit limit(before.size() + 8);
        // The trace holds 17 bytes and the limit is 25, so only 8 of the 16 bytes of this read's
        // line fit.
        io->ReadPortByte(kCmosDataBank0);
        io->WritePortByte(kCmosIndexBank0, 0x11);
        io->ReadPortByte(kCmosDataBank0);
    }
    // The half line that did fit must be gone again, leaving the file as it was before.
    EXPECT_EQ(ReadFile(TracePath()), before);
    // Three accesses ran under the limit, but only the first failure is reported.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(warnings[0], HasSubstr(TracePath()));
    EXPECT_THAT(warnings[0], HasSubstr("tracing stops here"));

    // Once room is back the trace stays stopped and quiet; the board itself goes on.
    io->WritePortByte(kCmosIndexBank0, 0x10);
    // The write before this read still selects address 0x10, so a stopped trace does not hold up
    // the board.
    EXPECT_EQ(io->ReadPortByte(kCmosDataBank0), 0x40);
    EXPECT_EQ(ReadFile(TracePath()), before);
    EXPECT_EQ(warnings.size(), 1u);
}

}  // namespace
}  // namespace tarvo::sim::test
