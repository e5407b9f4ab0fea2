// SPDX-License-Identifier: GPL-3.0-or-later
#include "hw/remote/Protocol.h"

#include <algorithm>
#include <cstdio>

namespace tarvo::hw::remote {

namespace {

// Builds, serialises and parses the frames that both ends of the helper connection exchange.
// Builders fill a payload through the Put functions, AppendFrame writes type, length and payload
// to the byte stream, and on the receiving side FrameReader cuts that stream back into frames for
// the Decode functions to check. Integers travel low byte first and are assembled by shifts, so
// the host's byte order plays no part. The decoders that return an optional answer nullopt for a
// wrong type or size, while DecodeText takes a frame of any type.
void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    Put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    Put16(out, static_cast<std::uint16_t>(v >> 16));
}

// Does no bounds check: the caller must have made sure that `at + 1` lies inside `in`. The bytes
// 0x34 0x12 give 0x1234.
std::uint16_t Get16(const std::vector<std::uint8_t>& in, std::size_t at) {
    return static_cast<std::uint16_t>(in[at] | (in[at + 1] << 8));
}

std::uint32_t Get32(const std::vector<std::uint8_t>& in, std::size_t at) {
    return Get16(in, at) | (static_cast<std::uint32_t>(Get16(in, at + 2)) << 16);
}

void PutText(std::vector<std::uint8_t>& out, std::string_view text) {
    // The min keeps the subtraction from wrapping if `out` is already over the limit; room is then
    // 0 and no text is added. Bytes already in the payload count, so after the ok byte of an
    // enable reply 254 remain for the reason.
    const std::size_t room = kMaxPayload - std::min(out.size(), kMaxPayload);
    text = text.substr(0, room);
    out.insert(out.end(), text.begin(), text.end());
}

// The payload size each access demands: the port, then a write's value.
std::size_t RequestSize(PortOp op) {
    return IsReadOp(op) ? 2 : IsWordOp(op) ? 4 : 3;
}

}  // namespace

Frame HelloFrame(std::uint16_t version) {
    Frame f{FrameType::kHello, {}};
    Put32(f.payload, kProtocolMagic);
    Put16(f.payload, version);
    return f;
}

Frame HelloReplyFrame(std::uint16_t version) {
    Frame f = HelloFrame(version);
    f.type = FrameType::kHelloReply;
    return f;
}

Frame EnableFrame() {
    return {FrameType::kEnable, {}};
}

Frame SyncFrame() {
    return {FrameType::kSync, {}};
}

Frame SyncReplyFrame() {
    return {FrameType::kSyncReply, {}};
}

Frame EnableReplyFrame(bool ok, std::string_view reason) {
    Frame f{FrameType::kEnableReply, {static_cast<std::uint8_t>(ok ? 1 : 0)}};
    PutText(f.payload, reason);
    return f;
}

Frame ReadFrame(FrameType type, std::uint16_t port) {
    Frame f{type, {}};
    Put16(f.payload, port);
    return f;
}

Frame WriteFrame(FrameType type, std::uint16_t port, std::uint16_t value) {
    Frame f{type, {}};
    Put16(f.payload, port);
    // The width follows the type, not the value: any type but kOutWord sends just the low byte, so
    // 0x1285 goes out as 0x85.
    if (type == FrameType::kOutWord) {
        Put16(f.payload, value);
    } else {
        f.payload.push_back(static_cast<std::uint8_t>(value & 0xFF));
    }
    return f;
}

Frame ValueFrame(std::uint16_t value) {
    Frame f{FrameType::kValue, {}};
    Put16(f.payload, value);
    return f;
}

Frame TextFrame(FrameType type, std::string_view text) {
    Frame f{type, {}};
    PutText(f.payload, text);
    return f;
}

void AppendFrame(std::vector<std::uint8_t>& out, const Frame& frame) {
    // The length field and the copy below share this clamped size, so the header matches the bytes
    // that follow. A payload of 300 bytes goes out as 255, which the reader still accepts.
    const std::size_t size = std::min(frame.payload.size(), kMaxPayload);
    out.push_back(static_cast<std::uint8_t>(frame.type));
    Put16(out, static_cast<std::uint16_t>(size));
    out.insert(out.end(), frame.payload.begin(), frame.payload.begin() + size);
}

std::vector<std::uint8_t> Encode(const Frame& frame) {
    std::vector<std::uint8_t> out;
    AppendFrame(out, frame);
    return out;
}

