// SPDX-License-Identifier: GPL-3.0-or-later
#include "hw/remote/AccessPolicy.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <utility>

#include "hw/BoardPorts.h"
#include "hw/ClockWord.h"
#include "hw/VoltageControls.h"
#include "hw/VoltageFanSettings.h"

namespace tarvo::hw::remote {

namespace {

// ---- What this program writes: the one table of the policy ----------------------------------

// Where a data write lands, given the latches.
enum class Space {
    kCmos,       // CMOS address (either bank)
    kSioGlobal,  // Super I/O global register (below 0x30)
    kSioDevice,  // register of the logical device selected since the last key
    kMonitor,    // monitor register reachable from any bank
    kMonitor0,   // monitor register of bank 0, which must be selected
};

using Values = std::span<const std::uint8_t>;

// A change of some bits of a register that the program reads first: the written value must be
// (old & keep) | set, `old` being what the read just before returned.
struct BitChange {
    std::uint8_t keep;
    std::uint8_t set;
};
using BitChanges = std::span<const BitChange>;

constexpr std::uint8_t kVoltageDevices[] = {kLdnMemoryVoltage, kLdnChipsetVoltage, kLdnCpuVoltage};
constexpr std::uint8_t kBankSelects[] = {kHwmBank0, kHwmBank1};
constexpr std::uint8_t kZero[] = {0x00};
// The regulator codes of the CPU voltages, the memory raise codes, the chipset raise codes (0: the
// board's own) and the fan outputs: exactly what the voltage and fan commands write.
constexpr auto kCpuVoltageCodes = VoltageFanValues<VoltageFanControl::kCpuVoltage>();
constexpr auto kMemoryVoltageCodes = VoltageFanValues<VoltageFanControl::kMemoryVoltage>();
constexpr auto kChipsetVoltageCodes = VoltageFanValues<VoltageFanControl::kChipsetVoltage>();
constexpr auto kFanOutputs = VoltageFanValues<VoltageFanControl::kFan>();
// Bit 7 of the CPU voltage device's F0 (the board's own voltage) set or cleared; the activation
// bit of the memory (bit 0) and chipset (bit 1) voltage devices set; the memory voltage's
// board-default bits set; the fan control's automatic-mode bits 5-4 cleared.
constexpr BitChange kCpuVoltageDefaultBit[] = {{~kCpuVoltageBoardDefault & 0xFF, 0x00},
                                               {0xFF, kCpuVoltageBoardDefault}};
constexpr BitChange kMemoryVoltageActivate[] = {{0xFF, kMemoryVoltageActive}};
constexpr BitChange kChipsetVoltageActivate[] = {{0xFF, kChipsetVoltageActive}};
constexpr BitChange kMemoryVoltageDefault[] = {{0xFF, kMemoryVoltageBoardDefault}};
constexpr BitChange kFanManual[] = {{~kFanAutomaticBits & 0xFF, 0x00}};

struct WriteRule {
    Space space;
    std::uint8_t device;  // kSioDevice only: the logical device
    std::uint8_t first;   // register range
    std::uint8_t last;
    Values values;       // values written outright
    BitChanges changes;  // bit changes of what was read; both empty: any value
};

constexpr WriteRule kWriteRules[] = {
    // CMOS RAM past the clock and status registers 0x00-0x0F.
    {Space::kCmos, 0, 0x10, 0xFF, {}, {}},
    // Super I/O: the logical devices of the voltages, and inside each what its commands write.
    {Space::kSioGlobal, 0, kSioLogicalDevice, kSioLogicalDevice, kVoltageDevices, {}},
    {Space::kSioDevice, kLdnCpuVoltage, kSioF0, kSioF0, {}, kCpuVoltageDefaultBit},
    {Space::kSioDevice, kLdnCpuVoltage, kSioF1, kSioF1, kCpuVoltageCodes, {}},
    {Space::kSioDevice, kLdnMemoryVoltage, kSioActivate, kSioActivate, {}, kMemoryVoltageActivate},
    {Space::kSioDevice, kLdnMemoryVoltage, kSioF0, kSioF0, kZero, kMemoryVoltageDefault},
    {Space::kSioDevice, kLdnMemoryVoltage, kSioF1, kSioF1, kMemoryVoltageCodes, {}},
    {Space::kSioDevice, kLdnMemoryVoltage, kSioF2, kSioF2, kZero, {}},
    {Space::kSioDevice,
     kLdnChipsetVoltage,
     kSioActivate,
     kSioActivate,
     {},
     kChipsetVoltageActivate},
    {Space::kSioDevice, kLdnChipsetVoltage, kSioF1, kSioF1, kChipsetVoltageCodes, {}},
    // Monitor: the bank select (banks 0 and 1), the fan output and control of bank 0.
    {Space::kMonitor, 0, kHwmBankSelect, kHwmBankSelect, kBankSelects, {}},
    {Space::kMonitor0, 0, kHwmFanOutput, kHwmFanOutput, kFanOutputs, {}},
    {Space::kMonitor0, 0, kHwmFanControl, kHwmFanControl, {}, kFanManual},
};

// Bit 7 of a CMOS bank 0 index masks the NMI; bank 1 addresses 0x80-0xFF, which the program
// always writes whole to its index, bit 7 set.
constexpr std::uint8_t kNmiMaskBit = 0x80;
constexpr std::uint8_t kBank1AddressBit = 0x80;

// How far from its target (kClockTargetMinMhz-kClockTargetMaxMhz) a clock taken by the search may
// lie: within 1 MHz in single precision, which moves a clock by less than 0.0015 MHz.
constexpr double kClockSearchReach = 1.0015;

// ----------------------------------------------------------------------------------------------

std::string Hex(std::uint16_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", v);
    return text;
}

const WriteRule* FindRule(Space space, std::uint8_t reg, std::uint8_t device = 0) {
    for (const WriteRule& rule : kWriteRules) {
        if (rule.space == space && rule.device == device && reg >= rule.first && reg <= rule.last) {
            return &rule;
        }
    }
    return nullptr;
}

bool Holds(const WriteRule& rule, std::uint8_t value, std::optional<std::uint8_t> old) {
    if (rule.values.empty() && rule.changes.empty()) {
        return true;
    }
    if (std::find(rule.values.begin(), rule.values.end(), value) != rule.values.end()) {
        return true;
    }
    return old && std::any_of(rule.changes.begin(), rule.changes.end(), [&](const BitChange& c) {
               return value == ((*old & c.keep) | c.set);
           });
}

// Why a data write of `value` to `reg` is refused; nullopt when `rule` allows it. `old` is what
// the read just before returned from that register, if there was one.
std::optional<std::string> JudgeRegisterWrite(const WriteRule* rule, std::uint8_t reg,
                                              std::uint8_t value, std::optional<std::uint8_t> old,
                                              const std::string& what) {
    if (rule == nullptr) {
        return what + " " + Hex(reg) + " is not written by this program";
    }
    if (Holds(*rule, value, old)) {
        return std::nullopt;
    }
    if (rule->values.empty() && !old) {
        return what + " " + Hex(reg) + " is only changed right after it was read";
    }
    return what + " " + Hex(reg) + " never takes " + Hex(value) +
           (old ? " after reading " + Hex(*old) : std::string());
}

bool InUsedRanges(std::uint16_t port) {
    return std::any_of(kDirectRanges.begin(), kDirectRanges.end(),
                       [port](const DirectRange& r) { return r.range.Holds(port); });
}

std::optional<std::string> JudgeClockWord(std::uint16_t word) {
    if (ClockM(word) == 0) {
        return "clock word " + Hex(word) + " has M = 0";
    }
    const double mhz = ClockN(word) * kClockStepMhz / ClockM(word);
    const ClockBand& band = AllowedClockBand();
    if (mhz <= band.lowMhz || mhz >= band.highMhz) {
        char text[96];
        std::snprintf(text, sizeof text, "clock %.3f MHz lies outside %.4f-%.4f MHz", mhz,
                      band.lowMhz, band.highMhz);
        return text;
    }
    return std::nullopt;
}

}  // namespace

const ClockBand& AllowedClockBand() {
    static const ClockBand band{kClockTargetMinMhz - kClockSearchReach,
                                kClockTargetMaxMhz + kClockSearchReach};
    return band;
}

std::optional<std::string> AccessPolicy::Admit(const PortRequest& request) {
    const std::uint16_t port = request.port;
    if (!InUsedRanges(port)) {
        return "port outside the board's ranges";
    }
    const bool clockPort = port >= kClockRegister && port <= kClockRegister + 1;
    if (request.IsWord() != clockPort || (request.IsWord() && port != kClockRegister)) {
        return request.IsWord() ? "word access outside the clock register"
                                : "the clock register takes words only";
    }
    if (!request.IsWrite()) {
        return std::nullopt;  // reads change nothing that the program did not ask for
    }
    if (request.IsWord()) {
        return JudgeClockWord(request.value);
    }
    return AdmitByteWrite(port, static_cast<std::uint8_t>(request.value));
}

void AccessPolicy::Observe(const PortRequest& read, std::uint16_t value) {
    if (read.type != FrameType::kInByte) {
        return;
    }
    if (read.port == kSioData && sioIndex_) {
        sioRead_ = static_cast<std::uint8_t>(value);
    } else if (read.port == kHwmData && hwmIndex_) {
        hwmRead_ = static_cast<std::uint8_t>(value);
    }
}

std::optional<std::string> AccessPolicy::AdmitByteWrite(std::uint16_t port, std::uint8_t value) {
    switch (port) {
        case kCmosIndexBank0:
            if (value & kNmiMaskBit) {
                // The chip keeps its old address, which is not the one the sender meant: the
                // data access that follows must not land there.
                cmosIndex_[0].reset();
                return "the index sets the NMI mask bit";
            }
            cmosIndex_[0] = value;
            return std::nullopt;
        case kCmosIndexBank1:
            if (!(value & kBank1AddressBit)) {
                // A chipset that decodes all eight bits would address the clock registers.
                cmosIndex_[1].reset();
                return "the bank 1 index lacks bit 7";
            }
            cmosIndex_[1] = value;
            return std::nullopt;
        case kCmosDataBank0:
        case kCmosDataBank1: {
            const auto& index = cmosIndex_[port == kCmosDataBank0 ? 0 : 1];
            if (!index) {
                return "no CMOS address selected";
            }
            return JudgeRegisterWrite(FindRule(Space::kCmos, *index), *index, value, std::nullopt,
                                      "CMOS address");
        }
        case kSioIndex:
            return AdmitSioIndex(value);
        case kSioData:
            return AdmitSioData(value);
        case kHwmIndex:
            hwmIndex_ = value;
            hwmRead_.reset();
            return std::nullopt;
        case kHwmData:
            return AdmitMonitorData(value);
        default:
            return "port " + Hex(port) + " is never written";
    }
}

// Outside configuration mode the chip ignores the data port and takes index-port writes as keys:
// two entry keys in a row enter the mode whatever it was before (inside it, the entry key is just
// an index), and the exit key leaves it whatever it was. A logical device counts as selected only
// once it was selected in configuration mode after the last key, so that a selection the chip
// ignored never opens a device's registers.
std::optional<std::string> AccessPolicy::AdmitSioIndex(std::uint8_t value) {
    sioRead_.reset();
    if (value == kSioEntryKey || value == kSioExitKey) {
        sioDevice_.reset();
        sioIndex_.reset();  // in configuration mode a key is an index, outside it the old one stays
        if (value == kSioExitKey) {
            sioConfig_ = false;
            sioKeyHalf_ = false;
        } else if (sioKeyHalf_) {
            sioConfig_ = true;
            sioKeyHalf_ = false;
        } else {
            sioKeyHalf_ = true;
        }
        return std::nullopt;
    }
    sioKeyHalf_ = false;
    sioIndex_ = value;
    return std::nullopt;
}

std::optional<std::string> AccessPolicy::AdmitSioData(std::uint8_t value) {
    const std::optional<std::uint8_t> old = std::exchange(sioRead_, std::nullopt);
    if (!sioIndex_) {
        return "no Super I/O register selected";
    }
    const std::uint8_t reg = *sioIndex_;
    if (reg < kSioActivate) {
        std::optional<std::string> why = JudgeRegisterWrite(
            FindRule(Space::kSioGlobal, reg), reg, value, old, "Super I/O global register");
        if (reg == kSioLogicalDevice) {
            // A refused selection leaves the chip on a device the sender did not mean; one made
            // outside configuration mode may not have reached the chip.
            sioDevice_ = !why && sioConfig_ ? std::optional<std::uint8_t>(value) : std::nullopt;
        }
        return why;
    }
    if (!sioDevice_) {
        return "no logical device selected since the entry key";
    }
    return JudgeRegisterWrite(FindRule(Space::kSioDevice, reg, *sioDevice_), reg, value, old,
                              "logical device " + Hex(*sioDevice_) + " register");
}

std::optional<std::string> AccessPolicy::AdmitMonitorData(std::uint8_t value) {
    const std::optional<std::uint8_t> old = std::exchange(hwmRead_, std::nullopt);
    if (!hwmIndex_) {
        return "no monitor register selected";
    }
    const std::uint8_t reg = *hwmIndex_;
    if (const WriteRule* rule = FindRule(Space::kMonitor, reg)) {
        std::optional<std::string> why =
            JudgeRegisterWrite(rule, reg, value, old, "monitor register");
        // A refused bank selection leaves the chip on a bank the sender did not mean.
        hwmBank_ = why ? std::nullopt : std::optional<std::uint8_t>(value);
        return why;
    }
    const WriteRule* rule = FindRule(Space::kMonitor0, reg);
    if (rule != nullptr && hwmBank_ != kHwmBank0) {
        return "monitor bank 0 is not selected";
    }
    return JudgeRegisterWrite(rule, reg, value, old, "monitor register");
}

}  // namespace tarvo::hw::remote
