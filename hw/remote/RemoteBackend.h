// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "hw/PortBackend.h"
#include "hw/remote/HelperLauncher.h"
#include "hw/remote/Protocol.h"

namespace tarvo::hw::remote {

// The port backend of a program whose port access lives in a helper process. Enable starts the
// helper, shakes hands and asks it for access; every failure on the way is the reason line of
// the result. Writes go out without waiting (an index write travels with the access after it);
// a read waits for its value. When the helper ends
// or stops answering, the backend keeps the process alive and acts as an undriven bus, and
// Fault says so; a refusal or fault that the helper reports is Fault's line too.
class RemoteBackend : public PortBackend {
public:
    struct Options {
        // A reply (a read's value, every value of a sequence, a confirmation) not complete by
        // then counts as a dead helper, however it trickles in.
        int replyTimeoutMs = 5000;
        int exitWaitMs = 5000;  // how long the destructor waits for the helper to end
    };

    explicit RemoteBackend(std::unique_ptr<HelperLauncher> launcher);
    RemoteBackend(std::unique_ptr<HelperLauncher> launcher, Options options);
    ~RemoteBackend() override;

    RemoteBackend(const RemoteBackend&) = delete;
    RemoteBackend& operator=(const RemoteBackend&) = delete;

    EnableResult Enable() override;
    std::uint8_t InByte(std::uint16_t port) override;
    std::uint16_t InWord(std::uint16_t port) override;
    void OutByte(std::uint16_t port, std::uint8_t value) override;
    void OutWord(std::uint16_t port, std::uint16_t value) override;
    std::string Fault() override;
    // One round trip: the helper answers once everything sent before has been executed, after
    // any refusal or fault of it.
    bool Confirm() override;
    // The whole sequence goes out in one send; its reads' values then come back in order.
    void Execute(std::span<PortAccess> accesses) override;

private:
    EnableResult Start();
    std::uint16_t Read(FrameType type, std::uint16_t port, std::uint16_t undriven);
    using Deadline = std::chrono::steady_clock::time_point;
    Deadline ReplyDeadline() const;
    // The value of the oldest read still unanswered, or `undriven` once the helper is gone.
    std::uint16_t TakeValue(std::uint16_t undriven, Deadline deadline);
    void Write(FrameType type, std::uint16_t port, std::uint16_t value);
    bool Send(const Frame& frame);  // with the index writes that wait for it
    bool Flush();
    // The next frame that is not a notice (kRefused, kFault are taken in passing); nullopt when
    // the helper is gone or the frame is not complete by `deadline` (nullopt: no limit).
    std::optional<Frame> Receive(std::optional<Deadline> deadline);
    // Why the handshake found no answer: a malformed or cut greeting, or how the helper ended.
    std::string NoAnswerReason(const char* what);
    // Takes what has arrived without waiting, so that notices and an ended helper show up.
    void Poll();
    bool Pump(int timeoutMs);
    void Note(const Frame& frame);
    void Lose(const std::string& why);
    void Close();
    std::string EarlyExitReason();

    std::unique_ptr<HelperLauncher> launcher_;
    Options options_;
    std::optional<HelperConnection> connection_;
    FrameReader reader_;
    std::vector<std::uint8_t> pending_;  // encoded index writes not sent yet
    std::optional<EnableResult> enabled_;
    bool live_ = false;  // accesses travel to the helper
    std::string fault_;
};

}  // namespace tarvo::hw::remote
