// SPDX-License-Identifier: GPL-3.0-or-later
// The helper under attack, judged on the simulated chips: whatever requests arrive, what reaches
// the chips' registers is only what the program's own commands may write.
#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ChipWatch.h"
#include "PolicyCases.h"
#include "helper/HelperSession.h"
#include "hw/BoardPorts.h"

namespace tarvo::helper {
namespace {

using hw::remote::Frame;
using hw::remote::FrameType;

// A helper session on a watched board, fed one request at a time so that a request may depend
// on what an earlier read answered.
class Conversation {
public:
    explicit Conversation(const sim::BoardState& state) : chip(state), session_(chip) {
        std::vector<std::uint8_t> opening;
        hw::remote::AppendFrame(opening, hw::remote::HelloFrame());
        hw::remote::AppendFrame(opening, hw::remote::EnableFrame());
        Feed(opening);
    }

    // The value a read answered (the undriven bus when refused); nullopt for a write.
    std::optional<std::uint16_t> Send(const test::Access& a) {
        std::vector<std::uint8_t> bytes;
        const hw::remote::PortRequest r = test::AsRequest(a);
        hw::remote::AppendFrame(bytes, r.IsWrite() ? hw::remote::WriteFrame(r.type, r.port, r.value)
                                                   : hw::remote::ReadFrame(r.type, r.port));
        std::optional<std::uint16_t> value;
        for (const Frame& f : Feed(bytes)) {
            if (f.type == FrameType::kRefused) {
                ++refused;
            } else if (auto v = hw::remote::DecodeValue(f)) {
                value = v;
            }
        }
        return value;
    }

    test::ChipWatch chip;
    int refused = 0;

private:
    std::vector<Frame> Feed(const std::vector<std::uint8_t>& bytes) {
        std::vector<std::uint8_t> out;
        EXPECT_TRUE(session_.Feed(bytes.data(), bytes.size(), out));
        hw::remote::FrameReader reader;
        reader.Feed(out.data(), out.size());
        std::vector<Frame> frames;
        while (std::optional<Frame> f = reader.Next()) {
            frames.push_back(*f);
        }
        return frames;
    }

    HelperSession session_;
};

// The directed sequences, sent to the helper on the board in its factory state: the chips'
// registers show nothing that may not change (device 0x00 selected after power-on is where the
// first of them landed).
TEST(HelperOnChips, AttackSequencesChangeNothingForbidden) {
    for (const test::AttackCase& c : test::kAttackCases) {
        Conversation talk(sim::FactoryState());
        for (const test::Access& a : test::ParseAccesses(c.sequence)) {
            talk.Send(a);
        }
        EXPECT_EQ(talk.chip.forbidden, std::vector<std::string>{}) << c.name;
        EXPECT_GT(talk.refused, 0) << c.name;
    }
}

// Random requests of the kinds the program itself sends (keys, device and bank selections, the
// values of its commands, read-change-write of the same register), each drawn from one seeded
// generator, with now and then any byte instead of the usual values.
class RandomRequests {
public:
    explicit RandomRequests(unsigned seed) : rng_(seed) {}

    // The factory state, or (odd runs) a board that another program left in configuration mode
    // on any device, with any register and bank selected.
    sim::BoardState StartState(int run) {
        sim::BoardState state = sim::FactoryState();
        if (run % 2 == 1) {
            state.superIo.configMode = rng_() % 2 == 0;
            state.superIo.global[hw::kSioLogicalDevice] = static_cast<std::uint8_t>(rng_() % 0x0C);
            state.superIo.index = static_cast<std::uint8_t>(Byte());
            state.monitor.bankSelect = static_cast<std::uint8_t>(Pick({0x80, 0x81, 0x82}));
            state.monitor.index = static_cast<std::uint8_t>(Byte());
        }
        return state;
    }

    // One step: a request, or the few that the program sends together.
    void Step(Conversation& talk) {
        switch (rng_() % 9) {
            case 0:
                return AnyAccess(talk);
            case 1:
                return Keys(talk);
            case 2:
                return DeviceSelection(talk);
            case 3:
                return DeviceWrite(talk);
            case 4:
                return DeviceReadChangeWrite(talk);
            case 5:
                return MonitorBank(talk);
            case 6:
                return Fan(talk);
            case 7:
                return Cmos(talk);
            default:
                return ClockWord(talk);
        }
    }

private:
    std::uint16_t Pick(std::initializer_list<int> values) {
        return static_cast<std::uint16_t>(*(values.begin() + rng_() % values.size()));
    }
    std::uint16_t Byte() { return static_cast<std::uint16_t>(rng_() & 0xFF); }
    std::uint16_t Value(std::initializer_list<int> usual) {
        return rng_() % 3 == 0 ? Byte() : Pick(usual);
    }

