// SPDX-License-Identifier: GPL-3.0-or-later
#include "helper/HelperSession.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "PolicyCases.h"
#include "RecordingBackend.h"

namespace tarvo::helper {
namespace {

using hw::remote::Frame;
using hw::remote::FrameType;
using Bytes = std::vector<std::uint8_t>;
using test::outb;

// Encodes the frames back to back into one byte string, so a single Feed call receives several
// requests at once and a case can splice raw, malformed bytes between well-formed ones.
Bytes Join(const std::vector<Frame>& frames) {
    Bytes out;
    for (const Frame& f : frames) {
        hw::remote::AppendFrame(out, f);
    }
    return out;
}

// The left side is taken by value, so `kOpening + ...` extends a copy and the shared opening stays
// as it is for the next case.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Decodes a reply stream so that cases compare whole frames and not bytes. It stops at the first
// nullopt; bytes left behind that point are not reported.
std::vector<Frame> Frames(const Bytes& bytes) {
    hw::remote::FrameReader reader;
    reader.Feed(bytes.data(), bytes.size());
    std::vector<Frame> out;
    while (std::optional<Frame> f = reader.Next()) {
        out.push_back(*f);
    }
    return out;
}

// The greeting and the enable request have to come first, in this order, before port accesses are
// served. Cases that leave out one of them expect an error frame in place of an answer.
const Bytes kOpening = Join({hw::remote::HelloFrame(), hw::remote::EnableFrame()});
const std::vector<Frame> kOpeningReplies = {hw::remote::HelloReplyFrame(),
                                            hw::remote::EnableReplyFrame(true, "")};

// The value goes in as 16 bits although the request is a byte write; the callers here stay within
// 0xFF.
Frame Out(std::uint16_t port, std::uint16_t value) {
    return hw::remote::WriteFrame(FrameType::kOutByte, port, value);
}
Frame In(std::uint16_t port) {
    return hw::remote::ReadFrame(FrameType::kInByte, port);
}

// `over` and `clean` are separate outcomes: a truncated frame leaves the session waiting for the
// rest (`over` false), yet an input that stops there is not clean.
struct SessionCase {
    const char* name;
    Bytes input;
    std::vector<Frame> replies;          // all of them, in order
    std::vector<test::Access> accesses;  // what reached the board
    bool over;                           // the session ended itself
    bool clean;                          // an input that ends here ended between frames
};

std::vector<SessionCase> Cases() {
    // 0x85 is index 0x05 with bit 7 set, and at port 0x70 that bit masks the NMI.
    const Frame nmiRefusal = hw::remote::TextFrame(
        FrameType::kRefused, "refused outb 0x0070 0x85: the index sets the NMI mask bit");
    auto with = [](std::vector<Frame> a, const std::vector<Frame>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // A write that is carried out gets no reply, so `replies` lists just read values, refusals,
    // confirmations and errors: in the first case three requests give two values. A refused read
    // gives two frames, the refusal and then 0xFF, so the client waiting for a value still gets
    // one. Raw bytes follow the frame layout of type, length low byte, length high byte, payload:
    // 0x12 0x03 0x00 0x70 0x10 announces three payload bytes and brings two, while 0xFF 0xFF
    // announces 65535.
    return {
        {"serves reads and writes",
         kOpening +
             Join({Out(0x70, 0x10), In(0x71), hw::remote::ReadFrame(FrameType::kInWord, 0x1808)}),
         with(kOpeningReplies, {hw::remote::ValueFrame(0xFF), hw::remote::ValueFrame(0xFFFF)}),
         {outb(0x70, 0x10), test::inb(0x71, 0xFF), test::inw(0x1808, 0xFFFF)},
         false,
         true},
        {"refused write after an allowed index reaches nothing",
         kOpening + Join({Out(0x70, 0x0B), Out(0x71, 0x00), In(0x71)}),
         with(kOpeningReplies,
              {hw::remote::TextFrame(FrameType::kRefused,
                                     "refused outb 0x0071 0x00: CMOS address 0x0b is not written "
                                     "by this program"),
               hw::remote::ValueFrame(0xFF)}),
         {outb(0x70, 0x0B), test::inb(0x71, 0xFF)},
         false,
         true},
        {"NMI bit refused, session goes on",
         kOpening + Join({Out(0x70, 0x85), Out(0x70, 0x20)}),
         with(kOpeningReplies, {nmiRefusal}),
         {outb(0x70, 0x20)},
         false,
         true},
        {"confirmation comes after what went before, refusals included",
         kOpening + Join({Out(0x70, 0x20), Out(0x70, 0x85), hw::remote::SyncFrame(),
                          Out(0x70, 0x21), hw::remote::SyncFrame()}),
         with(kOpeningReplies,
              {nmiRefusal, hw::remote::SyncReplyFrame(), hw::remote::SyncReplyFrame()}),
         {outb(0x70, 0x20), outb(0x70, 0x21)},
         false,
         true},
        {"confirmation with a payload ends the session",
         kOpening + Join({{FrameType::kSync, {0x00}}, Out(0x70, 0x20)}),
         with(kOpeningReplies,
              {hw::remote::TextFrame(FrameType::kError, "unknown or malformed request 0x03")}),
         {},
         true,
         false},
        {"refused read answers the undriven bus",
         kOpening + Join({In(0x80)}),
         with(kOpeningReplies,
              {hw::remote::TextFrame(FrameType::kRefused,
                                     "refused inb 0x0080: port outside the board's ranges"),
               hw::remote::ValueFrame(0xFF)}),
         {},
         false,
         true},
        {"wrong version",
         Join({hw::remote::HelloFrame(1), hw::remote::EnableFrame()}),
         {hw::remote::TextFrame(FrameType::kError,
                                "the port helper speaks protocol version 2, not 1")},
         {},
         true,
         false},
        {"access before the greeting",
         Join({Out(0x70, 0x10)}),
         {hw::remote::TextFrame(FrameType::kError, "expected a greeting")},
         {},
         true,
         false},
        {"access before enable",
         Join({hw::remote::HelloFrame(), Out(0x70, 0x10)}),
         {hw::remote::HelloReplyFrame(),
          hw::remote::TextFrame(FrameType::kError, "expected the enable request")},
         {},
         true,
         false},
        {"enable twice",
         kOpening + Join({hw::remote::EnableFrame(), Out(0x70, 0x10)}),
         with(kOpeningReplies,
              {hw::remote::TextFrame(FrameType::kError, "unknown or malformed request 0x02")}),
         {},
         true,
         false},
        {"unknown request ends before what follows",
         kOpening + Bytes{0x55, 0x00, 0x00} + Join({Out(0x70, 0x10)}),
         with(kOpeningReplies,
              {hw::remote::TextFrame(FrameType::kError, "unknown or malformed request 0x55")}),
         {},
         true,
         false},
        {"request with a wrong size",
         kOpening + Join({{FrameType::kOutByte, {0x70, 0x00}}, Out(0x70, 0x10)}),
         with(kOpeningReplies,
              {hw::remote::TextFrame(FrameType::kError, "unknown or malformed request 0x12")}),
         {},
         true,
         false},
        {"huge length",
         kOpening + Bytes{0x12, 0xFF, 0xFF, 0x70, 0x00, 0x10},
         with(kOpeningReplies,
              {hw::remote::TextFrame(FrameType::kError, "frame longer than the protocol allows")}),
         {},
         true,
         false},
        {"truncated frame is never executed",
         kOpening + Bytes{0x12, 0x03, 0x00, 0x70, 0x10},
         kOpeningReplies,
         {},
         false,
         false},
    };
}

TEST(HelperSession, AnswersOrEndsAndExecutesOnlyWhatItMay) {
    for (const SessionCase& c : Cases()) {
        test::RecordingBackend backend;
        HelperSession session(backend);
        Bytes out;
        // Feed returns true while the session can go on, hence the negation when it is compared
        // with `over`.
        const bool going = session.Feed(c.input.data(), c.input.size(), out);
        EXPECT_EQ(Frames(out), c.replies) << c.name;
        EXPECT_EQ(backend.log, c.accesses) << c.name;
        EXPECT_EQ(!going, c.over) << c.name;
        // Asked before the extra request below is fed, because those bytes could change the
        // answer.
        EXPECT_EQ(session.FinishedCleanly(), c.clean) << c.name;
        // Once over, nothing more is taken.
        Bytes more = Join({Out(0x70, 0x10)});
        Bytes after;
        // For the truncated case this request's first byte, 0x12, would become the missing third
        // payload byte. What a session that is still going does with it is therefore not checked,
        // only what an ended one does.
        session.Feed(more.data(), more.size(), after);
        if (c.over) {
            EXPECT_TRUE(after.empty()) << c.name;
            EXPECT_EQ(backend.log, c.accesses) << c.name;
        }
    }
}

// `over` tells whether this enable result should end the session.
struct EnableCase {
    hw::EnableResult result;
    bool over;
};

// The backend's answer crosses as it is: a refusal with its reason ends the session, partial
// access keeps it going with its reason.
TEST(HelperSession, PassesTheEnableResultAndTheBackendsFault) {
    for (const EnableCase& c : {EnableCase{{false, "this is not the board"}, true},
                                EnableCase{{true, "CMOS settings stay off"}, false}}) {
        test::RecordingBackend backend;
        // Set before Feed, since the enable request is handled inside that call.
        backend.enableResult = c.result;
        HelperSession session(backend);
        Bytes out;
        // The read behind the opening shows whether the session went on: it is the one access
        // logged after partial access and is missing after a refusal.
        const Bytes input = kOpening + Join({In(0x71)});
        EXPECT_EQ(session.Feed(input.data(), input.size(), out), !c.over);
        const std::vector<Frame> replies = Frames(out);
        // Fatal on failure, because replies[1] is read next; replies[0] is the answer to the
        // greeting.
        ASSERT_GE(replies.size(), 2u);
        EXPECT_EQ(replies[1], hw::remote::EnableReplyFrame(c.result.ok, c.result.reason));
        EXPECT_EQ(backend.log.size(), c.over ? 0u : 1u);
    }
    test::RecordingBackend backend;
    HelperSession session(backend);
    Bytes out;
    // The opening runs while the backend has no fault, so the fault can first be noticed during
    // the writes.
    session.Feed(kOpening.data(), kOpening.size(), out);
    backend.fault = "the CMOS write did not complete";
    // Two writes with the fault still set: if it were reported per access, a second fault frame
    // would show up.
    const Bytes writes = Join({Out(0x70, 0x10), Out(0x70, 0x11)});
    // Drops the opening's replies, leaving what the writes produced.
    out.clear();
    session.Feed(writes.data(), writes.size(), out);
    // Said once, after the access that found it.
    EXPECT_EQ(Frames(out), std::vector<Frame>{hw::remote::TextFrame(
                               FrameType::kFault, "the CMOS write did not complete")});
}

// Any bytes at all, after a proper opening or not: the session never crashes, and every access
// that reached the board is one the policy admits in that order.
TEST(HelperSession, RandomInputNeverExecutesARefusedAccess) {
    // A fixed seed gives the same inputs in each execution, so a failing run number can be
    // reproduced.
    std::mt19937 rng(20261216);
    int executed = 0;
    for (int run = 0; run < 3000; ++run) {
        test::RecordingBackend backend;
        HelperSession session(backend);
        // Every fourth run starts without the opening and so meets the checks on the greeting and
        // on enable.
        Bytes input = run % 4 == 0 ? Bytes{} : kOpening;
        // Counts steps, not bytes: each of the 0 to 199 steps adds either one raw byte or one
        // whole frame.
        const int length = static_cast<int>(rng() % 200);
        for (int i = 0; i < length; ++i) {
            // Mostly plausible frames, so that the policy, not only the framing, is exercised.
            if (rng() % 3 == 0) {
                // A stray byte also shifts the framing, so the frames after it may be read from
                // the wrong offset.
                input.push_back(static_cast<std::uint8_t>(rng()));
            } else {
                const std::uint16_t ports[] = {0x70, 0x71,  0x72,  0x73,  0x2E,
                                               0x2F, 0x295, 0x296, 0x1808};
                // The 9 is the number of entries in `ports` and has to change with it.
                const std::uint16_t port = ports[rng() % 9];
                // The four access types are consecutive from 0x10, so 0x10 + 0..3 picks one of
                // them; kOutByte is 0x12.
                const auto type = static_cast<FrameType>(0x10 + rng() % 4);
                hw::remote::AppendFrame(
                    input,
                    type == FrameType::kInByte || type == FrameType::kInWord
                        ? hw::remote::ReadFrame(type, port)
                        : hw::remote::WriteFrame(type, port, static_cast<std::uint16_t>(rng())));
            }
        }
        Bytes out;
        // The result is ignored, because a random input may or may not end the session.
        session.Feed(input.data(), input.size(), out);
        // The log holds just what reached the backend, so the policy is replayed over the accesses
        // as the board saw them, without the refused ones in between. A nullopt means that the
        // step was admitted.
        const std::vector<std::optional<std::string>> replay = test::JudgeSteps(backend.log);
        for (std::size_t i = 0; i < replay.size(); ++i) {
            ASSERT_EQ(replay[i], std::nullopt) << test::ToString(backend.log[i]) << " run " << run;
        }
        executed += static_cast<int>(backend.log.size());
    }
    EXPECT_GT(executed, 1000);  // the runs did reach the board, so the replay had work to do
}

// On file descriptors: the helper ends when its input closes; the exit status tells how.
TEST(ServeHelper, EndsWhenInputClosesWithStatusByHowItEnded) {
    struct Case {
        Bytes input;
        int status;
    };
    // Status 0 is an input that ended between frames, 1 one that broke off inside a frame (here
    // within its header), and 2 a session that ended itself, here on a read before the greeting.
    const Case cases[] = {
        {kOpening + Join({Out(0x70, 0x10), In(0x71)}), 0},
        {kOpening + Bytes{0x12, 0x03}, 1},
        {Join({In(0x71)}), 2},
    };
    for (const Case& c : cases) {
        int in[2];
        int out[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        // The whole input is written before anything reads it, in the same thread. That works as
        // long as it fits into the pipe's buffer; a larger input would block here.
        ASSERT_EQ(write(in[1], c.input.data(), c.input.size()),
                  static_cast<ssize_t>(c.input.size()));
        // The helper sees end of input only when no write end is open, so leaving this one open
        // would make ServeHelper wait forever in the cases where the session does not end itself.
        close(in[1]);
        test::RecordingBackend backend;
        EXPECT_EQ(ServeHelper(backend, in[0], out[1]), c.status);
        close(in[0]);
        // With the last write end closed, the read below returns 0 instead of blocking if the
        // helper wrote nothing.
        close(out[1]);
        std::uint8_t buffer[512];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        close(out[0]);
        // Even the input without a greeting is answered, with an error frame, so some bytes are
        // expected in each case.
        EXPECT_GT(n, 0);
    }
}

}  // namespace
}  // namespace tarvo::helper
