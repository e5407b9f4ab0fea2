#include "RecordingBackend.h"

#include <cstdio>
#include <ostream>

namespace tarvo::test {

std::string ToString(const Access& a) {
    static const char* const kNames[] = {"inb", "inw", "outb", "outw"};
    const bool word = a.op == Access::InW || a.op == Access::OutW;
    char buf[40];
    std::snprintf(buf, sizeof buf, word ? "%s 0x%04x 0x%04x" : "%s 0x%04x 0x%02x", kNames[a.op],
                  a.port, a.value);
    return buf;
}

void PrintTo(const Access& a, std::ostream* os) {
    *os << ToString(a);
}

}  // namespace tarvo::test
