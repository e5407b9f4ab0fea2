// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hw/PortBackend.h"
#include "hw/remote/AccessPolicy.h"
#include "hw/remote/Protocol.h"

namespace tarvo::helper {

// One conversation of the helper with its client, on bytes: what came in, what goes out. Every
// access passes the access policy before it reaches `backend`; anything the protocol does not
// allow at that point ends the session with an error frame, and nothing after it is executed.
class HelperSession {
public:
    // Runs once access was granted, before the client hears so (the real helper gives up root
    // there); a reason it returns turns the grant into a refusal with that reason.
    using AfterEnable = std::function<std::optional<std::string>()>;

    explicit HelperSession(hw::PortBackend& backend, AfterEnable afterEnable = {})
        : backend_(backend), afterEnable_(std::move(afterEnable)) {}

    // Handles every complete frame of `data` (with what was left over before) and appends the
    // replies to `out`. False once the session is over.
    bool Feed(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out);
    // The input ended: true when it ended cleanly, between frames.
    bool FinishedCleanly() const { return !over_ && !reader_.Pending(); }
    bool Over() const { return over_; }

private:
    void Handle(const hw::remote::Frame& frame, std::vector<std::uint8_t>& out);
    void Serve(const hw::remote::PortRequest& request, std::vector<std::uint8_t>& out);
    void End(const std::string& why, std::vector<std::uint8_t>& out);
    // The backend's fault, the first time there is one.
    void SendFault(std::vector<std::uint8_t>& out);

    enum class Stage { kHello, kEnable, kServing };

    hw::PortBackend& backend_;
    AfterEnable afterEnable_;
    hw::remote::FrameReader reader_;
    hw::remote::AccessPolicy policy_;
    Stage stage_ = Stage::kHello;
    bool over_ = false;
    bool faultSent_ = false;
};

// Runs a session on the file descriptors until the input ends or the session is over. Returns
// the exit status: 0 for an input that ended cleanly.
int ServeHelper(hw::PortBackend& backend, int in, int out,
                HelperSession::AfterEnable afterEnable = {});

}  // namespace tarvo::helper
