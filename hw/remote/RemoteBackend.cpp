// SPDX-License-Identifier: GPL-3.0-or-later
#include "hw/remote/RemoteBackend.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "hw/BoardPorts.h"

namespace tarvo::hw::remote {

RemoteBackend::RemoteBackend(std::unique_ptr<HelperLauncher> launcher)
    : RemoteBackend(std::move(launcher), Options{}) {}

RemoteBackend::RemoteBackend(std::unique_ptr<HelperLauncher> launcher, Options options)
    : launcher_(std::move(launcher)), options_(options) {}

RemoteBackend::~RemoteBackend() {
    Close();
}

EnableResult RemoteBackend::Enable() {
    if (!enabled_) {
        enabled_ = Start();
        live_ = enabled_->ok;
        if (!live_) {
            Close();
        }
    }
    return *enabled_;
}

EnableResult RemoteBackend::Start() {
    LaunchOutcome launched = launcher_->Launch();
    if (!launched.connection) {
        return {false, launched.error};
    }
    connection_ = std::move(launched.connection);
    if (!Send(HelloFrame())) {
        return {false, EarlyExitReason()};
    }
    // No time limit: the user may be typing a password for pkexec.
    std::optional<Frame> hello = Receive(std::nullopt);
    if (!hello) {
        return {false, NoAnswerReason("greeting")};
    }
    if (hello->type == FrameType::kError) {
        return {false, DecodeText(*hello)};
    }
    const std::optional<std::uint16_t> version = DecodeHelloVersion(*hello);
    if (hello->type != FrameType::kHelloReply) {
        return {false, "the port helper answered something other than a greeting"};
    }
    if (!version) {
        return {false, "the port helper sent a malformed greeting"};
    }
    if (*version != kProtocolVersion) {
        return {false, "the port helper speaks protocol version " + std::to_string(*version) +
                           ", this program version " + std::to_string(kProtocolVersion)};
    }
    std::optional<Frame> reply;
    if (!Send(EnableFrame())) {
        return {false, EarlyExitReason()};
    }
    if (!(reply = Receive(std::nullopt))) {
        return {false, NoAnswerReason("answer to the enable request")};
    }
    if (reply->type == FrameType::kError) {
        return {false, DecodeText(*reply)};
    }
    const std::optional<bool> ok = DecodeEnableOk(*reply);
    if (!ok) {
        return {false, "the port helper answered the enable request with something else"};
    }
    return {*ok, DecodeText(*reply)};
}

std::string RemoteBackend::NoAnswerReason(const char* what) {
    if (reader_.Broken() || reader_.Pending()) {
        Close();
        return std::string("the port helper sent a malformed ") + what;
    }
    return EarlyExitReason();
}

std::string RemoteBackend::EarlyExitReason() {
    std::optional<int> status;
    if (connection_ && connection_->wait) {
        status = connection_->wait(options_.exitWaitMs);
    }
    Close();
    return status ? launcher_->ExplainEarlyExit(*status)
                  : std::string("the port helper ended without answering");
}

std::uint8_t RemoteBackend::InByte(std::uint16_t port) {
    return static_cast<std::uint8_t>(Read(FrameType::kInByte, port, 0xFF));
}

std::uint16_t RemoteBackend::InWord(std::uint16_t port) {
    return Read(FrameType::kInWord, port, 0xFFFF);
}

void RemoteBackend::OutByte(std::uint16_t port, std::uint8_t value) {
    Write(FrameType::kOutByte, port, value);
}

void RemoteBackend::OutWord(std::uint16_t port, std::uint16_t value) {
    Write(FrameType::kOutWord, port, value);
}

std::string RemoteBackend::Fault() {
    // Notices and an ended helper arrive between accesses too; take them in when asked. An
    // index write still waiting goes now, so that anything it brings about is known.
    if (live_ && !pending_.empty()) {
        Flush();
    }
    Poll();
    return fault_;
}

std::uint16_t RemoteBackend::Read(FrameType type, std::uint16_t port, std::uint16_t undriven) {
    if (!live_ || !Send(ReadFrame(type, port))) {
        return undriven;
    }
    return TakeValue(undriven, ReplyDeadline());
}

bool RemoteBackend::Confirm() {
    if (!live_ || !Send(SyncFrame())) {
        return false;  // before Enable, or with the helper gone, writes went nowhere
    }
    const std::optional<Frame> reply = Receive(ReplyDeadline());
    if (reply && reply->type != FrameType::kSyncReply) {
        Lose("the port helper answered a confirmation with something else");
    }
    return reply && live_ && fault_.empty();
}

RemoteBackend::Deadline RemoteBackend::ReplyDeadline() const {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.replyTimeoutMs);
}

void RemoteBackend::Execute(std::span<PortAccess> accesses) {
    const auto undriven = [](const PortAccess& a) -> std::uint16_t {
        return a.op == PortAccess::Op::kInWord ? 0xFFFF : 0xFF;
    };
    bool sent = false;
    if (live_) {
        for (const PortAccess& a : accesses) {
            const FrameType type = AccessFrameType(a.op);
            AppendFrame(pending_,
                        a.IsRead() ? ReadFrame(type, a.port) : WriteFrame(type, a.port, a.value));
        }
        sent = Flush();
    }
    // The helper answers the reads in order; once it is gone the rest read the undriven bus. The
    // time limit holds for all the values together.
    const Deadline deadline = ReplyDeadline();
    for (PortAccess& a : accesses) {
        if (a.IsRead()) {
            a.value = sent && live_ ? TakeValue(undriven(a), deadline) : undriven(a);
        }
    }
}

