// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/FrontEndBoard.h"

namespace tarvo::sim {

// Keeps the part before the last slash ("." without one), so `/usr/bin/tarvo-sim` gives
// `/usr/bin/../libexec/tarvo/tarvo-sim-helper`.
std::string SimHelperPath(const std::string& selfExe) {
    const std::size_t slash = selfExe.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : selfExe.substr(0, slash);
    return dir + "/../libexec/tarvo/tarvo-sim-helper";
}

}  // namespace tarvo::sim
