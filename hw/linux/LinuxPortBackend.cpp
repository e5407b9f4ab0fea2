#include "hw/linux/LinuxPortBackend.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "hw/BoardPorts.h"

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

// The first line of a small text file, or nothing when it cannot be read.
std::optional<std::string> ReadLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) {
        return std::nullopt;
    }
    return line;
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

enum class Lockdown { Off, On, Unknown };

// The file lists the modes with the active one in brackets: "[none] integrity confidentiality".
// A kernel without the lockdown feature has no such file. A file that exists but cannot be read
// or parsed counts as unknown, and unknown refuses: the port grant is not tried on a kernel that
// might forbid it.
Lockdown ReadLockdown(const std::filesystem::path& file) {
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    if (status.type() == std::filesystem::file_type::not_found) {
        return Lockdown::Off;
    }
    const auto line = ec ? std::nullopt : ReadLine(file);
    if (!line) {
        return Lockdown::Unknown;
    }
    const auto open = line->find('[');
    const auto close = line->find(']', open);
    if (open == std::string::npos || close == std::string::npos) {
        return Lockdown::Unknown;
    }
    return line->compare(open + 1, close - open - 1, "none") == 0 ? Lockdown::Off : Lockdown::On;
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

}  // namespace

LinuxPortSystem LinuxPortSystem::Real() {
    LinuxPortSystem system;
    system.sysfsRoot = "/sys";
    system.lockdownFile = "/sys/kernel/security/lockdown";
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

EnableResult LinuxPortBackend::Enable() {
    if (enabled_) {
        return {true, {}};
    }
    if (!system_.x86) {
        return {false, kReasonNotX86};
    }
    if (!HasMcp61LpcBridge(system_.sysfsRoot)) {
        return {false, kReasonNotThisBoard};
    }
    switch (ReadLockdown(system_.lockdownFile)) {
        case Lockdown::Off:
            break;
        case Lockdown::On:
            return {false, kReasonLockdown};
        case Lockdown::Unknown:
            return {false, kReasonLockdownUnknown};
    }
    EnableResult result = GrantPorts();
    if (result.ok) {
        enabled_ = true;
        owner_ = std::this_thread::get_id();
    }
    return result;
}

// All ranges or none: a range that is refused takes back the ones granted before it.
EnableResult LinuxPortBackend::GrantPorts() {
    if (!system_.ioperm) {
        return {false, kReasonNoIoperm};
    }
    std::size_t granted = 0;
    for (const PortRange& range : kUsedPortRanges) {
        const int error = system_.ioperm(range.first, range.count, 1);
        if (error != 0) {
            for (std::size_t i = 0; i < granted; ++i) {
                system_.ioperm(kUsedPortRanges[i].first, kUsedPortRanges[i].count, 0);
            }
            return {false, IopermReason(error)};
        }
        ++granted;
    }
    return {true, {}};
}

bool LinuxPortBackend::Driven(std::uint16_t port, int width) const {
    if (!enabled_ || std::this_thread::get_id() != owner_) {
        return false;
    }
    const unsigned last = unsigned{port} + static_cast<unsigned>(width) - 1;
    for (const PortRange& range : kUsedPortRanges) {
        if (port >= range.first && last < unsigned{range.first} + range.count) {
            return true;
        }
    }
    return false;
}

std::uint8_t LinuxPortBackend::InByte(std::uint16_t port) {
    return Driven(port, 1) && system_.inb ? system_.inb(port) : 0xFF;
}

std::uint16_t LinuxPortBackend::InWord(std::uint16_t port) {
    return Driven(port, 2) && system_.inw ? system_.inw(port) : 0xFFFF;
}

void LinuxPortBackend::OutByte(std::uint16_t port, std::uint8_t value) {
    if (Driven(port, 1) && system_.outb) {
        system_.outb(port, value);
    }
}

void LinuxPortBackend::OutWord(std::uint16_t port, std::uint16_t value) {
    if (Driven(port, 2) && system_.outw) {
        system_.outw(port, value);
    }
}

}  // namespace tarvo::hw
