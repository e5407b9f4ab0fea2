// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "hw/PortBackend.h"
#include "hw/linux/NvmemCmos.h"
#include "hw/linux/PortPlan.h"
#include "posix/PidLock.h"

namespace tarvo::hw {

// What the Linux backend needs of the system; injected so that every refusal and every transport
// can be tested without touching a port.
struct LinuxPortSystem {
    bool x86 = false;                    // the build targets x86 or x86-64
    std::filesystem::path sysfsRoot;     // normally "/sys"
    std::filesystem::path lockdownFile;  // normally "/sys/kernel/security/lockdown"
    std::filesystem::path ioportsFile;   // normally "/proc/ioports"
    std::filesystem::path nvmemFile;     // normally "/sys/bus/nvmem/devices/cmos_nvram0/nvmem"
    std::filesystem::path moduleDir;     // normally "/sys/module"
    std::filesystem::path lockFile;      // normally "/run/tarvo/tarvo.lock"
    std::function<int(unsigned long from, unsigned long count, int on)> ioperm;  // 0 or an errno
    std::function<std::uint8_t(std::uint16_t)> inb;
    std::function<std::uint16_t(std::uint16_t)> inw;
    std::function<void(std::uint16_t, std::uint8_t)> outb;
    std::function<void(std::uint16_t, std::uint16_t)> outw;
    ReadByteAt readByteAt;  // one byte of the nvmem file (pread)
    WriteByteAt writeByteAt;

    // The running machine's files, system calls and port instructions.
    static LinuxPortSystem Real();
};

// The real board. Access is granted only after the machine has been recognised as that board,
// with this program holding the board's lock, and only for ranges no kernel driver uses. The
// CMOS RAM goes through the kernel's RTC driver when it exposes it (cmos_nvram0): the backend
// follows the index written to 0x70 / 0x72 and turns the data access into a read or write of that
// byte, so the kernel's own RTC accesses cannot fall between index and data. The other ranges go
// through ioperm and port instructions. Any access that is not granted - access never enabled, a
// port outside the ranges or refused, another thread than the one that enabled it (ioperm is per
// thread) - reads as an undriven bus and writes nothing, because executing it would kill the
// process or race a driver.
class LinuxPortBackend : public PortBackend {
public:
    explicit LinuxPortBackend(LinuxPortSystem system);
    ~LinuxPortBackend() override;

    EnableResult Enable() override;
    std::uint8_t InByte(std::uint16_t port) override;
    std::uint16_t InWord(std::uint16_t port) override;
    void OutByte(std::uint16_t port, std::uint8_t value) override;
    void OutWord(std::uint16_t port, std::uint16_t value) override;
    std::string Fault() override { return fault_; }

    // How each of kDirectRanges is reached; all Refused until Enable() succeeded.
    Transport TransportOf(std::size_t range) const { return plan_.transport[range]; }

private:
    EnableResult Grant();
    std::optional<std::string> PlanTransports();
    std::optional<std::string> GrantPorts();
    std::optional<std::size_t> Route(std::uint16_t port, int width) const;
    std::uint8_t NvmemIn(std::size_t range, std::uint16_t port);
    void NvmemOut(std::size_t range, std::uint16_t port, std::uint8_t value);
    int LatchedAddress(std::size_t range) const;
    void SetCmosFault(const std::string& error);

    LinuxPortSystem system_;
    posix::PidLock lock_;
    std::unique_ptr<NvmemCmos> nvmem_;
    PortPlan plan_;
    std::uint8_t cmosIndex_[2] = {0, 0};  // last index written to 0x70 and 0x72
    std::string fault_;
    bool enabled_ = false;
    std::thread::id owner_;
};

}  // namespace tarvo::hw
