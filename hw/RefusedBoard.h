// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "hw/PortBackend.h"

namespace tarvo::hw {

// A board that could not be reached or opened: port access is refused with the reason, so that
// whoever asks for it hears why (the window's port-access warning), and every access meets an
// undriven bus.
class RefusedBoard final : public PortBackend {
public:
    explicit RefusedBoard(std::string reason) : reason_(std::move(reason)) {}

    EnableResult Enable() override { return {false, reason_}; }
    std::uint8_t InByte(std::uint16_t) override { return 0xFF; }
    std::uint16_t InWord(std::uint16_t) override { return 0xFFFF; }
    void OutByte(std::uint16_t, std::uint8_t) override {}
    void OutWord(std::uint16_t, std::uint16_t) override {}

private:
    std::string reason_;
};

}  // namespace tarvo::hw
