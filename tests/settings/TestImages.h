// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "hw/CmosImage.h"

namespace tarvo::test {

// A CMOS image where every byte differs from its neighbours, so that a change to a byte that a
// command should not touch shows.
inline hw::CmosImage PatternImage() {
    hw::CmosImage image{};
    for (int a = 0; a < 256; ++a) {
        image[a] = static_cast<std::uint8_t>(a ^ 0x5A);
    }
    return image;
}

// An all-zero image with the given bytes.
inline hw::CmosImage ImageWith(std::initializer_list<std::pair<int, std::uint8_t>> bytes) {
    hw::CmosImage image{};
    for (const auto& [address, value] : bytes) {
        image[address] = value;
    }
    return image;
}

}  // namespace tarvo::test
