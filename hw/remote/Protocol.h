// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hw/PortOp.h"

// The wire between the window and the privileged helper: one definition for both ends.
//
// A frame is a type byte, a little-endian 16-bit payload length and the payload. The client
// opens with kHello (magic and version); the helper answers kHelloReply or kError. kEnable asks
// for port access once. A read waits for its kValue; writes get no reply unless refused, so they
// can be pipelined. kSync is answered by kSyncReply once everything sent before it was executed:
// any refusal or fault of those accesses arrives before it. A refused access is answered by
// kRefused (a refused read still gets its kValue, the undriven bus), and kFault reports once that
// the helper's own backend lost the board. kError ends the conversation: the helper exits after
// sending it.
namespace tarvo::hw::remote {

inline constexpr std::uint16_t kProtocolVersion = 2;
inline constexpr std::uint32_t kProtocolMagic = 0x4F565254;  // "TRVO" on the wire
// No frame of this protocol needs more; a longer one is refused outright (no resync).
inline constexpr std::size_t kMaxPayload = 255;
inline constexpr std::size_t kHeaderSize = 3;

enum class FrameType : std::uint8_t {
    // client -> helper
    kHello = 0x01,    // u32 magic, u16 version
    kEnable = 0x02,   // empty
    kSync = 0x03,     // empty
    kInByte = 0x10,   // u16 port
    kInWord = 0x11,   // u16 port
    kOutByte = 0x12,  // u16 port, u8 value
    kOutWord = 0x13,  // u16 port, u16 value (the four accesses in PortOp's order)
    // helper -> client
    kHelloReply = 0x81,   // u32 magic, u16 version
    kEnableReply = 0x82,  // u8 ok, text reason
    kSyncReply = 0x83,    // empty
    kValue = 0x90,        // u16 value
    kRefused = 0xE0,      // text: which access and why
    kFault = 0xE1,        // text: accesses stopped reaching the board (sent once)
    kError = 0xEF,        // text; the helper ends
};

// The frame that carries a port access.
constexpr FrameType AccessFrameType(PortOp op) {
    return static_cast<FrameType>(static_cast<std::uint8_t>(FrameType::kInByte) +
                                  static_cast<std::uint8_t>(op));
}
static_assert(AccessFrameType(PortOp::kInWord) == FrameType::kInWord &&
              AccessFrameType(PortOp::kOutByte) == FrameType::kOutByte &&
              AccessFrameType(PortOp::kOutWord) == FrameType::kOutWord);

// The port access a frame type carries; nullopt for the frames that carry none.
constexpr std::optional<PortOp> AccessPortOp(FrameType type) {
    const int op = static_cast<int>(type) - static_cast<int>(FrameType::kInByte);
    if (op < 0 || op > static_cast<int>(PortOp::kOutWord)) {
        return std::nullopt;
    }
    return static_cast<PortOp>(op);
}
static_assert(AccessPortOp(FrameType::kOutWord) == PortOp::kOutWord &&
              !AccessPortOp(FrameType::kSync) && !AccessPortOp(FrameType::kValue));

struct Frame {
    FrameType type{};
    std::vector<std::uint8_t> payload;

    bool operator==(const Frame&) const = default;
};

// Frame builders; text is cut to kMaxPayload bytes.
Frame HelloFrame(std::uint16_t version = kProtocolVersion);
Frame HelloReplyFrame(std::uint16_t version = kProtocolVersion);
Frame EnableFrame();
Frame SyncFrame();
Frame SyncReplyFrame();
Frame EnableReplyFrame(bool ok, std::string_view reason);
Frame ReadFrame(FrameType type, std::uint16_t port);
Frame WriteFrame(FrameType type, std::uint16_t port, std::uint16_t value);
Frame ValueFrame(std::uint16_t value);
Frame TextFrame(FrameType type, std::string_view text);

void AppendFrame(std::vector<std::uint8_t>& out, const Frame& frame);
std::vector<std::uint8_t> Encode(const Frame& frame);

// A port access as it travels: the request type gives operation and width.
struct PortRequest {
    FrameType type{};
    std::uint16_t port = 0;
    std::uint16_t value = 0;  // writes only

    bool IsWrite() const { return type == FrameType::kOutByte || type == FrameType::kOutWord; }
    bool IsWord() const { return type == FrameType::kInWord || type == FrameType::kOutWord; }
};

// The fields of a frame whose payload has exactly the size its type demands; nullopt otherwise.
std::optional<PortRequest> DecodePortRequest(const Frame& frame);
std::optional<std::uint16_t> DecodeHelloVersion(const Frame& frame);  // kHello or kHelloReply
std::optional<std::uint16_t> DecodeValue(const Frame& frame);
std::string DecodeText(const Frame& frame);  // kRefused, kFault, kError, kEnableReply's reason
std::optional<bool> DecodeEnableOk(const Frame& frame);

// "outb 0x0070 0x85", "inw 0x1808": how an access is named in refusals and faults.
std::string Describe(const PortRequest& request);

// Cuts a byte stream into frames. Feed what arrived, then take frames until none is complete.
class FrameReader {
public:
    void Feed(const std::uint8_t* data, std::size_t size);
    std::optional<Frame> Next();
    // A frame announced a payload above kMaxPayload; the stream cannot be trusted any more.
    bool Broken() const { return broken_; }
    // Bytes of an incomplete frame are waiting (a stream that ends here was cut short).
    bool Pending() const { return pos_ < buffer_.size(); }
    // Bytes kept: at most one incomplete frame once the complete ones have been taken, whatever
    // the sizes of the pieces the stream arrived in.
    std::size_t Held() const { return buffer_.size(); }

private:
    std::vector<std::uint8_t> buffer_;
    std::size_t pos_ = 0;
    bool broken_ = false;
};

}  // namespace tarvo::hw::remote
