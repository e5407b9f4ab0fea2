// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>

#include "hw/CmosImage.h"

namespace tarvo::settings {

// One of the two checksums the firmware keeps in CMOS: the plain 16-bit sum of a byte range,
// stored high byte first.
struct ChecksumCheck {
    int first;  // summed range, both ends included
    int last;
    int high;  // address of the stored high byte; the low byte follows
    std::uint16_t stored;
    std::uint16_t computed;
    bool valid() const { return stored == computed; }
};

// Both checksums of the image, in address order.
std::array<ChecksumCheck, 2> CheckCmosChecksums(const hw::CmosImage& image);

bool CmosChecksumsValid(const hw::CmosImage& image);

}  // namespace tarvo::settings
