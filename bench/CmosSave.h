// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "hw/CmosImage.h"
#include "hw/PortIo.h"

namespace tarvo::bench {

// Saves as the window and tarvoctl do, on the image it loaded at start: only the changed bytes
// and the checksums they move, then the confirmation.
class CmosSaver {
public:
    explicit CmosSaver(hw::PortIo& io) : io_(io) {
        hw::ReadCmosImage(io_, image_);
        onChip_ = image_;
    }

    // One changed byte, inside a checksummed range so that its checksum is written too. False
    // when the board did not confirm the writes.
    bool SaveOneChange() {
        image_[hw::cmos::kLogo.address] ^= 0x40;
        hw::WriteCmosChanges(io_, image_, onChip_);
        if (!io_.Confirm()) {
            return false;
        }
        onChip_ = image_;
        return true;
    }

private:
    hw::PortIo& io_;
    hw::CmosImage image_{};
    hw::CmosImage onChip_{};
};

}  // namespace tarvo::bench
