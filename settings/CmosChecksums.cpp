// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/CmosChecksums.h"

#include <algorithm>

namespace tarvo::settings {

namespace {

// Compares each of the two checksums stored in a CMOS image with a sum computed afresh from the
// same image, and calls the image valid only when both pairs agree.
ChecksumCheck Check(const hw::CmosImage& image, int first, int last, int high) {
    // High byte first: 0x12 followed by 0x34 gives 0x1234.
    const auto stored = static_cast<std::uint16_t>(image[high] << 8 | image[high + 1]);
    return {first, last, high, stored, hw::CmosSum(image, first, last)};
}

}  // namespace

std::array<ChecksumCheck, 2> CheckCmosChecksums(const hw::CmosImage& image) {
    using namespace hw::cmos;
    return {Check(image, kChecksum1First, kChecksum1Last, kChecksum1High),
            Check(image, kChecksum2First, kChecksum2Last, kChecksum2High)};
}

bool CmosChecksumsValid(const hw::CmosImage& image) {
    return std::ranges::all_of(CheckCmosChecksums(image), &ChecksumCheck::valid);
}

}  // namespace tarvo::settings