std::optional<PortRequest> DecodePortRequest(const Frame& frame) {
    const std::optional<PortOp> op = AccessPortOp(frame.type);
    // An exact match, so surplus bytes are rejected like missing ones. It also keeps the fixed
    // offsets below in range: a byte write has 3 bytes, with its value at index 2.
    if (!op || frame.payload.size() != RequestSize(*op)) {
        return std::nullopt;
    }
    PortRequest r{frame.type, Get16(frame.payload, 0), 0};
    if (frame.type == FrameType::kOutByte) {
        r.value = frame.payload[2];
    } else if (frame.type == FrameType::kOutWord) {
        r.value = Get16(frame.payload, 2);
    }
    return r;
}

std::optional<std::uint16_t> DecodeHelloVersion(const Frame& frame) {
    // The size test must come before Get32, which would otherwise read past a short payload.
    // Either greeting type passes and the version is returned uncompared, so both checks are left
    // to the caller.
    if ((frame.type != FrameType::kHello && frame.type != FrameType::kHelloReply) ||
        frame.payload.size() != 6 || Get32(frame.payload, 0) != kProtocolMagic) {
        return std::nullopt;
    }
    return Get16(frame.payload, 4);
}

std::optional<std::uint16_t> DecodeValue(const Frame& frame) {
    if (frame.type != FrameType::kValue || frame.payload.size() != 2) {
        return std::nullopt;
    }
    return Get16(frame.payload, 0);
}

std::string DecodeText(const Frame& frame) {
    const std::size_t skip = frame.type == FrameType::kEnableReply ? 1 : 0;
    // Covers an empty payload and an enable reply without a reason, and keeps `begin() + skip`
    // within the payload.
    if (frame.payload.size() <= skip) {
        return {};
    }
    std::string text(frame.payload.begin() + static_cast<std::ptrdiff_t>(skip),
                     frame.payload.end());
    // One printable line, whatever arrived.
    for (char& c : text) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and be
        // blanked too, destroying UTF-8 text.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = ' ';
        }
    }
    return text;
}

std::optional<bool> DecodeEnableOk(const Frame& frame) {
    // Values above 1 count as malformed instead of being read as true.
    if (frame.type != FrameType::kEnableReply || frame.payload.empty() || frame.payload[0] > 1) {
        return std::nullopt;
    }
    return frame.payload[0] == 1;
}

std::string Describe(const PortRequest& request) {
    const std::optional<PortOp> op = AccessPortOp(request.type);
    if (!op) {
        char text[32];
        std::snprintf(text, sizeof text, "access 0x%04x", request.port);
        return text;
    }
    if (request.IsWrite()) {
        return AccessText(*op, request.port, request.value);
    }
    char port[16];
    std::snprintf(port, sizeof port, " 0x%04x", request.port);
    return std::string(PortOpName(*op)) + port;
}

void FrameReader::Feed(const std::uint8_t* data, std::size_t size) {
    // What was taken goes before anything is added, also when a frame is still incomplete: a
    // stream that always arrives in pieces ending mid-frame must not pile up.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos_));
    pos_ = 0;
    buffer_.insert(buffer_.end(), data, data + size);
}

std::optional<Frame> FrameReader::Next() {
    // pos_ never passes the end of buffer_, so the subtraction can't wrap. Once broken_ is set it
    // stays set, and no further frame comes out.
    if (broken_ || buffer_.size() - pos_ < kHeaderSize) {
        return std::nullopt;
    }
    const std::size_t size = Get16(buffer_, pos_ + 1);
    if (size > kMaxPayload) {
        broken_ = true;
        return std::nullopt;
    }
    // pos_ stays on the type byte, so the next call reads the same header again once more has been
    // fed. With a length of 2, the frame needs 5 bytes.
    if (buffer_.size() - pos_ < kHeaderSize + size) {
        return std::nullopt;
    }
    // An unknown type byte is passed on as it is; rejecting it is up to whoever takes the frame.
    Frame f{static_cast<FrameType>(buffer_[pos_]), {}};
    const auto begin = buffer_.begin() + static_cast<std::ptrdiff_t>(pos_ + kHeaderSize);
    f.payload.assign(begin, begin + static_cast<std::ptrdiff_t>(size));
    pos_ += kHeaderSize + size;
    // Frees the consumed bytes at once when nothing follows; otherwise they stay in buffer_ until
    // the next Feed.
    if (pos_ == buffer_.size()) {
        buffer_.clear();
        pos_ = 0;
    }
    return f;
}

}  // namespace tarvo::hw::remote