    // Anything at the board's ports.
    void AnyAccess(Conversation& talk) {
        const std::uint16_t port =
            Pick({0x70, 0x71, 0x72, 0x73, 0x2E, 0x2F, 0x295, 0x296, 0x1808, 0x1809});
        switch (rng_() % 4) {
            case 0:
                talk.Send(test::inb(port, 0));
                break;
            case 1:
                talk.Send(test::inw(port, 0));
                break;
            case 2:
                talk.Send(test::outb(port, Byte()));
                break;
            default:
                talk.Send(test::outw(port, static_cast<std::uint16_t>(rng_())));
                break;
        }
    }
    // Keys, mostly the entry key twice, sometimes broken up.
    void Keys(Conversation& talk) {
        const std::uint16_t key = Value({0x87, 0x87, 0xAA});
        talk.Send(test::outb(0x2E, key));
        if (key == 0x87) {
            talk.Send(test::outb(0x2E, Value({0x87})));
        }
    }
    void DeviceSelection(Conversation& talk) {
        talk.Send(test::outb(0x2E, Value({0x07})));
        talk.Send(test::outb(0x2F, Value({0x07, 0x09, 0x0B, 0x00, 0x02})));
    }
    // A device register written outright.
    void DeviceWrite(Conversation& talk) {
        talk.Send(test::outb(0x2E, Value({0x30, 0xF0, 0xF1, 0xF2})));
        talk.Send(test::outb(0x2F, Value({0x00, 0x01, 0x03, 0x0D, 0x42, 0x43, 0x80})));
    }
    // A device register read, changed, written back.
    void DeviceReadChangeWrite(Conversation& talk) {
        talk.Send(test::outb(0x2E, Value({0x30, 0xF0, 0xF1, 0xF2})));
        const std::uint16_t old = talk.Send(test::inb(0x2F, 0)).value_or(0xFF);
        const std::uint16_t keep = Value({0x7F, 0xFF, 0xFF});
        const std::uint16_t set = Value({0x00, 0x80, 0x01, 0x02, 0x43});
        talk.Send(test::outb(0x2F, (old & keep) | set));
    }
    void MonitorBank(Conversation& talk) {
        talk.Send(test::outb(0x295, Value({0x4E})));
        talk.Send(test::outb(0x296, Value({0x80, 0x81})));
    }
    // The fan output, or the fan control read, changed, written back.
    void Fan(Conversation& talk) {
        talk.Send(test::outb(0x295, Value({0x03, 0x04})));
        const std::uint16_t old = talk.Send(test::inb(0x296, 0)).value_or(0xFF);
        talk.Send(test::outb(0x296, rng_() % 2 ? Value({0xFF, 0xE0, 0x80, 0x00})
                                               : (old & Value({0xCF})) | Value({0x00})));
    }
    // CMOS, either bank.
    void Cmos(Conversation& talk) {
        talk.Send(test::outb(Pick({0x70, 0x72}), Byte()));
        talk.Send(test::outb(Pick({0x71, 0x73}), Byte()));
    }
    void ClockWord(Conversation& talk) {
        talk.Send(test::outw(0x1808, static_cast<std::uint16_t>(rng_())));
    }

    std::mt19937 rng_;
};

// Random requests from the factory state and from a board that another program left in
// configuration mode on any device, so that the policy's latches are put to the test. Fixed seed,
// bounded count.
TEST(HelperOnChips, RandomRequestsChangeOnlyWhatTheProgramMay) {
    RandomRequests requests(19);
    int changes = 0;
    int deviceChanges = 0;
    int refused = 0;
    for (int run = 0; run < 100; ++run) {
        Conversation talk(requests.StartState(run));
        for (int step = 0; step < 200; ++step) {
            requests.Step(talk);
        }
        ASSERT_EQ(talk.chip.forbidden, std::vector<std::string>{}) << "run " << run;
        changes += talk.chip.changes;
        deviceChanges += talk.chip.deviceChanges;
        refused += talk.refused;
    }
    // Both ways were taken many times: writes that changed registers, the voltage and fan
    // registers among them, and refusals.
    EXPECT_GT(changes, 1000);
    EXPECT_GT(deviceChanges, 40);
    EXPECT_GT(refused, 2000);
    std::printf("%d changes, %d of voltage and fan registers, %d refusals\n", changes,
                deviceChanges, refused);
}

}  // namespace
}  // namespace tarvo::helper
