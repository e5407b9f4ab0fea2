#include "hw/remote/AccessPolicy.h"

#include <algorithm>
#include <cstdio>
#include <span>

#include "hw/BoardPorts.h"
#include "hw/ClockWord.h"

namespace tarvo::hw::remote {

namespace {

// ---- What this program writes: the one table of the policy ----------------------------------

// Where a data write lands, given the latches.
enum class Space {
    kCmos,       // CMOS address (either bank)
    kSioGlobal,  // Super I/O global register (below 0x30)
    kSioDevice,  // register of the selected logical device, which must be a voltage device
    kMonitor,    // monitor register reachable from any bank
    kMonitor0,   // monitor register of bank 0, which must be selected
};

using Values = std::span<const std::uint8_t>;  // empty: any value

constexpr std::uint8_t kVoltageDevices[] = {kLdnMemoryVoltage, kLdnChipsetVoltage, kLdnCpuVoltage};
constexpr std::uint8_t kBankSelects[] = {kHwmBank0, kHwmBank1};

struct WriteRule {
    Space space;
    std::uint8_t first;  // register range
    std::uint8_t last;
    Values values;
};

constexpr WriteRule kWriteRules[] = {
    // CMOS RAM past the clock and status registers 0x00-0x0F.
    {Space::kCmos, 0x10, 0xFF, {}},
    // Super I/O: the logical devices of the voltages, and inside them activation and F0-F2.
    {Space::kSioGlobal, kSioLogicalDevice, kSioLogicalDevice, kVoltageDevices},
    {Space::kSioDevice, kSioActivate, kSioActivate, {}},
    {Space::kSioDevice, kSioF0, kSioF2, {}},
    // Monitor: the bank select (banks 0 and 1), the fan output and control of bank 0.
    {Space::kMonitor, kHwmBankSelect, kHwmBankSelect, kBankSelects},
    {Space::kMonitor0, kHwmFanOutput, kHwmFanControl, {}},
};

// Bits of a CMOS bank 0 index that are no address: bit 7 masks the NMI.
constexpr std::uint8_t kNmiMaskBit = 0x80;

// How far from its target (kClockTargetMinMhz-kClockTargetMaxMhz) a clock taken by the search may
// lie: within 1 MHz in single precision, which moves a clock by less than 0.0015 MHz.
constexpr double kClockSearchReach = 1.0015;

// ----------------------------------------------------------------------------------------------

std::string Hex(std::uint16_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", v);
    return text;
}

const WriteRule* FindRule(Space space, std::uint8_t reg) {
    for (const WriteRule& rule : kWriteRules) {
        if (rule.space == space && reg >= rule.first && reg <= rule.last) {
            return &rule;
        }
    }
    return nullptr;
}

bool Holds(Values values, std::uint8_t value) {
    return values.empty() || std::find(values.begin(), values.end(), value) != values.end();
}

// Why a data write of `value` to `reg` in `space` is refused; nothing when a rule allows it.
std::optional<std::string> JudgeRegisterWrite(Space space, std::uint8_t reg, std::uint8_t value,
                                              const char* what) {
    const WriteRule* rule = FindRule(space, reg);
    if (rule == nullptr) {
        return std::string(what) + " " + Hex(reg) + " is not written by this program";
    }
    if (!Holds(rule->values, value)) {
        return std::string(what) + " " + Hex(reg) + " never takes " + Hex(value);
    }
    return {};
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
    return {};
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
        return {};  // reads change nothing that the program did not ask for
    }
    if (request.IsWord()) {
        return JudgeClockWord(request.value);
    }
    return AdmitByteWrite(port, static_cast<std::uint8_t>(request.value));
}

std::optional<std::string> AccessPolicy::AdmitByteWrite(std::uint16_t port, std::uint8_t value) {
    std::optional<std::string> why;
    switch (port) {
        case kCmosIndexBank0:
            if (value & kNmiMaskBit) {
                // The chip keeps its old address, which is not the one the sender meant: the
                // data access that follows must not land there.
                cmosIndex_[0].reset();
                return "the index sets the NMI mask bit";
            }
            cmosIndex_[0] = value;
            return {};
        case kCmosIndexBank1:
            cmosIndex_[1] = value | 0x80;  // the bank always addresses 0x80-0xFF
            return {};
        case kCmosDataBank0:
        case kCmosDataBank1: {
            const auto& index = cmosIndex_[port == kCmosDataBank0 ? 0 : 1];
            if (!index) {
                return "no CMOS address selected";
            }
            return JudgeRegisterWrite(Space::kCmos, *index, value, "CMOS address");
        }
        case kSioIndex:
            sioIndex_ = value;  // register index, or an entry or exit key
            return {};
        case kSioData:
            if (!sioIndex_) {
                return "no Super I/O register selected";
            }
            if (*sioIndex_ < kSioActivate) {
                why = JudgeRegisterWrite(Space::kSioGlobal, *sioIndex_, value,
                                         "Super I/O global register");
                if (*sioIndex_ == kSioLogicalDevice) {
                    // A refused selection leaves the chip on a device the sender did not mean.
                    sioDevice_ = why ? std::nullopt : std::optional<std::uint8_t>(value);
                }
                return why;
            }
            if (!sioDevice_) {
                return "no logical device selected";
            }
            if (!Holds(kVoltageDevices, *sioDevice_)) {
                return "logical device " + Hex(*sioDevice_) + " is not written by this program";
            }
            return JudgeRegisterWrite(Space::kSioDevice, *sioIndex_, value,
                                      "Super I/O device register");
        case kHwmIndex:
            hwmIndex_ = value;
            return {};
        case kHwmData:
            if (!hwmIndex_) {
                return "no monitor register selected";
            }
            if (FindRule(Space::kMonitor, *hwmIndex_) != nullptr) {
                why = JudgeRegisterWrite(Space::kMonitor, *hwmIndex_, value, "monitor register");
                // A refused bank selection leaves the chip on a bank the sender did not mean.
                hwmBank_ = why ? std::nullopt : std::optional<std::uint8_t>(value);
                return why;
            }
            if (hwmBank_ != kHwmBank0 && FindRule(Space::kMonitor0, *hwmIndex_) != nullptr) {
                return "monitor bank 0 is not selected";
            }
            return JudgeRegisterWrite(Space::kMonitor0, *hwmIndex_, value, "monitor register");
        default:
            return "port " + Hex(port) + " is never written";
    }
}

}  // namespace tarvo::hw::remote
