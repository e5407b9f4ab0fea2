// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "RecordingBackend.h"
#include "hw/linux/LinuxPortBackend.h"

namespace tarvo::test {

namespace fs = std::filesystem;

// Builds a throwaway machine for the Linux backend tests. A FakeMachine owns a temporary directory
// tree, its setters write the files a test needs into it, and System() packs the paths and fake
// system calls into the LinuxPortSystem that a backend is built from. Each fake call appends to or
// counts in one shared State, which the test reads afterwards. Files and planned failures have to
// be in place before the backend call that meets them.
struct IopermCall {
    unsigned long from;
    unsigned long count;
    int on;
    bool operator==(const IopermCall&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and prints {0x70, 2, 1} as ioperm(0x70, 2, 1)
// when a comparison fails.
inline void PrintTo(const IopermCall& c, std::ostream* os) {
    *os << "ioperm(0x" << std::hex << c.from << ", " << std::dec << c.count << ", " << c.on << ")";
}

// /proc/ioports of the board with no RTC driver and no monitor driver: only firmware reservations
// around the ports this program drives.
inline constexpr char kIoportsWithoutDrivers[] =
    "0000-0cf7 : PCI Bus 0000:00\n"
    "  0000-001f : dma1\n"
    "  0020-0021 : pic1\n"
    "  0040-0043 : timer0\n"
    "  0060-0060 : keyboard\n"
    "  0064-0064 : keyboard\n"
    "  0080-008f : dma page reg\n"
    "  0290-029f : pnp 00:07\n"
    "  03c0-03df : vga+\n"
    "0cf8-0cff : PCI conf1\n"
    "0d00-ffff : PCI Bus 0000:00\n"
    "  1000-107f : pnp 00:01\n"
    "    1000-1003 : ACPI PM1a_EVT_BLK\n"
    "    1008-100b : ACPI PM_TMR\n"
    "  1800-18ff : PNP0C02:00\n"
    "  1c00-1c3f : 0000:00:01.1\n"
    "    1c00-1c3f : nForce2_smbus\n";

// A machine made of a temporary sysfs and procfs tree, a lock directory and recording system
// calls. Shared state lives behind a pointer, so the recorder keeps working after the system is
// copied into the backend. Port reads answer 0x5A (byte) and 0x381B (word).
struct FakeMachine {
    struct State {
        std::vector<IopermCall> ioperm;
        std::vector<int> iopermErrors;  // answer of the n-th call; 0 beyond the end
        std::vector<Access> ports;
        // Counts attempts, including the one made to fail: with failReadAt = 5 the count stands at
        // 6 after the failure.
        int nvmemReads = 0;
        int nvmemWrites = 0;
        // The counters start at 0 and go up, so -1 matches no transfer.
        int failReadAt = -1;  // the n-th nvmem read (from 0) answers `failResult`
        int failWriteAt = -1;
        // Used for reads and writes alike, in the form of the real answer: 0 for a short transfer,
        // -errno for an error.
        long failResult = 0;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
    fs::path root;

    FakeMachine() {
        std::string dir = testing::TempDir() + "tarvo-machine-XXXXXX";
        // mkdtemp replaces the X's inside the string itself, so dir holds the real path
        // afterwards.
        if (mkdtemp(dir.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        }
        root = dir;
        // An ofstream does not create missing parent directories, so the setters for lockdown and
        // ioports rely on these. The empty module directory means that no module is loaded.
        fs::create_directories(root / "sys" / "kernel" / "security");
        fs::create_directories(root / "sys" / "module");
        fs::create_directories(root / "proc");
        SetIoports(kIoportsWithoutDrivers);
    }
    ~FakeMachine() {
        // The error_code overload reports a failed cleanup without throwing; an exception leaving
        // a destructor would end the test program.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // A copy would share root, and the first destructor would delete the tree under the other.
    FakeMachine(const FakeMachine&) = delete;
    FakeMachine& operator=(const FakeMachine&) = delete;

    void AddPciDevice(const std::string& slot, const std::string& vendor,
                      const std::string& device) {
        const fs::path dir = root / "sys" / "bus" / "pci" / "devices" / slot;
        fs::create_directories(dir);
        std::ofstream(dir / "vendor") << vendor << "\n";
        std::ofstream(dir / "device") << device << "\n";
    }
    void AddBoard() {
        AddPciDevice("0000:00:00.0", "0x10de", "0x03ea");
        AddPciDevice("0000:00:01.0", "0x10de", "0x03e1");
        AddPciDevice("0000:00:02.0", "0x10de", "0x03f1");
    }
    fs::path LockdownFile() const { return root / "sys" / "kernel" / "security" / "lockdown"; }
    void SetLockdown(const std::string& text) { std::ofstream(LockdownFile()) << text << "\n"; }
    fs::path IoportsFile() const { return root / "proc" / "ioports"; }
    void SetIoports(const std::string& text) { std::ofstream(IoportsFile()) << text; }
    void LoadModule(const std::string& name) {
        fs::create_directories(root / "sys" / "module" / name);
    }
    // Absent until SetNvmem runs, which stands for a kernel without this file.
    fs::path NvmemFile() const {
        return root / "sys" / "bus" / "nvmem" / "devices" / "cmos_nvram0" / "nvmem";
    }
    // The kernel's CMOS file, byte i holding `content[i]`.
    void SetNvmem(const std::vector<std::uint8_t>& content) {
        fs::create_directories(NvmemFile().parent_path());
        std::ofstream(NvmemFile(), std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()),
                   static_cast<std::streamsize>(content.size()));
    }
    std::vector<std::uint8_t> Nvmem() const {
        std::ifstream in(NvmemFile(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // The parent directory is not created here, so making it is left to the backend.
    fs::path LockFile() const { return root / "run" / "tarvo" / "tarvo.lock"; }

    hw::LinuxPortSystem System() const {
        hw::LinuxPortSystem system;
        system.x86 = true;
        system.sysfsRoot = root / "sys";
        system.lockdownFile = LockdownFile();
        system.ioportsFile = IoportsFile();
        system.nvmemFile = NvmemFile();
        system.moduleDir = root / "sys" / "module";
        system.lockFile = LockFile();
        // The lambdas hold the pointer by value and so keep State alive without referring to this
        // object.
        auto s = state;
        system.ioperm = [s](unsigned long from, unsigned long count, int on) {
            // Taken before the push, so n is the zero-based number of this call. Refused and
            // revoking calls are recorded and numbered too.
            const std::size_t n = s->ioperm.size();
            s->ioperm.push_back({from, count, on});
            return n < s->iopermErrors.size() ? s->iopermErrors[n] : 0;
        };
        system.inb = [s](std::uint16_t port) {
            // The two-argument inb builds an Access record; no port instruction runs.
            s->ports.push_back(inb(port, 0x5A));
            return std::uint8_t{0x5A};
        };
        system.inw = [s](std::uint16_t port) {
            s->ports.push_back(inw(port, 0x381B));
            return std::uint16_t{0x381B};
        };
        system.outb = [s](std::uint16_t port, std::uint8_t v) {
            s->ports.push_back(outb(port, v));
        };
        system.outw = [s](std::uint16_t port, std::uint16_t v) {
            s->ports.push_back(outw(port, v));
        };
        system.readByteAt = [s](int fd, std::uint8_t& byte, long offset) -> long {
            if (s->nvmemReads++ == s->failReadAt) {
                return s->failResult;
            }
            const ssize_t n = ::pread(fd, &byte, 1, offset);
            // Turns the -1 and errno of pread into one negative value, the same form failResult
            // uses.
            return n < 0 ? -errno : n;
        };
        system.writeByteAt = [s](int fd, std::uint8_t byte, long offset) -> long {
            if (s->nvmemWrites++ == s->failWriteAt) {
                return s->failResult;
            }
            const ssize_t n = ::pwrite(fd, &byte, 1, offset);
            return n < 0 ? -errno : n;
        };
        return system;
    }
};

}  // namespace tarvo::test
