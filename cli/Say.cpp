// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Say.h"

#include <string>

#include "posix/Excerpt.h"

namespace tarvo::cli {

void Say(std::ostream& err, std::string_view text) {
    // The limit covers `text` only; the program's name and the newline are added outside it.
    err << "tarvoctl: " << posix::Excerpt(text, kMaxMessage) << '\n';
}

void SayAccessLost(std::ostream& err, std::string_view fault) {
    Say(err, "port access lost: " + std::string(fault));
}

bool SayIfAccessLost(hw::PortIo& io, std::ostream& err) {
    const std::string fault = io.Fault();
    if (fault.empty()) {
        return false;
    }
    SayAccessLost(err, fault);
    return true;
}

std::optional<hw::CmosImage> ReadCmosOrSay(hw::PortIo& io, std::ostream& err) {
    hw::CmosImage image{};
    // The fault is looked at after the read, so an image during which access was lost is dropped,
    // not returned partly filled.
    hw::ReadCmosImage(io, image);
    if (SayIfAccessLost(io, err)) {
        return std::nullopt;
    }
    return image;
}

}  // namespace tarvo::cli
