// SPDX-License-Identifier: GPL-3.0-or-later
#include "RecordingBackend.h"

#include <cstdio>
#include <ostream>

namespace tarvo::test {

std::string ToString(const Access& a) {
    return hw::AccessText(a.op, a.port, a.value);
}

// GoogleTest finds this by argument-dependent lookup, so a failed comparison prints readable text,
// not raw bytes.
void PrintTo(const Access& a, std::ostream* os) {
    *os << ToString(a);
}

}  // namespace tarvo::test
