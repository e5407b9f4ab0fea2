// SPDX-License-Identifier: GPL-3.0-or-later
#include "hw/remote/AccessPolicy.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "PolicyCases.h"
#include "RecordingBackend.h"
#include "hw/ClockWord.h"
#include "hw/CmosImage.h"
#include "hw/PortIo.h"
#include "res/Ids.h"
#include "res/Menus.h"
#include "settings/CpuClock.h"
#include "settings/Readout.h"
#include "settings/VoltageFan.h"

namespace tarvo::hw::remote {
namespace {

using test::Access;
using test::AsRequest;
using test::inb;
using test::inw;
using test::outb;
using test::outw;

// Checks that AccessPolicy admits the port accesses this program makes and refuses others on the
// CMOS, Super I/O, monitor and clock ports. Sequences from two tables, one built from Step lists
// and one parsed from text, go through test::JudgeSteps, which runs a whole sequence through a new
// policy. A verdict is an optional refusal text, so an empty optional means admitted. Order
// matters within a sequence, since index writes and reads change what the policy admits next.
// Further tests check the refusal texts, sweep the clock words and replay what the program's own
// functions do to a recording backend.
struct Step {
    // For a write the value is the one sent. For a read it is what the chip answers, which
    // JudgeSteps passes to Observe once the read is admitted.
    Access access;
    bool allowed;
};

struct SequenceCase {
    // Becomes the test's name after the characters gtest does not accept are replaced, so two
    // names must still differ after that.
    const char* name;
    std::vector<Step> steps;
};

// Each step judged in order by one policy: the latches the earlier steps set decide the later.
const SequenceCase kSequences[] = {
    {"cmos read of the clock registers is free",
     {{outb(0x70, 0x00), true},
      {inb(0x71, 0), true},
      {outb(0x70, 0x0D), true},
      {inb(0x71, 0), true}}},
    {"cmos write past the clock area",
     {{outb(0x70, 0x10), true},
      {outb(0x71, 0x55), true},
      {outb(0x70, 0x7F), true},
      {outb(0x71, 0x01), true}}},
    {"cmos write to a status register after an allowed index",
     {{outb(0x70, 0x0B), true}, {outb(0x71, 0x80), false}}},
    {"cmos write to the seconds after an allowed index",
     {{outb(0x70, 0x00), true}, {outb(0x71, 0x00), false}}},
    {"cmos index with the NMI mask bit", {{outb(0x70, 0x90), false}}},
    // A refused latch write leaves the chip on a register the sender did not mean: the data
    // write after it would land there, so it is refused too.
    {"refused NMI index leaves no address to write",
     {{outb(0x70, 0x20), true}, {outb(0x70, 0x85), false}, {outb(0x71, 0x11), false}}},
    {"cmos data write before any index", {{outb(0x71, 0x11), false}, {outb(0x73, 0x11), false}}},
    // A chipset that decodes all eight bits of 0x72 would reach the clock registers.
    {"cmos bank 1 index needs bit 7",
     {{outb(0x72, 0x05), false},
      {outb(0x73, 0x22), false},
      {outb(0x72, 0x80), true},
      {outb(0x73, 0x22), true},
      {outb(0x72, 0x7F), false},
      {outb(0x73, 0x22), false},
      {outb(0x72, 0xFF), true},
      {outb(0x73, 0x22), true}}},
    {"cmos banks keep their own latches",
     {{outb(0x72, 0x90), true},
      {outb(0x70, 0x0A), true},
      {outb(0x73, 0x01), true},
      {outb(0x71, 0x01), false}}},
    {"super io voltage device registers as the commands write them",
     {{outb(0x2E, 0x87), true}, {outb(0x2E, 0x87), true}, {outb(0x2E, 0x07), true},
      {outb(0x2F, 0x0B), true}, {outb(0x2E, 0xF0), true}, {inb(0x2F, 0x85), true},
      {outb(0x2F, 0x05), true}, {inb(0x2F, 0x05), true},  {outb(0x2F, 0x85), true},
      {outb(0x2E, 0xF1), true}, {outb(0x2F, 0x0D), true}, {outb(0x2E, 0x07), true},
      {outb(0x2F, 0x07), true}, {outb(0x2E, 0x30), true}, {inb(0x2F, 0x00), true},
      {outb(0x2F, 0x01), true}, {outb(0x2E, 0xF0), true}, {outb(0x2F, 0x00), true},
      {inb(0x2F, 0x10), true},  {outb(0x2F, 0x53), true}, {outb(0x2E, 0xF1), true},
      {outb(0x2F, 0x42), true}, {outb(0x2E, 0xF2), true}, {outb(0x2F, 0x00), true},
      {outb(0x2E, 0x07), true}, {outb(0x2F, 0x09), true}, {outb(0x2E, 0x30), true},
      {inb(0x2F, 0x01), true},  {outb(0x2F, 0x03), true}, {outb(0x2E, 0xF1), true},
      {outb(0x2F, 0x03), true}}},
    // Only the values and bit changes the commands make: no other value, no bit change without
    // the read right before it, no register another device's commands write.
    {"super io voltage device registers take nothing else",
     {{outb(0x2E, 0x87), true},  {outb(0x2E, 0x87), true},  {outb(0x2E, 0x07), true},
      {outb(0x2F, 0x0B), true},  {outb(0x2E, 0xF0), true},  {outb(0x2F, 0x05), false},
      {inb(0x2F, 0x85), true},   {outb(0x2F, 0x04), false}, {outb(0x2F, 0x05), false},
      {outb(0x2E, 0xF1), true},  {outb(0x2F, 0x0E), false}, {outb(0x2E, 0xF0), true},
      {inb(0x2F, 0x85), true},   {outb(0x2E, 0xF0), true},  {outb(0x2F, 0x05), false},
      {outb(0x2E, 0x07), true},  {outb(0x2F, 0x07), true},  {outb(0x2E, 0xF0), true},
      {outb(0x2F, 0x01), false}, {outb(0x2E, 0xF1), true},  {outb(0x2F, 0x04), false},
      {outb(0x2E, 0xF2), true},  {outb(0x2F, 0x01), false}, {outb(0x2E, 0x07), true},
      {outb(0x2F, 0x09), true},  {outb(0x2E, 0x30), true},  {inb(0x2F, 0x00), true},
      {outb(0x2F, 0x01), false}, {outb(0x2E, 0xF0), true},  {outb(0x2F, 0x00), false},
      {outb(0x2E, 0xF1), true},  {outb(0x2F, 0x04), false}}},
    {"super io keys forget the device",
     {{outb(0x2E, 0x87), true},
      {outb(0x2E, 0x87), true},
      {outb(0x2E, 0x07), true},
      {outb(0x2F, 0x09), true},
      {outb(0x2E, 0xAA), true},
      {outb(0x2E, 0xF1), true},
      {outb(0x2F, 0x01), false},
      {outb(0x2E, 0x87), true},
      {outb(0x2E, 0x87), true},
      {outb(0x2E, 0xF1), true},
      {outb(0x2F, 0x01), false},
      {outb(0x2E, 0x07), true},
      {outb(0x2F, 0x09), true},
      {outb(0x2E, 0xF1), true},
      {outb(0x2F, 0x01), true}}},
    // Outside configuration mode the chip ignores the data port: a selection made then counts
    // for nothing, and one entry key alone does not enter the mode.
    {"super io selection outside configuration mode opens no device",
     {{outb(0x2E, 0xAA), true},
      {outb(0x2E, 0x07), true},
      {outb(0x2F, 0x09), true},
      {outb(0x2E, 0xF1), true},
      {outb(0x2F, 0x01), false},
      {outb(0x2E, 0x87), true},
      {outb(0x2E, 0x07), true},
      {outb(0x2F, 0x09), true},
      {outb(0x2E, 0xF1), true},
      {outb(0x2F, 0x01), false}}},
    {"super io device other than the voltage devices",
     {{outb(0x2E, 0x07), true},
      {outb(0x2F, 0x02), false},
      {outb(0x2E, 0x30), true},
      {outb(0x2F, 0x01), false}}},
    {"super io refused device select leaves no device to write",
     {{outb(0x2E, 0x87), true},
      {outb(0x2E, 0x87), true},
      {outb(0x2E, 0x07), true},
      {outb(0x2F, 0x09), true},
      {outb(0x2F, 0x05), false},
      {outb(0x2E, 0xF1), true},
      {outb(0x2F, 0x02), false},
      {outb(0x2E, 0x07), true},
      {outb(0x2F, 0x09), true},
      {outb(0x2E, 0xF1), true},
      {outb(0x2F, 0x02), true}}},
    {"super io device register before any device select",
     {{outb(0x2E, 0xF0), true}, {outb(0x2F, 0x00), false}}},
    {"super io device register outside 0x30 and 0xf0-0xf2",
     {{outb(0x2E, 0x07), true},
      {outb(0x2F, 0x07), true},
      {outb(0x2E, 0x60), true},
      {outb(0x2F, 0x02), false},
      {outb(0x2E, 0xF3), true},
      {outb(0x2F, 0x00), false}}},
    {"super io global registers other than 0x07",
     {{outb(0x2E, 0x02), true},
      {outb(0x2F, 0x02), false},
      {outb(0x2E, 0x22), true},
      {outb(0x2F, 0x00), false}}},
    {"super io data write through the entry key as index",
     {{outb(0x2E, 0x87), true}, {outb(0x2F, 0x00), false}}},
    {"super io reads and exit key are free",
     {{outb(0x2E, 0x20), true},
      {inb(0x2F, 0), true},
      {inb(0x2E, 0), true},
      {outb(0x2E, 0xAA), true}}},
    {"monitor bank select and fan registers of bank 0",
     {{outb(0x295, 0x4E), true},
      {outb(0x296, 0x80), true},
      {outb(0x295, 0x03), true},
      {outb(0x296, 0xE0), true},
      {outb(0x296, 0x40), false},
      {outb(0x295, 0x04), true},
      {inb(0x296, 0x3F), true},
      {outb(0x296, 0x0F), true},
      {inb(0x296, 0x3F), true},
      {outb(0x296, 0x3F), false},
      {outb(0x296, 0x0F), false}}},
    {"monitor fan register while bank 1 is selected",
     {{outb(0x295, 0x4E), true},
      {outb(0x296, 0x81), true},
      {outb(0x295, 0x03), true},
      {outb(0x296, 0x80), false}}},
    {"monitor fan register before any bank select",
     {{outb(0x295, 0x03), true}, {outb(0x296, 0x80), false}}},
    {"monitor bank select to a bank that is not used",
     {{outb(0x295, 0x4E), true}, {outb(0x296, 0x82), false}, {outb(0x296, 0x00), false}}},
    {"monitor refused bank select leaves no bank for the fan registers",
     {{outb(0x295, 0x4E), true},
      {outb(0x296, 0x80), true},
      {outb(0x296, 0x82), false},
      {outb(0x295, 0x03), true},
      {outb(0x296, 0x80), false}}},
    {"monitor readings are read, never written",
     {{outb(0x295, 0x4E), true},
      {outb(0x296, 0x80), true},
      {outb(0x295, 0x20), true},
      {inb(0x296, 0), true},
      {outb(0x296, 0x00), false},
      {outb(0x295, 0x29), true},
      {outb(0x296, 0x00), false}}},
    {"monitor data write before any index", {{outb(0x296, 0x80), false}}},
    {"clock register: words at 0x1808 only",
     {{inw(0x1808, 0), true},
      {outw(0x1808, 0x381B), true},
      {inb(0x1808, 0), false},
      {inb(0x1809, 0), false},
      {outb(0x1808, 0x1B), false},
      {outb(0x1809, 0x38), false},
      {inw(0x1809, 0), false},
      {outw(0x1809, 0x381B), false}}},
    {"clock word with M = 0 or far outside the band",
     {{outw(0x1808, 0x3800), false},
      {outw(0x1808, 0xFE01), false},
      {outw(0x1808, 0x0201), false},
      {outw(0x1808, 0x0000), false}}},
    {"ports outside the board's ranges",
     {{inb(0x80, 0), false},
      {outb(0x80, 0x00), false},
      {inb(0x74, 0), false},
      {outb(0x2D, 0x87), false},
      {outb(0x294, 0x00), false},
      {outb(0x297, 0x00), false},
      {outb(0x1807, 0x00), false},
      {inw(0x180A, 0), false},
      {inw(0x70, 0), false},
      {outw(0x2E, 0x8787), false}}},
};

// Holds no policy of its own: JudgeSteps makes one per call, so no latch carries over from one
// table row to the next.
class PolicySequence : public testing::TestWithParam<SequenceCase> {};

TEST_P(PolicySequence, JudgesEachStep) {
    const std::vector<Step>& steps = GetParam().steps;
    std::vector<Access> accesses;
    for (const Step& step : steps) {
        accesses.push_back(step.access);
    }
    // Refused steps stay in the sequence because a refusal changes state too: after the refused
    // index 0x85, the data write of 0x11 to port 0x71 is refused, although index 0x20 had been
    // admitted before it.
    const std::vector<std::optional<std::string>> verdicts = test::JudgeSteps(accesses);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // A verdict holds the refusal text, so negating it gives true for an admitted step. EXPECT
        // rather than ASSERT lets the later steps report as well, which shows how far a wrong
        // state reaches.
        EXPECT_EQ(!verdicts[i], steps[i].allowed)
            << "step " << i << ": " << test::ToString(steps[i].access) << " -> "
            << verdicts[i].value_or("");
    }
}

// The sequences found by attacking the helper, as they were written down: each step's verdict.
class AttackSequence : public testing::TestWithParam<test::AttackCase> {};

// Works like the table test above, but takes the steps from text such as "outb 2e 07" and the
// wanted verdicts from a string with one letter per step.
TEST_P(AttackSequence, JudgesEachStep) {
    const std::vector<Access> accesses = test::ParseAccesses(GetParam().sequence);
    // ParseAccesses drops a step whose operation it does not know, which would shift the letters
    // against the steps. The counts must agree before the loop indexes both with the same number;
    // for bank1_index_without_bit7 they are two steps and "nn".
    ASSERT_EQ(accesses.size(), std::string_view(GetParam().verdicts).size());
    const std::vector<std::optional<std::string>> verdicts = test::JudgeSteps(accesses);
    for (std::size_t i = 0; i < accesses.size(); ++i) {
        EXPECT_EQ(!verdicts[i], GetParam().verdicts[i] == 'y')
            << "step " << i << ": " << test::ToString(accesses[i]) << " -> "
            << verdicts[i].value_or("");
    }
}

INSTANTIATE_TEST_SUITE_P(Found, AttackSequence, testing::ValuesIn(test::kAttackCases),
                         [](const testing::TestParamInfo<test::AttackCase>& info) {
                             // These names go to gtest unchanged, so a new row needs a unique name
                             // made of letters, digits and underscores.
                             return std::string(info.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(Table, PolicySequence, testing::ValuesIn(kSequences),
                         [](const testing::TestParamInfo<SequenceCase>& info) {
                             // Works on a copy, since the table's name is constant: "cmos bank 1
                             // index needs bit 7" turns into "cmos_bank_1_index_needs_bit_7".
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 // The cast is needed because isalnum is undefined for negative
                                 // values other than EOF, and a plain char may be negative.
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

// One policy runs through the whole test, so the order of the calls matters: a check can depend on
// latches left by earlier calls. The Admit calls whose result is dropped are there to set up that
// state.
TEST(AccessPolicy, RefusalNamesWhy) {
    AccessPolicy policy;
    EXPECT_EQ(policy.Admit(AsRequest(outb(0x70, 0x85))), "the index sets the NMI mask bit");
    // The refused index above left no CMOS address to write, so an admitted index must come first
    // for the next refusal to name address 0x0a.
    policy.Admit(AsRequest(outb(0x70, 0x0A)));
    EXPECT_EQ(policy.Admit(AsRequest(outb(0x71, 0x26))),
              "CMOS address 0x0a is not written by this program");
    EXPECT_EQ(policy.Admit(AsRequest(outb(0x72, 0x0B))), "the bank 1 index lacks bit 7");
    // With index 0x07 latched, the data byte is a logical device number. The sequences above admit
    // 0x07, 0x09 and 0x0B there; 0x03 is none of them.
    policy.Admit(AsRequest(outb(0x2E, 0x07)));
    EXPECT_EQ(policy.Admit(AsRequest(outb(0x2F, 0x03))),
              "Super I/O global register 0x07 never takes 0x03");
    // This policy has seen no entry key and no admitted device selection yet, so register 0xF0 has
    // no device to belong to.
    policy.Admit(AsRequest(outb(0x2E, 0xF0)));
    EXPECT_EQ(policy.Admit(AsRequest(outb(0x2F, 0x00))),
              "no logical device selected since the entry key");
    // Two 0x87 keys enter configuration mode, index 0x07 with data 0x0B selects the device, and
    // 0xF0 is latched last, ready for the data writes below. A single key would not enter the
    // mode, and the selection would then count for nothing.
    for (const Access& a : {outb(0x2E, 0x87), outb(0x2E, 0x87), outb(0x2E, 0x07), outb(0x2F, 0x0B),
                            outb(0x2E, 0xF0)}) {
        policy.Admit(AsRequest(a));
    }
    EXPECT_EQ(policy.Admit(AsRequest(outb(0x2F, 0x00))),
              "logical device 0x0b register 0xf0 is only changed right after it was read");
    // Admit judges the read and Observe then reports the answer, in the same order as in
    // JudgeSteps. The next write is judged against that answer: after 0x85 the table admits 0x05,
    // which clears bit 7 alone, while 0x00 would clear bits 0 and 2 as well.
    policy.Admit(AsRequest(inb(0x2F, 0)));
    policy.Observe(AsRequest(inb(0x2F, 0)), 0x85);
    EXPECT_EQ(policy.Admit(AsRequest(outb(0x2F, 0x00))),
              "logical device 0x0b register 0xf0 never takes 0x00 after reading 0x85");
    // Register 0xF1 needs no read first: the value alone decides, so the refusal text mentions no
    // reading. The table admits 0x0D for this register of the same device.
    policy.Admit(AsRequest(outb(0x2E, 0xF1)));
    EXPECT_EQ(policy.Admit(AsRequest(outb(0x2F, 0x0F))),
              "logical device 0x0b register 0xf1 never takes 0x0f");
}

// The band of clock words: every word the program's search yields for a target the user can
// choose passes; the nearest words beyond the band on either side, and words of M = 0, do not.
TEST(AccessPolicy, ClockBandHoldsEveryTargetsWordAndNothingBeyond) {
    int targetsWithAWord = 0;
    for (int target = 200; target <= 999; ++target) {
        const int word = settings::FindPllSetting(target);
        if (word == 0) {
            continue;  // no pair: nothing is written
        }
        ++targetsWithAWord;
        // A new policy for each word keeps its verdict independent of the words tried before.
        AccessPolicy policy;
        EXPECT_EQ(policy.Admit(AsRequest(outw(0x1808, static_cast<std::uint16_t>(word)))),
                  std::nullopt)
            << "target " << target;
    }
    // Without this count the test would pass even if the search found no pair for any of the 800
    // targets.
    EXPECT_GT(targetsWithAWord, 700);
    // A search answer lies within 1.0015 MHz of its target: a clock further out than that from
    // 200-999 is no answer for any target, and neither is a word of M = 0.
    int nearEdges = 0;
    for (int word = 0; word <= 0xFFFF; ++word) {
        const auto w = static_cast<std::uint16_t>(word);
        // A word of M = 0 has no frequency; calling it 0 MHz avoids dividing by zero and places it
        // below the band, among the words to be refused.
        const double mhz = ClockM(w) == 0 ? 0 : ClockN(w) * kClockStepMhz / ClockM(w);
        // An answer's clock is at least 200 - 1.0015 = 198.9985 MHz and at most 999 + 1.0015 =
        // 1000.0015 MHz; the limits here lie just outside both. Words in between are skipped
        // rather than expected to pass, since lying in the band does not make a word the answer to
        // a target.
        if (ClockM(w) != 0 && mhz > 198.998 && mhz < 1000.002) {
            continue;
        }
        AccessPolicy policy;
        EXPECT_NE(policy.Admit(AsRequest(outw(0x1808, w))), std::nullopt)
            << word << " " << mhz << " MHz";
        // Counts the words less than about 10 MHz outside the band; words of M = 0 stand at 0 MHz
        // and never count. The whole || expression is the condition, since ?: binds more loosely.
        nearEdges += (mhz > 190 && mhz < 199) || (mhz > 1000 && mhz < 1010) ? 1 : 0;
    }
    EXPECT_GT(nearEdges, 10);  // the edges were put to the test, not only far-off words
}

// Everything the program itself does passes: the CMOS load and write-back, a readout tick,
// every voltage and fan command, every CPU clock target. A policy stricter than the program
// would break it on the real board.
TEST(AccessPolicy, AllowsEverySequenceOfTheProgram) {
    // Gathers the accesses of all the calls below in one log, in the order they are made; nothing
    // is judged until the log is complete.
    test::RecordingBackend backend;
    PortIo io(backend);
    CmosImage image{};
    ReadCmosImage(io, image);
    WriteCmosImage(io, image);
    // The readings are thrown away, since only the port accesses behind them matter here.
    settings::RunReadoutTick(io, [](settings::TreeItem, const std::string&) {});
    int voltageFanCommands = 0;
    // Walking the menus instead of listing commands means that a voltage or fan command added to a
    // menu is tested with no change here.
    for (const res::PopupMenu& popup : res::PopupMenus()) {
        for (const res::MenuItem& item : popup.items) {
            if (item.kind == res::MenuItem::Kind::kCommand &&
                settings::IsVoltageFanCommand(item.command)) {
                settings::RunVoltageFanCommand(item.command, io);
                ++voltageFanCommands;
            }
        }
    }
    // Guards against an empty walk: if no item matched, no command would run and the verdicts
    // below would still look good.
    EXPECT_GT(voltageFanCommands, 10);
    // The band test hands its words straight to the policy; going through SetCpuClock also puts
    // any other access it makes before the policy.
    for (int target = 200; target <= 999; ++target) {
        settings::SetCpuClock(io, target);
    }
    // One policy judges the whole log, so the latches one operation leaves behind are still set
    // when the next one starts.
    const std::vector<std::optional<std::string>> verdicts = test::JudgeSteps(backend.log);
    for (std::size_t i = 0; i < verdicts.size(); ++i) {
        // Stops at the first refusal: a refused latch write can get the data writes after it
        // refused too, and their messages would only hide the cause.
        ASSERT_EQ(verdicts[i], std::nullopt) << test::ToString(backend.log[i]);
    }
}

}  // namespace
}  // namespace tarvo::hw::remote
