// SPDX-License-Identifier: GPL-3.0-or-later
#include "hw/remote/RemoteBackend.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "RecordingBackend.h"
#include "TestFiles.h"
#include "ThreadLauncher.h"
#include "helper/HelperSession.h"
#include "hw/CmosImage.h"
#include "hw/PortIo.h"
#include "hw/remote/RealBoard.h"
#include "settings/Readout.h"

namespace tarvo::hw::remote {
namespace {

using test::Access;
using test::Exited;
using test::RecordingBackend;
using test::Serving;
using test::ThreadLauncher;

// Plays the helper's part of the opening: greets back and grants access.
bool GreetAndGrant(int fd) {
    std::uint8_t buffer[64];
    for (const Frame& f : {HelloReplyFrame(), EnableReplyFrame(true, "")}) {
        const std::vector<std::uint8_t> bytes = Encode(f);
        if (read(fd, buffer, sizeof buffer) <= 0 || write(fd, bytes.data(), bytes.size()) < 0) {
            return false;
        }
    }
    return true;
}

// Answers the greeting with `bytes` as they are, then ends.
ThreadLauncher::Body AnsweringBytes(std::vector<std::uint8_t> bytes) {
    return [bytes](int fd) {
        std::uint8_t buffer[64];
        if (read(fd, buffer, sizeof buffer) <= 0 || write(fd, bytes.data(), bytes.size()) < 0) {
            return Exited(1);
        }
        return Exited(0);
    };
}

// Answers each of the client's first requests with the next of `replies`, then says nothing
// more until the client goes.
ThreadLauncher::Body Answering(std::vector<Frame> replies) {
    return [replies](int fd) {
        std::uint8_t buffer[64];
        for (const Frame& reply : replies) {
            if (read(fd, buffer, sizeof buffer) <= 0) {
                return Exited(1);
            }
            const std::vector<std::uint8_t> bytes = Encode(reply);
            if (write(fd, bytes.data(), bytes.size()) < 0) {
                return Exited(1);
            }
        }
        while (read(fd, buffer, sizeof buffer) > 0) {
        }
        return Exited(0);
    };
}

struct LaunchCase {
    const char* name;
    std::function<std::unique_ptr<HelperLauncher>(RecordingBackend&)> launcher;
    EnableResult expected;
};

class FailingLaunch : public HelperLauncher {
public:
    LaunchOutcome Launch() override {
        return {std::nullopt, "pkexec is missing: install the pkexec package"};
    }
};

// How the launch itself ends: refused before the start, or the helper ended by pkexec, polkit or a
// signal.
std::vector<LaunchCase> LaunchEndings() {
    auto exitingWith = [](int status) {
        return [status](RecordingBackend&) {
            return std::make_unique<ThreadLauncher>([status](int) { return status; },
                                                    ExplainPkexecExit);
        };
    };
    return {
        {"launcher refuses",
         [](RecordingBackend&) { return std::make_unique<FailingLaunch>(); },
         {false, "pkexec is missing: install the pkexec package"}},
        {"authentication dismissed",
         exitingWith(Exited(126)),
         {false, "authentication for port access was dismissed"}},
        {"not authorised",
         exitingWith(Exited(127)),
         {false, "port access was not authorised (polkit refused it)"}},
        {"helper crashed at start",
         exitingWith(SIGSEGV),
         {false, "the port helper was killed by signal 11"}},
        {"helper ended by its system call filter",
         exitingWith(SIGSYS),
         {false, "the port helper was killed by signal 31 (a system call outside its filter)"}},
    };
}

// A helper that starts but does not greet as this program's helper does.
std::vector<LaunchCase> GreetingFailures() {
    return {
        {"helper of another version",
         [](RecordingBackend&) {
             return std::make_unique<ThreadLauncher>(Answering({HelloReplyFrame(1)}));
         },
         {false, "the port helper speaks protocol version 1, this program version 2"}},
        {"helper refuses the greeting",
         [](RecordingBackend&) {
             return std::make_unique<ThreadLauncher>(
                 Answering({TextFrame(FrameType::kError, "unsupported protocol version")}));
         },
         {false, "unsupported protocol version"}},
        {"helper greets with a frame longer than the protocol allows",
         [](RecordingBackend&) {
             return std::make_unique<ThreadLauncher>(AnsweringBytes({0x81, 0xFF, 0xFF, 0x00}));
         },
         {false, "the port helper sent a malformed greeting"}},
        {"helper greets with the wrong magic",
         [](RecordingBackend&) {
             return std::make_unique<ThreadLauncher>(
                 AnsweringBytes({0x81, 0x06, 0x00, 0x01, 0x02, 0x03, 0x04, 0x02, 0x00}));
         },
         {false, "the port helper sent a malformed greeting"}},
        {"helper's greeting is cut short",
         [](RecordingBackend&) {
             return std::make_unique<ThreadLauncher>(AnsweringBytes({0x81, 0x06, 0x00, 0x54}));
         },
         {false, "the port helper sent a malformed greeting"}},
        {"helper answers nonsense",
         [](RecordingBackend&) {
             return std::make_unique<ThreadLauncher>(Answering({ValueFrame(1)}));
         },
         {false, "the port helper answered something other than a greeting"}},
    };
}

// A helper that greets and passes on what its own backend answers.
std::vector<LaunchCase> BackendAnswers() {
    return {
        {"helper's backend refuses",
         [](RecordingBackend& b) {
             b.enableResult = {false, "kernel lockdown forbids port I/O"};
             return std::make_unique<ThreadLauncher>(Serving(b));
         },
         {false, "kernel lockdown forbids port I/O"}},
        {"partial access",
         [](RecordingBackend& b) {
             b.enableResult = {true, "ports 0x0070-0x0073 are held by a kernel driver"};
             return std::make_unique<ThreadLauncher>(Serving(b));
         },
         {true, "ports 0x0070-0x0073 are held by a kernel driver"}},
        {"full access",
         [](RecordingBackend& b) { return std::make_unique<ThreadLauncher>(Serving(b)); },
         {true, ""}},
    };
}

// Enable's result for one case, the same when asked again, and without access an undriven bus.
void ExpectEnableOutcome(const LaunchCase& c) {
    RecordingBackend board;
    RemoteBackend backend(c.launcher(board));
    const EnableResult result = backend.Enable();
    EXPECT_EQ(result.ok, c.expected.ok) << c.name;
    EXPECT_EQ(result.reason, c.expected.reason) << c.name;
    // Asked again, the same answer without a second start.
    EXPECT_EQ(backend.Enable().reason, c.expected.reason) << c.name;
    // Without access the bus is undriven and nothing reaches the board.
    if (!result.ok) {
        EXPECT_EQ(backend.InByte(0x71), 0xFF) << c.name;
        EXPECT_EQ(backend.InWord(0x1808), 0xFFFF) << c.name;
        backend.OutByte(0x70, 0x10);
        EXPECT_TRUE(board.log.empty()) << c.name;
        EXPECT_EQ(backend.Fault(), "") << c.name;
    }
    EXPECT_LE(board.enableCalls, 1) << c.name;
}

// Every way the start can go, as Enable reports it: the reason line the window shows.
TEST(RemoteBackend, EnableReportsEachLaunchOutcome) {
    for (const auto& cases : {LaunchEndings(), GreetingFailures(), BackendAnswers()}) {
        for (const LaunchCase& c : cases) {
            ExpectEnableOutcome(c);
        }
    }
}

// A board that answers by port, so that values read through the helper can be told apart.
void Answer(RecordingBackend& board) {
    board.reader = [](Access::Op op, std::uint16_t port) -> std::uint16_t {
        return op == Access::InW ? 0x381B : static_cast<std::uint16_t>((port * 7) & 0xFF);
    };
}

// Through the helper the board sees exactly the accesses it sees in-process, in order, and the
// program reads the same values.
TEST(RemoteBackend, CarriesEverySequenceUnchanged) {
    RecordingBackend direct;
    RecordingBackend remoteBoard;
    Answer(direct);
    Answer(remoteBoard);
    RemoteBackend remote(std::make_unique<ThreadLauncher>(Serving(remoteBoard)));
    ASSERT_TRUE(remote.Enable().ok);
    std::vector<std::string> captions[2];
    CmosImage images[2]{};
    int i = 0;
    for (PortBackend* backend :
         {static_cast<PortBackend*>(&direct), static_cast<PortBackend*>(&remote)}) {
        PortIo io(*backend);
        ReadCmosImage(io, images[i]);
        images[i][0x59] ^= 0x40;
        WriteCmosImage(io, images[i]);
        settings::RunReadoutTick(
            io, [&](settings::TreeItem, const std::string& text) { captions[i].push_back(text); });
        io.WriteClockRegister(0x381B);
        // A read waits for its reply, so every write before it has reached the board.
        io.ReadClockRegister();
        ++i;
    }
    EXPECT_EQ(remote.Fault(), "");
    EXPECT_EQ(remoteBoard.log, direct.log);
    EXPECT_EQ(images[1], images[0]);
    EXPECT_EQ(captions[1], captions[0]);
}

TEST(RemoteBackend, RefusalAndHelperFaultBecomeTheFaultLine) {
    RecordingBackend board;
    RemoteBackend remote(std::make_unique<ThreadLauncher>(Serving(board)));
    ASSERT_TRUE(remote.Enable().ok);
    remote.OutByte(0x70, 0x85);
    remote.OutByte(0x70, 0x20);
    EXPECT_EQ(remote.InByte(0x71), 0xFF);
    EXPECT_EQ(remote.Fault(),
              "tarvo-helper refused outb 0x0070 0x85: the index sets the NMI mask bit");
    EXPECT_EQ(board.log, (std::vector<Access>{test::outb(0x70, 0x20), test::inb(0x71, 0xFF)}));

    RecordingBackend faulty;
    RemoteBackend second(std::make_unique<ThreadLauncher>(Serving(faulty)));
    ASSERT_TRUE(second.Enable().ok);
    faulty.fault = "the CMOS write did not complete";
    second.OutByte(0x70, 0x20);
    second.InByte(0x71);
    EXPECT_EQ(second.Fault(), "the CMOS write did not complete");
}

// A sequence sent in one go is judged access by access like the one-by-one calls: a refused
// write inside it reaches nothing and becomes the fault line, the reads after it still get their
// values in order, and once the helper is gone every read of a sequence is the undriven bus.
TEST(RemoteBackend, SequenceInOneGoIsJudgedAccessByAccess) {
    using Op = PortAccess::Op;
    RecordingBackend board;
    Answer(board);
    auto launcher = std::make_unique<ThreadLauncher>(Serving(board, SIGKILL));
    ThreadLauncher* thread = launcher.get();
    RemoteBackend remote(std::move(launcher));
    ASSERT_TRUE(remote.Enable().ok);
    std::vector<PortAccess> sequence = {
        {Op::kOutByte, 0x70, 0x20}, {Op::kInByte, 0x71, 0},     {Op::kOutByte, 0x70, 0x85},
        {Op::kOutByte, 0x71, 0x00}, {Op::kOutByte, 0x72, 0x90}, {Op::kInByte, 0x73, 0},
        {Op::kInWord, 0x1808, 0},
    };
    remote.Execute(sequence);
    EXPECT_EQ(sequence[1].value, (0x71 * 7) & 0xFF);
    EXPECT_EQ(sequence[5].value, (0x73 * 7) & 0xFF);
    EXPECT_EQ(sequence[6].value, 0x381B);
    EXPECT_EQ(remote.Fault(),
              "tarvo-helper refused outb 0x0070 0x85: the index sets the NMI mask bit");
    // The refused index leaves the address unknown, so the data write after it is refused too.
    EXPECT_EQ(board.log,
              (std::vector<Access>{test::outb(0x70, 0x20), test::inb(0x71, 0x71 * 7 & 0xFF),
                                   test::outb(0x72, 0x90), test::inb(0x73, 0x73 * 7 & 0xFF),
                                   test::inw(0x1808, 0x381B)}));

    const std::size_t before = board.log.size();
    shutdown(thread->helperFd, SHUT_RDWR);
    std::vector<PortAccess> after = {
        {Op::kOutByte, 0x70, 0x20}, {Op::kInByte, 0x71, 0}, {Op::kInWord, 0x1808, 0}};
    remote.Execute(after);
    EXPECT_EQ(after[1].value, 0xFF);
    EXPECT_EQ(after[2].value, 0xFFFF);
    EXPECT_EQ(board.log.size(), before);
}

// An index write travels with the access after it; one with nothing after it still reaches the
// board before the backend is gone.
TEST(RemoteBackend, TrailingIndexWriteIsNotLost) {
    RecordingBackend board;
    {
        RemoteBackend remote(std::make_unique<ThreadLauncher>(Serving(board)));
        ASSERT_TRUE(remote.Enable().ok);
        remote.OutByte(0x2E, 0x87);
        remote.OutByte(0x2E, 0x87);
        EXPECT_EQ(remote.Fault(), "");
        remote.OutByte(0x2E, 0xAA);
    }
    EXPECT_EQ(board.log, (std::vector<Access>{test::outb(0x2E, 0x87), test::outb(0x2E, 0x87),
                                              test::outb(0x2E, 0xAA)}));
}

// The helper killed mid-run: the program lives on, reads the undriven bus, drops writes, and
// Fault says once and for good what happened.
TEST(RemoteBackend, HelperDeathMidRunLeavesAnUndrivenBus) {
    RecordingBackend board;
    Answer(board);
    auto launcher = std::make_unique<ThreadLauncher>(Serving(board, SIGKILL));
    ThreadLauncher* thread = launcher.get();
    RemoteBackend remote(std::move(launcher));
    ASSERT_TRUE(remote.Enable().ok);
    EXPECT_EQ(remote.InByte(0x71), (0x71 * 7) & 0xFF);
    const std::size_t before = board.log.size();
    shutdown(thread->helperFd, SHUT_RDWR);  // the helper's end goes away as in a kill
    for (int i = 0; i < 3; ++i) {
        remote.OutByte(0x70, 0x20);  // no SIGPIPE, no exception
        EXPECT_EQ(remote.InByte(0x71), 0xFF);
        EXPECT_EQ(remote.InWord(0x1808), 0xFFFF);
        remote.OutWord(0x1808, 0x381B);
    }
    EXPECT_EQ(remote.Fault(), "The port helper was killed by signal 9; port access is lost.");
    EXPECT_EQ(board.log.size(), before);
}

// A helper that stops answering counts as gone after the reply time-out.
TEST(RemoteBackend, SilentHelperTimesOut) {
    RemoteBackend::Options options;
    options.replyTimeoutMs = 50;
    options.exitWaitMs = 500;
    // Greets and grants access, then falls silent.
    const ThreadLauncher::Body silent = Answering({HelloReplyFrame(), EnableReplyFrame(true, "")});
    RemoteBackend remote(std::make_unique<ThreadLauncher>(silent), options);
    ASSERT_TRUE(remote.Enable().ok);
    EXPECT_EQ(remote.InByte(0x71), 0xFF);
    EXPECT_EQ(remote.Fault(), "The port helper stopped answering; port access is lost.");
}

// The time limit holds for the whole reply: a helper that sends one byte at a time, each well
// within the limit, still counts as gone once the reply as a whole is late.
TEST(RemoteBackend, TricklingHelperTimesOutForTheWholeReply) {
    RemoteBackend::Options options;
    options.replyTimeoutMs = 300;
    options.exitWaitMs = 2000;
    const ThreadLauncher::Body trickling = [](int fd) {
        std::uint8_t buffer[64];
        if (!GreetAndGrant(fd)) {
            return Exited(1);
        }
        if (read(fd, buffer, sizeof buffer) <= 0) {
            return Exited(1);
        }
        // The read's value, 5 bytes, 100 ms apart: 500 ms for the whole reply.
        for (const std::uint8_t b : Encode(ValueFrame(0x42))) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (send(fd, &b, 1, MSG_NOSIGNAL) < 0) {
                return Exited(1);  // the client gave up, as it should
            }
        }
        while (read(fd, buffer, sizeof buffer) > 0) {
        }
        return Exited(0);
    };
    RemoteBackend remote(std::make_unique<ThreadLauncher>(trickling), options);
    ASSERT_TRUE(remote.Enable().ok);
    EXPECT_EQ(remote.InByte(0x71), 0xFF);
    EXPECT_EQ(remote.Fault(), "The port helper stopped answering; port access is lost.");
}

// Confirm answers for every write sent before it: true once the helper executed them all, false
// with the fault line when one was refused or the helper went away before executing them.
TEST(RemoteBackend, ConfirmProvesEveryWriteOrSaysWhy) {
    {
        RecordingBackend board;
        RemoteBackend remote(std::make_unique<ThreadLauncher>(Serving(board)));
        EXPECT_FALSE(remote.Confirm());  // nothing is executed before access was granted
        ASSERT_TRUE(remote.Enable().ok);
        remote.OutByte(0x70, 0x20);
        remote.OutByte(0x71, 0x55);
        remote.OutByte(0x70, 0x21);  // an index write still waiting goes with the confirmation
        EXPECT_TRUE(remote.Confirm());
        EXPECT_EQ(board.log, (std::vector<Access>{test::outb(0x70, 0x20), test::outb(0x71, 0x55),
                                                  test::outb(0x70, 0x21)}));
        remote.OutByte(0x71, 0x00);  // address 0x21 is fine; the NMI index is not
        remote.OutByte(0x70, 0x85);
        EXPECT_FALSE(remote.Confirm());
        EXPECT_EQ(remote.Fault(),
                  "tarvo-helper refused outb 0x0070 0x85: the index sets the NMI mask bit");
    }
    {
        // The helper takes the writes off the socket and dies before executing them.
        const ThreadLauncher::Body dying = [](int fd) {
            std::uint8_t buffer[64];
            if (!GreetAndGrant(fd)) {
                return Exited(1);
            }
            return read(fd, buffer, sizeof buffer) > 0 ? SIGKILL : Exited(1);
        };
        RemoteBackend remote(std::make_unique<ThreadLauncher>(dying));
        ASSERT_TRUE(remote.Enable().ok);
        remote.OutByte(0x70, 0x20);
        remote.OutByte(0x71, 0x55);
        EXPECT_FALSE(remote.Confirm());
        EXPECT_EQ(remote.Fault(), "The port helper was killed by signal 9; port access is lost.");
    }
}

// The launcher of the real board checks for its programs before starting anything; no pkexec
// runs here: the paths point at programs that do not exist or at a stand-in script, in a
// directory of the test's own (a program at a fixed name in a shared directory could be anyone's).
TEST(RealBoardLauncher, NamesWhatIsMissingAndWhatPkexecSaid) {
    const tarvo::test::TempDir temp;
    const std::string& dir = temp.Path();
    const std::string standIn = dir + "/tarvo-fake-pkexec";
    {
        FILE* f = std::fopen(standIn.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("#!/bin/sh\nexit 126\n", f);
        std::fclose(f);
        chmod(standIn.c_str(), 0700);
    }
    struct Case {
        bool root;
        HelperPaths paths;
        std::string reason;
    };
    const Case cases[] = {
        {false, {dir + "/no-pkexec", standIn}, "pkexec is missing: install the pkexec package"},
        {false, {standIn, dir + "/no-helper"}, "the port helper " + dir + "/no-helper is missing"},
        {true,
         {dir + "/no-pkexec", dir + "/no-helper"},
         "the port helper " + dir + "/no-helper is missing"},
        {false, {standIn, standIn}, "authentication for port access was dismissed"},
        {true, {dir + "/no-pkexec", standIn}, "the port helper ended with status 126"},
    };
    for (const Case& c : cases) {
        RemoteBackend backend(MakeHelperLauncher(c.root, c.paths));
        const EnableResult result = backend.Enable();
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.reason, c.reason);
    }
}

}  // namespace
}  // namespace tarvo::hw::remote
