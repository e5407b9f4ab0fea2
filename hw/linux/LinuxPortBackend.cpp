// SPDX-License-Identifier: GPL-3.0-or-later
#include "hw/linux/LinuxPortBackend.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "hw/linux/PortClaims.h"
#include "posix/RegularFile.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#endif

namespace tarvo::hw {

namespace {

// The board is recognised by its chipset's LPC bridge, the device that decodes every port this
// program drives.
constexpr unsigned kNvidiaVendorId = 0x10DE;
constexpr unsigned kMcp61LpcBridgeIds[] = {0x03E0, 0x03E1, 0x03E3};

constexpr char kReasonNotX86[] = "This program runs only on x86 machines.";
constexpr char kReasonNotThisBoard[] =
    "This is not the board this program was made for (no NVIDIA MCP61 LPC bridge found).";
constexpr char kReasonLockdown[] =
    "The kernel is in lockdown mode, which forbids direct port access.";
constexpr char kReasonLockdownUnknown[] =
    "The kernel's lockdown mode could not be read, so direct port access was not attempted.";
constexpr char kReasonNeedsPrivilege[] = "Port access needs root or the CAP_SYS_RAWIO capability.";
constexpr char kReasonNoIoperm[] = "The kernel was built without I/O port permissions (ioperm).";
constexpr char kCmosFaultTail[] =
    " CMOS access is off from here on, so the BIOS settings are not saved.";

// The first line of a small text file, or nothing when it cannot be read.
std::optional<std::string> ReadLine(const std::filesystem::path& file) {
    std::string text;
    if (posix::ReadWholeFile(file.string(), text) != 0 || text.empty()) {
        return std::nullopt;
    }
    return text.substr(0, text.find('\n'));
}

// sysfs ids read "0x10de".
std::optional<unsigned> ReadHexId(const std::filesystem::path& file) {
    const auto line = ReadLine(file);
    if (!line || line->empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(line->c_str(), &end, 16);
    if (errno != 0 || end == line->c_str() || *end != '\0' || value > 0xFFFF) {
        return std::nullopt;
    }
    return static_cast<unsigned>(value);
}

bool HasMcp61LpcBridge(const std::filesystem::path& sysfsRoot) {
    std::error_code ec;
    std::filesystem::directory_iterator it(sysfsRoot / "bus" / "pci" / "devices", ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const auto vendor = ReadHexId(it->path() / "vendor");
        if (vendor != kNvidiaVendorId) {
            continue;
        }
        const auto device = ReadHexId(it->path() / "device");
        for (const unsigned id : kMcp61LpcBridgeIds) {
            if (device == id) {
                return true;
            }
        }
    }
    return false;
}

enum class Lockdown { kOff, kOn, kUnknown };

// The file lists the modes with the active one in brackets: "[none] integrity confidentiality".
// A kernel without the lockdown feature has no such file. A file that exists but cannot be read
// or parsed counts as unknown, and unknown refuses: the port grant is not tried on a kernel that
// might forbid it.
Lockdown ReadLockdown(const std::filesystem::path& file) {
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    if (status.type() == std::filesystem::file_type::not_found) {
        return Lockdown::kOff;
    }
    const auto line = ec ? std::nullopt : ReadLine(file);
    if (!line) {
        return Lockdown::kUnknown;
    }
    const auto open = line->find('[');
    const auto close = line->find(']', open);
    if (open == std::string::npos || close == std::string::npos) {
        return Lockdown::kUnknown;
    }
    return line->compare(open + 1, close - open - 1, "none") == 0 ? Lockdown::kOff : Lockdown::kOn;
}

std::string IopermReason(int error) {
    switch (error) {
        case EPERM:
            return kReasonNeedsPrivilege;
        case ENOSYS:
            return kReasonNoIoperm;
        default:
            return "The kernel refused port access: " + std::system_category().message(error) + ".";
    }
}

bool IsCmosRange(std::size_t range) {
    return range == kCmosBank0Range || range == kCmosBank1Range;
}

}  // namespace

LinuxPortSystem LinuxPortSystem::Real() {
    LinuxPortSystem system;
    system.sysfsRoot = "/sys";
    system.lockdownFile = "/sys/kernel/security/lockdown";
    system.ioportsFile = "/proc/ioports";
    system.nvmemFile = "/sys/bus/nvmem/devices/cmos_nvram0/nvmem";
    system.moduleDir = "/sys/module";
    // Not /run/lock (mode 1777), where any user could create the file first and keep the service
    // off the board for good: a directory of root's own that the backend creates (mode 0700).
    system.lockFile = "/run/tarvo/tarvo.lock";
    system.readByteAt = [](int fd, std::uint8_t& byte, long offset) -> long {
        const ssize_t n = ::pread(fd, &byte, 1, offset);
        return n < 0 ? -errno : n;
    };
    system.writeByteAt = [](int fd, std::uint8_t byte, long offset) -> long {
        const ssize_t n = ::pwrite(fd, &byte, 1, offset);
        return n < 0 ? -errno : n;
    };
#if defined(__x86_64__) || defined(__i386__)
    system.x86 = true;
    system.ioperm = [](unsigned long from, unsigned long count, int on) {
        return ::ioperm(from, count, on) == 0 ? 0 : errno;
    };
    system.inb = [](std::uint16_t port) { return static_cast<std::uint8_t>(::inb(port)); };
    system.inw = [](std::uint16_t port) { return static_cast<std::uint16_t>(::inw(port)); };
    system.outb = [](std::uint16_t port, std::uint8_t value) { ::outb(value, port); };
    system.outw = [](std::uint16_t port, std::uint16_t value) { ::outw(value, port); };
#else
    system.x86 = false;
    system.ioperm = [](unsigned long, unsigned long, int) { return ENOSYS; };
    system.inb = [](std::uint16_t) { return std::uint8_t{0xFF}; };
    system.inw = [](std::uint16_t) { return std::uint16_t{0xFFFF}; };
    system.outb = [](std::uint16_t, std::uint8_t) {};
    system.outw = [](std::uint16_t, std::uint16_t) {};
#endif
    return system;
}

LinuxPortBackend::LinuxPortBackend(LinuxPortSystem system) : system_(std::move(system)) {}

LinuxPortBackend::~LinuxPortBackend() = default;

EnableResult LinuxPortBackend::Enable() {
    if (enabled_) {
        return {true, plan_.reason};
    }
    if (!system_.x86) {
        return {false, kReasonNotX86};
    }
    if (!HasMcp61LpcBridge(system_.sysfsRoot)) {
        return {false, kReasonNotThisBoard};
    }
    switch (ReadLockdown(system_.lockdownFile)) {
        case Lockdown::kOff:
            break;
        case Lockdown::kOn:
            return {false, kReasonLockdown};
        case Lockdown::kUnknown:
            return {false, kReasonLockdownUnknown};
    }
    if (auto error = lock_.Take(system_.lockFile.string())) {
        return {false, std::move(*error)};
    }
    EnableResult result = Grant();
    if (result.ok) {
        enabled_ = true;
        owner_ = std::this_thread::get_id();
    } else {
        // A refused program leaves the board to the next one.
        plan_ = {};
        nvmem_.reset();
        lock_.Release();
    }
    return result;
}

EnableResult LinuxPortBackend::Grant() {
    if (std::optional<std::string> error = PlanTransports()) {
        return {false, std::move(*error)};
    }
    if (!plan_.ok) {
        return {false, plan_.reason};
    }
    if (std::optional<std::string> error = GrantPorts()) {
        return {false, std::move(*error)};
    }
    return {true, plan_.reason};
}

// Who else uses the board's ports: the claims in /proc/ioports, the chip family's drivers that
// are loaded, and whether the RTC driver offers the CMOS RAM. Anything that cannot be read is a
// refusal, never a guess that the ports are free.
std::optional<std::string> LinuxPortBackend::PlanTransports() {
    PlanInputs inputs;
    std::string text;
    if (const int error = posix::ReadWholeFile(system_.ioportsFile, text); error != 0) {
        return "The port claims in " + system_.ioportsFile.string() + " could not be read (" +
               std::strerror(error) + "), so no port is known to be free.";
    }
    ParsedPortClaims parsed = ParsePortClaims(text);
    if (!parsed.error.empty()) {
        return parsed.error;
    }
    inputs.claims = std::move(parsed.claims);

    std::error_code ec;
    if (!std::filesystem::is_directory(system_.moduleDir, ec)) {
        return "The loaded kernel modules (" + system_.moduleDir.string() +
               ") could not be listed, so no driver is known to be absent.";
    }
    const auto isModule = [dir = system_.moduleDir](const std::string& name) {
        std::error_code error;
        return std::filesystem::is_directory(dir / name, error);
    };
    for (const ChipDriver& driver : kChipDrivers) {
        if (isModule(driver.module)) {
            inputs.loadedDrivers.emplace_back(driver.module);
        }
    }
    inputs.isModule = isModule;

    NvmemCmos::Opened opened =
        NvmemCmos::Open(system_.nvmemFile, system_.readByteAt, system_.writeByteAt);
    if (!opened.error.empty()) {
        return opened.error;
    }
    nvmem_ = std::move(opened.cmos);
    inputs.nvmemBytes = nvmem_ ? nvmem_->Size() : 0;
    plan_ = PlanPorts(inputs);
    return std::nullopt;
}

// All port ranges or none: a range that is refused takes back the ones granted before it.
std::optional<std::string> LinuxPortBackend::GrantPorts() {
    if (!system_.ioperm) {
        return kReasonNoIoperm;
    }
    std::vector<const PortRange*> granted;
    for (std::size_t i = 0; i < kDirectRanges.size(); ++i) {
        if (plan_.transport[i] != Transport::kPorts) {
            continue;
        }
        const PortRange& range = kDirectRanges[i].range;
        if (const int error = system_.ioperm(range.first, range.count, 1); error != 0) {
            for (const PortRange* back : granted) {
                system_.ioperm(back->first, back->count, 0);
            }
            return IopermReason(error);
        }
        granted.push_back(&range);
    }
    return {};
}

// The range that a granted access falls in whole, if any.
std::optional<std::size_t> LinuxPortBackend::Route(std::uint16_t port, int width) const {
    if (!enabled_ || std::this_thread::get_id() != owner_) {
        return std::nullopt;
    }
    const unsigned last = unsigned{port} + static_cast<unsigned>(width) - 1;
    for (std::size_t i = 0; i < kDirectRanges.size(); ++i) {
        const PortRange& range = kDirectRanges[i].range;
        if (port >= range.first && last < unsigned{range.first} + range.count) {
            if (plan_.transport[i] == Transport::kRefused || (IsCmosRange(i) && !fault_.empty())) {
                return std::nullopt;
            }
            return i;
        }
    }
    return std::nullopt;
}

// The register the last index write selected, as the chip decodes it: bank 0 takes bits 6-0 (bit 7
// is the NMI mask), bank 1 adds 0x80.
int LinuxPortBackend::LatchedAddress(std::size_t range) const {
    const bool bank1 = range == kCmosBank1Range;
    return (cmosIndex_[bank1] & 0x7F) | (bank1 ? 0x80 : 0x00);
}

void LinuxPortBackend::SetCmosFault(const std::string& error) {
    fault_ = error + kCmosFaultTail;
}

// Registers 0x00-0x0D (clock and status) are not in the kernel's file and read as an undriven bus:
// touching them through the ports would race the RTC driver, and reading status register C would
// even clear its pending interrupt. Nothing writes them.
std::uint8_t LinuxPortBackend::NvmemIn(std::size_t range, std::uint16_t port) {
    if (port == kDirectRanges[range].range.first) {
        return 0xFF;
    }
    const int address = LatchedAddress(range);
    if (!nvmem_->Covers(address)) {
        return 0xFF;
    }
    std::uint8_t byte = 0xFF;
    if (std::optional<std::string> error = nvmem_->Read(address, byte)) {
        SetCmosFault(*error);
        return 0xFF;
    }
    return byte;
}

void LinuxPortBackend::NvmemOut(std::size_t range, std::uint16_t port, std::uint8_t value) {
    if (port == kDirectRanges[range].range.first) {
        cmosIndex_[range == kCmosBank1Range] = value;
        return;
    }
    const int address = LatchedAddress(range);
    if (!nvmem_->Covers(address)) {
        return;
    }
    if (std::optional<std::string> error = nvmem_->Write(address, value)) {
        SetCmosFault(*error);
    }
}

std::uint8_t LinuxPortBackend::InByte(std::uint16_t port) {
    const auto range = Route(port, 1);
    if (!range) {
        return 0xFF;
    }
    if (plan_.transport[*range] == Transport::kNvmem) {
        return NvmemIn(*range, port);
    }
    return system_.inb ? system_.inb(port) : 0xFF;
}

void LinuxPortBackend::OutByte(std::uint16_t port, std::uint8_t value) {
    const auto range = Route(port, 1);
    if (!range) {
        return;
    }
    if (plan_.transport[*range] == Transport::kNvmem) {
        NvmemOut(*range, port, value);
    } else if (system_.outb) {
        system_.outb(port, value);
    }
}

// The CMOS RAM has no word access; through the kernel's file a word reaches nothing.
std::uint16_t LinuxPortBackend::InWord(std::uint16_t port) {
    const auto range = Route(port, 2);
    return range && plan_.transport[*range] == Transport::kPorts && system_.inw ? system_.inw(port)
                                                                                : 0xFFFF;
}

void LinuxPortBackend::OutWord(std::uint16_t port, std::uint16_t value) {
    const auto range = Route(port, 2);
    if (range && plan_.transport[*range] == Transport::kPorts && system_.outw) {
        system_.outw(port, value);
    }
}

}  // namespace tarvo::hw
