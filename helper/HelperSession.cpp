// SPDX-License-Identifier: GPL-3.0-or-later
#include "helper/HelperSession.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <span>
#include <string>

#include "posix/WriteAll.h"

namespace tarvo::helper {

using hw::remote::FrameType;

// Input may be cut anywhere: one call can complete several frames or none, and `reader_` keeps the
// rest for the next call. Replies are appended in the order of the requests.
bool HelperSession::Feed(const std::uint8_t* data, std::size_t size,
                         std::vector<std::uint8_t>& out) {
    if (over_) {
        return false;
    }
    reader_.Feed(data, size);
    // `over_` is tested before each frame, so requests that arrived in the same batch behind a
    // fatal one are not executed.
    while (!over_) {
        std::optional<hw::remote::Frame> frame = reader_.Next();
        if (!frame) {
            break;
        }
        Handle(*frame, out);
    }
    // Tested after the complete frames were handled, so their replies precede the error frame.
    if (!over_ && reader_.Broken()) {
        End("frame longer than the protocol allows", out);
    }
    return !over_;
}

// The stages only move forward, from greeting to enabling to serving, and no port request is
// decoded before the last one.
void HelperSession::Handle(const hw::remote::Frame& frame, std::vector<std::uint8_t>& out) {
    switch (stage_) {
        case Stage::kHello: {
            const std::optional<std::uint16_t> version = hw::remote::DecodeHelloVersion(frame);
            if (frame.type != FrameType::kHello || !version) {
                End("expected a greeting", out);
            } else if (*version != hw::remote::kProtocolVersion) {
                End("the port helper speaks protocol version " +
                        std::to_string(hw::remote::kProtocolVersion) + ", not " +
                        std::to_string(*version),
                    out);
            } else {
                hw::remote::AppendFrame(out, hw::remote::HelloReplyFrame());
                stage_ = Stage::kEnable;
            }
            return;
        }
        case Stage::kEnable: {
            if (frame.type != FrameType::kEnable || !frame.payload.empty()) {
                End("expected the enable request", out);
                return;
            }
            hw::EnableResult result = backend_.Enable();
            if (result.ok && afterEnable_) {
                // Overwriting `result` makes the reply and the stage below follow a failure of the
                // hook just as they follow a refusal by the backend.
                if (std::optional<std::string> why = afterEnable_()) {
                    result = {false, *why};
                }
            }
            hw::remote::AppendFrame(out, hw::remote::EnableReplyFrame(result.ok, result.reason));
            if (result.ok) {
                stage_ = Stage::kServing;
            } else {
                over_ = true;  // nothing more to do; the client hears the reason and closes
            }
            return;
        }
        case Stage::kServing: {
            if (frame.type == FrameType::kSync && frame.payload.empty()) {
                // Every access before it has been executed; the backend's own confirmation (a
                // simulated board saves its state) comes before the answer, and so does its fault.
                backend_.Confirm();
                SendFault(out);
                hw::remote::AppendFrame(out, hw::remote::SyncReplyFrame());
                return;
            }
            const std::optional<hw::remote::PortRequest> request =
                hw::remote::DecodePortRequest(frame);
            if (!request) {
                // Large enough for any value: 29 characters of text, "0x", at most eight digits
                // and the terminating null make 40.
                char text[48];
                std::snprintf(text, sizeof text, "unknown or malformed request 0x%02x",
                              static_cast<unsigned>(frame.type));
                End(text, out);
                return;
            }
            Serve(*request, out);
            return;
        }
    }
}

// A refusal does not end the session. An accepted write has no reply of its own, so the client
// hears of it only when it was refused or brought up a fault.
void HelperSession::Serve(const hw::remote::PortRequest& request, std::vector<std::uint8_t>& out) {
    if (const std::optional<std::string> why = policy_.Admit(request)) {
        hw::remote::AppendFrame(
            out, hw::remote::TextFrame(FrameType::kRefused,
                                       "refused " + hw::remote::Describe(request) + ": " + *why));
        if (!request.IsWrite()) {
            // A read is answered with a value even when refused, so that requests and values stay
            // paired for the client: all ones in the width it asked for, 0xFF or 0xFFFF.
            hw::remote::AppendFrame(out, hw::remote::ValueFrame(request.IsWord() ? 0xFFFF : 0xFF));
        }
        return;
    }
    std::uint16_t value = 0;
    switch (request.type) {
        case FrameType::kInByte:
            value = backend_.InByte(request.port);
            break;
        case FrameType::kInWord:
            value = backend_.InWord(request.port);
            break;
        case FrameType::kOutByte:
            backend_.OutByte(request.port, static_cast<std::uint8_t>(request.value));
            break;
        // Takes every type not named above as a word write; a new kind of request needs its own
        // case.
        default:
            backend_.OutWord(request.port, request.value);
            break;
    }
    if (!request.IsWrite()) {
        // The policy sees the result of every read that was executed, but not the placeholder of a
        // refused one.
        policy_.Observe(request, value);
        hw::remote::AppendFrame(out, hw::remote::ValueFrame(value));
    }
    SendFault(out);
}

// Sends at most one fault in a session; `faultSent_` stays set, so a later, different fault is not
// reported.
void HelperSession::SendFault(std::vector<std::uint8_t>& out) {
    if (!faultSent_) {
        const std::string fault = backend_.Fault();
        if (!fault.empty()) {
            faultSent_ = true;
            hw::remote::AppendFrame(out, hw::remote::TextFrame(FrameType::kFault, fault));
        }
    }
}

// Only appends the frame and marks the session; ServeHelper still has to write it out.
void HelperSession::End(const std::string& why, std::vector<std::uint8_t>& out) {
    hw::remote::AppendFrame(out, hw::remote::TextFrame(FrameType::kError, why));
    over_ = true;
}

// Exit status 1 stands for input that stopped inside a frame or replies that could not be written,
// 2 for a session that ended itself, such as by a protocol error or a refused enable request.
int ServeHelper(hw::PortBackend& backend, int in, int out, HelperSession::AfterEnable afterEnable) {
    HelperSession session(backend, std::move(afterEnable));
    std::vector<std::uint8_t> replies;
    std::uint8_t buffer[4096];
    for (;;) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return session.FinishedCleanly() ? 0 : 1;
        }
        // Feed only appends, so without this the earlier replies would go out again.
        replies.clear();
        const bool going = session.Feed(buffer, static_cast<std::size_t>(n), replies);
        // Replies go out once per batch of input: pipelined writes cost no extra wake-ups.
        if (posix::WriteAll(out, std::span<const std::uint8_t>(replies)) != 0 || !going) {
            return going ? 1 : 2;
        }
    }
}

}  // namespace tarvo::helper
