#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <thread>

#include "hw/PortBackend.h"

namespace tarvo::hw {

// What the Linux backend needs of the system; injected so that every refusal can be tested
// without touching a port.
struct LinuxPortSystem {
    bool x86 = false;                    // the build targets x86 or x86-64
    std::filesystem::path sysfsRoot;     // normally "/sys"
    std::filesystem::path lockdownFile;  // normally "/sys/kernel/security/lockdown"
    std::function<int(unsigned long from, unsigned long count, int on)> ioperm;  // 0 or an errno
    std::function<std::uint8_t(std::uint16_t)> inb;
    std::function<std::uint16_t(std::uint16_t)> inw;
    std::function<void(std::uint16_t, std::uint8_t)> outb;
    std::function<void(std::uint16_t, std::uint16_t)> outw;

    // The running machine's system calls and port instructions.
    static LinuxPortSystem Real();
};

// Direct x86 port I/O through ioperm. Access is granted only for the board's own port ranges
// (kUsedPortRanges), and only after the machine has been recognised as that board. Any access
// that the grant does not cover - access never enabled, a port outside the ranges, or another
// thread than the one that enabled it (ioperm is per thread) - reads as an undriven bus and
// writes nothing, because executing it would kill the process.
class LinuxPortBackend : public PortBackend {
public:
    explicit LinuxPortBackend(LinuxPortSystem system);

    EnableResult Enable() override;
    std::uint8_t InByte(std::uint16_t port) override;
    std::uint16_t InWord(std::uint16_t port) override;
    void OutByte(std::uint16_t port, std::uint8_t value) override;
    void OutWord(std::uint16_t port, std::uint16_t value) override;

private:
    bool Driven(std::uint16_t port, int width) const;
    EnableResult GrantPorts();

    LinuxPortSystem system_;
    bool enabled_ = false;
    std::thread::id owner_;
};

}  // namespace tarvo::hw
