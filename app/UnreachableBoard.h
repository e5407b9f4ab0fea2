// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "hw/PortBackend.h"

namespace tarvo::app {

// The board when the way to it is not there (no board service to reach): port access is
// refused with the reason, which the window's port-access warning shows, and the window opens
// on an undriven bus as it does whenever access is refused.
class UnreachableBoard final : public hw::PortBackend {
public:
    explicit UnreachableBoard(std::string reason) : reason_(std::move(reason)) {}

    hw::EnableResult Enable() override { return {false, reason_}; }
    std::uint8_t InByte(std::uint16_t) override { return 0xFF; }
    std::uint16_t InWord(std::uint16_t) override { return 0xFFFF; }
    void OutByte(std::uint16_t, std::uint8_t) override {}
    void OutWord(std::uint16_t, std::uint16_t) override {}

private:
    std::string reason_;
};

}  // namespace tarvo::app
