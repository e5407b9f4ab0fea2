// SPDX-License-Identifier: GPL-3.0-or-later
#include "hw/CmosImage.h"

#include <algorithm>
#include <vector>

#include "hw/BoardPorts.h"

namespace tarvo::hw {

namespace {

// Moves a 256-byte CMOS image between memory and the chip as index/data port pairs, building each
// transfer as one access list for PortIo::Execute. Both write paths refresh the checksums in the
// caller's image before comparing or sending anything. After WriteCmosChanges, CmosChangesHold
// reads the differences back against the same earlier image, so that copy must stay unchanged
// between the two calls.
struct CmosBank {
    int first;
    int last;
    std::uint16_t index;
    std::uint16_t data;
};
constexpr CmosBank kBanks[] = {
    {0x00, 0x7F, kCmosIndexBank0, kCmosDataBank0},
    {0x80, 0xFF, kCmosIndexBank1, kCmosDataBank1},
};

}  // namespace

std::uint16_t CmosSum(const CmosImage& image, int first, int last) {
    std::uint16_t sum = 0;
    for (int a = first; a <= last; ++a) {
        // The sum wraps at 16 bits, but the longer checksum range has 53 bytes and so reaches at
        // most 53 x 255 = 13515.
        sum = static_cast<std::uint16_t>(sum + image[a]);
    }
    return sum;
}

// The checksum bytes lie outside both summed ranges, so storing one sum cannot disturb the other.
// A sum of 0x1234 puts 0x12 at the high address and 0x34 at the low one.
void UpdateCmosChecksums(CmosImage& image) {
    const std::uint16_t s1 = CmosSum(image, cmos::kChecksum1First, cmos::kChecksum1Last);
    image[cmos::kChecksum1High] = static_cast<std::uint8_t>(s1 >> 8);
    image[cmos::kChecksum1Low] = static_cast<std::uint8_t>(s1 & 0xFF);
    const std::uint16_t s2 = CmosSum(image, cmos::kChecksum2First, cmos::kChecksum2Last);
    image[cmos::kChecksum2High] = static_cast<std::uint8_t>(s2 >> 8);
    image[cmos::kChecksum2Low] = static_cast<std::uint8_t>(s2 & 0xFF);
}

// The whole load is known in advance: one sequence, so that a backend with a round trip per
// read pays it once.
void ReadCmosImage(PortIo& io, CmosImage& image) {
    using Op = PortAccess::Op;
    std::vector<PortAccess> sequence;
    sequence.reserve(2 * image.size());
    for (const CmosBank& bank : kBanks) {
        for (int a = bank.first; a <= bank.last; ++a) {
            // Bank 1 is given the full address, 0x80 to 0xFF, not an offset from its start.
            sequence.push_back({Op::kOutByte, bank.index, static_cast<std::uint16_t>(a)});
            sequence.push_back({Op::kInByte, bank.data, 0});
        }
    }
    io.Execute(sequence);
    for (std::size_t i = 0; i < image.size(); ++i) {
        // Each address took two entries and the banks follow without a gap, so the value of
        // address 0x10 sits in entry 33.
        image[i] = static_cast<std::uint8_t>(sequence[2 * i + 1].value);
    }
}

namespace {

constexpr int kChecksumBytes[] = {cmos::kChecksum1High, cmos::kChecksum1Low, cmos::kChecksum2High,
                                  cmos::kChecksum2Low};

bool IsChecksumByte(int address) {
    return std::find(std::begin(kChecksumBytes), std::end(kChecksumBytes), address) !=
           std::end(kChecksumBytes);
}

const CmosBank& BankOf(int address) {
    return kBanks[address <= kBanks[0].last ? 0 : 1];
}

void AppendByteWrite(std::vector<PortAccess>& sequence, int address, std::uint8_t value) {
    const CmosBank& bank = BankOf(address);
    sequence.push_back({PortAccess::Op::kOutByte, bank.index, static_cast<std::uint16_t>(address)});
    sequence.push_back({PortAccess::Op::kOutByte, bank.data, value});
}

}  // namespace

void WriteCmosChanges(PortIo& io, CmosImage& image, const CmosImage& onChip) {
    UpdateCmosChecksums(image);
    std::vector<PortAccess> sequence;
    for (int a = cmos::kFirstWritten; a < static_cast<int>(image.size()); ++a) {
        if (!IsChecksumByte(a) && image[a] != onChip[a]) {
            AppendByteWrite(sequence, a, image[a]);
        }
    }
    // If the chip's sums held before, setting bit 0x40 of byte 0x59 sends 0x59, then 0x7B only
    // when the low byte carries, then 0x7C.
    for (const int a : kChecksumBytes) {
        if (image[a] != onChip[a]) {
            AppendByteWrite(sequence, a, image[a]);
        }
    }
    if (!sequence.empty()) {
        io.Execute(sequence);
    }
}

bool CmosChangesHold(PortIo& io, const CmosImage& image, const CmosImage& before) {
    std::vector<PortAccess> sequence;
    std::vector<int> addresses;
    for (int a = cmos::kFirstWritten; a < static_cast<int>(image.size()); ++a) {
        // Checksum bytes are compared here too, so `image` must already hold its recomputed sums.
        if (image[a] != before[a]) {
            const CmosBank& bank = BankOf(a);
            sequence.push_back(
                {PortAccess::Op::kOutByte, bank.index, static_cast<std::uint16_t>(a)});
            sequence.push_back({PortAccess::Op::kInByte, bank.data, 0});
            // Entry i here belongs to accesses 2i and 2i + 1, which lets the check below find each
            // address again.
            addresses.push_back(a);
        }
    }
    if (sequence.empty()) {
        return true;
    }
    io.Execute(sequence);
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (sequence[2 * i + 1].value != image[addresses[i]]) {
            return false;
        }
    }
    return true;
}

void WriteCmosImage(PortIo& io, CmosImage& image) {
    UpdateCmosChecksums(image);
    std::vector<PortAccess> sequence;
    for (int a = cmos::kFirstWritten; a < static_cast<int>(image.size()); ++a) {
        AppendByteWrite(sequence, a, image[a]);
    }
    io.Execute(sequence);
}

}  // namespace tarvo::hw