std::uint16_t RemoteBackend::TakeValue(std::uint16_t undriven, Deadline deadline) {
    const std::optional<Frame> reply = Receive(deadline);
    if (!reply) {
        return undriven;
    }
    const std::optional<std::uint16_t> value = DecodeValue(*reply);
    if (!value) {
        Lose("the port helper answered a read with something else");
        return undriven;
    }
    return *value;
}

namespace {

// Ports whose write only selects what the next access reaches: such a write is always followed
// by an access of the same chip, so it may wait and travel with it.
constexpr std::uint16_t kIndexPorts[] = {kCmosIndexBank0, kCmosIndexBank1, kSioIndex, kHwmIndex};

bool IsIndexWrite(FrameType type, std::uint16_t port) {
    return type == FrameType::kOutByte &&
           std::find(std::begin(kIndexPorts), std::end(kIndexPorts), port) != std::end(kIndexPorts);
}

}  // namespace

void RemoteBackend::Write(FrameType type, std::uint16_t port, std::uint16_t value) {
    if (!live_) {
        return;
    }
    // One send, and one wake-up of the helper, for an index write and the access it prepares;
    // the order of accesses is unchanged.
    if (IsIndexWrite(type, port)) {
        AppendFrame(pending_, WriteFrame(type, port, value));
        return;
    }
    Send(WriteFrame(type, port, value));
}

bool RemoteBackend::Send(const Frame& frame) {
    AppendFrame(pending_, frame);
    return Flush();
}

bool RemoteBackend::Flush() {
    if (!connection_) {
        pending_.clear();
        return false;
    }
    std::vector<std::uint8_t> bytes;
    bytes.swap(pending_);
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL: a helper that died must not take this process with it (SIGPIPE).
        const ssize_t n =
            send(connection_->fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            Lose("");
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<Frame> RemoteBackend::Receive(std::optional<Deadline> deadline) {
    for (;;) {
        while (std::optional<Frame> frame = reader_.Next()) {
            if (frame->type == FrameType::kRefused || frame->type == FrameType::kFault) {
                Note(*frame);
                continue;
            }
            return frame;
        }
        if (reader_.Broken()) {
            Lose("the port helper sent a malformed frame");
            return std::nullopt;
        }
        int timeoutMs = -1;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                Lose("the port helper stopped answering");
                return std::nullopt;
            }
            timeoutMs = static_cast<int>(left.count());
        }
        if (!Pump(timeoutMs)) {
            return std::nullopt;
        }
    }
}

void RemoteBackend::Poll() {
    if (!live_) {
        return;
    }
    while (connection_) {
        pollfd p{connection_->fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) {
            break;
        }
        if (!Pump(0)) {
            break;
        }
    }
    while (std::optional<Frame> frame = reader_.Next()) {
        // Between accesses only notices may arrive.
        if (frame->type == FrameType::kRefused || frame->type == FrameType::kFault) {
            Note(*frame);
        } else {
            Lose("the port helper sent a reply that nothing asked for");
        }
    }
}

// Reads what is there (waiting up to `timeoutMs`) into the frame reader; false when the helper
// is gone or silent.
bool RemoteBackend::Pump(int timeoutMs) {
    if (!connection_) {
        return false;
    }
    pollfd p{connection_->fd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&p, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
        if (timeoutMs != 0) {
            Lose("the port helper stopped answering");
        }
        return false;
    }
    std::uint8_t buffer[4096];
    ssize_t n;
    do {
        n = recv(connection_->fd, buffer, sizeof buffer, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        Lose("");
        return false;
    }
    reader_.Feed(buffer, static_cast<std::size_t>(n));
    return true;
}

void RemoteBackend::Note(const Frame& frame) {
    if (fault_.empty()) {
        // A refusal is the helper's own judgement; a fault is its backend's line as it stands.
        fault_ = frame.type == FrameType::kRefused ? "tarvo-helper " + DecodeText(frame)
                                                   : DecodeText(frame);
    }
}

// The helper is gone (or must be given up): from here on the bus is undriven.
void RemoteBackend::Lose(const std::string& why) {
    const bool wasLive = live_;
    live_ = false;
    if (!wasLive) {
        return;  // still starting: Start() reads the exit status and closes
    }
    std::string line = why;
    if (line.empty()) {
        const std::optional<int> status = connection_ && connection_->wait
                                              ? connection_->wait(options_.exitWaitMs / 10)
                                              : std::nullopt;
        line = status ? DescribeExit(*status) : "the port helper ended";
    }
    Close();
    if (fault_.empty()) {
        // A sentence of its own: the window shows it as a message.
        fault_ = line + "; port access is lost.";
        fault_[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(fault_[0])));
    }
}

void RemoteBackend::Close() {
    if (connection_ && live_ && !pending_.empty()) {
        Flush();  // a helper found gone on the way is closed there
    }
    if (!connection_) {
        return;
    }
    close(connection_->fd);
    // The helper ends when its input closes; wait so that what it saves on the way out is
    // written before this process goes on.
    if (connection_->wait) {
        connection_->wait(options_.exitWaitMs);
    }
    connection_.reset();
}

}  // namespace tarvo::hw::remote
