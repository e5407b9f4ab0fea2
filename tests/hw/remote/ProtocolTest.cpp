// SPDX-License-Identifier: GPL-3.0-or-later
#include "hw/remote/Protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo::hw::remote {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Every frame the two ends build survives encoding and cutting into frames again, and its fields
// decode to what went in.
TEST(Protocol, FramesRoundTripWhateverTheChunking) {
    const std::vector<Frame> frames = {
        HelloFrame(),
        HelloReplyFrame(7),
        EnableFrame(),
        EnableReplyFrame(true, "CMOS through the kernel only"),
        ReadFrame(FrameType::kInByte, 0x0071),
        ReadFrame(FrameType::kInWord, 0x1808),
        WriteFrame(FrameType::kOutByte, 0x0296, 0xAB),
        WriteFrame(FrameType::kOutWord, 0x1808, 0x381B),
        ValueFrame(0xFFFF),
        TextFrame(FrameType::kRefused, "refused outb 0x0070 0x85: why"),
        TextFrame(FrameType::kError, std::string(400, 'x')),
    };
    Bytes stream;
    for (const Frame& f : frames) {
        AppendFrame(stream, f);
    }
    for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{5}, stream.size()}) {
        FrameReader reader;
        std::vector<Frame> got;
        for (std::size_t at = 0; at < stream.size(); at += chunk) {
            reader.Feed(stream.data() + at, std::min(chunk, stream.size() - at));
            while (std::optional<Frame> f = reader.Next()) {
                got.push_back(*f);
            }
        }
        ASSERT_EQ(got.size(), frames.size()) << "chunk " << chunk;
        EXPECT_FALSE(reader.Pending());
        for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
            EXPECT_EQ(got[i], frames[i]) << i;
        }
        // Text is cut to the longest payload the protocol allows.
        EXPECT_EQ(got.back().payload.size(), kMaxPayload);
    }
    EXPECT_EQ(DecodeHelloVersion(frames[1]), 7);
    EXPECT_EQ(DecodeEnableOk(frames[3]), true);
    EXPECT_EQ(DecodeText(frames[3]), "CMOS through the kernel only");
    EXPECT_EQ(DecodeValue(frames[8]), 0xFFFF);
    const std::optional<PortRequest> word = DecodePortRequest(frames[7]);
    ASSERT_TRUE(word);
    EXPECT_EQ(word->port, 0x1808);
    EXPECT_EQ(word->value, 0x381B);
    EXPECT_EQ(Describe(*word), "outw 0x1808 0x381b");
    EXPECT_EQ(Describe(*DecodePortRequest(frames[6])), "outb 0x0296 0xab");
    EXPECT_EQ(Describe(*DecodePortRequest(frames[4])), "inb 0x0071");
}

struct MalformedCase {
    const char* name;
    Frame frame;
};

// A request whose payload is not exactly its size, or whose type is no request, decodes to
// nothing; so does a greeting with another magic.
TEST(Protocol, MalformedFramesDecodeToNothing) {
    const MalformedCase cases[] = {
        {"short read", {FrameType::kInByte, {0x70}}},
        {"long read", {FrameType::kInWord, {0x08, 0x18, 0x00}}},
        {"short byte write", {FrameType::kOutByte, {0x70, 0x00}}},
        {"long byte write", {FrameType::kOutByte, {0x70, 0x00, 0x10, 0x00}}},
        {"short word write", {FrameType::kOutWord, {0x08, 0x18, 0x1B}}},
        {"reply type as request", {FrameType::kValue, {0x70, 0x00}}},
        {"unknown type", {static_cast<FrameType>(0x55), {0x70, 0x00}}},
    };
    for (const MalformedCase& c : cases) {
        EXPECT_FALSE(DecodePortRequest(c.frame)) << c.name;
    }
    Frame hello = HelloFrame();
    hello.payload[0] ^= 1;
    EXPECT_FALSE(DecodeHelloVersion(hello));
    EXPECT_FALSE(DecodeHelloVersion({FrameType::kHello, {}}));
    EXPECT_FALSE(DecodeEnableOk({FrameType::kEnableReply, {2}}));
    EXPECT_FALSE(DecodeValue({FrameType::kValue, {1}}));
}

TEST(Protocol, HugeLengthBreaksTheStreamAndTextComesOutAsOneLine) {
    FrameReader reader;
    const Bytes huge = {0x12, 0xFF, 0xFF, 0x70, 0x00, 0x10};
    reader.Feed(huge.data(), huge.size());
    EXPECT_FALSE(reader.Next());
    EXPECT_TRUE(reader.Broken());

    FrameReader truncated;
    const Bytes part = {0x12, 0x03, 0x00, 0x70};
    truncated.Feed(part.data(), part.size());
    EXPECT_FALSE(truncated.Next());
    EXPECT_FALSE(truncated.Broken());
    EXPECT_TRUE(truncated.Pending());

    EXPECT_EQ(DecodeText(TextFrame(FrameType::kRefused, "a\nb\tc\x7f")), "a b c ");
}

// A stream whose every piece ends in the middle of a frame (the helper's input from a client
// that sends that way): the reader keeps at most one frame's bytes however long it goes on.
TEST(Protocol, ReaderHoldsAtMostOneFrameWhateverThePieces) {
    Bytes stream;
    for (int i = 0; i < 20000; ++i) {
        AppendFrame(stream, WriteFrame(FrameType::kOutByte, 0x70, static_cast<std::uint16_t>(i)));
    }
    FrameReader reader;
    std::size_t frames = 0;
    std::size_t most = 0;
    for (std::size_t at = 0; at < stream.size(); at += 7) {  // 7: never a whole number of frames
        reader.Feed(stream.data() + at, std::min<std::size_t>(7, stream.size() - at));
        while (reader.Next()) {
            ++frames;
        }
        most = std::max(most, reader.Held());
    }
    EXPECT_EQ(frames, 20000u);
    EXPECT_LE(most, kHeaderSize + kMaxPayload + 7);
}

TEST(Protocol, SyncFramesAreEmpty) {
    EXPECT_EQ(Encode(SyncFrame()), (Bytes{0x03, 0x00, 0x00}));
    EXPECT_EQ(Encode(SyncReplyFrame()), (Bytes{0x83, 0x00, 0x00}));
}

}  // namespace
}  // namespace tarvo::hw::remote
