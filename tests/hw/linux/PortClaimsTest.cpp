// SPDX-License-Identifier: GPL-3.0-or-later
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hw/linux/PortClaims.h"

namespace tarvo::hw {
namespace {

using testing::HasSubstr;

// Checks the parsing of a port claims listing, with one "first-last : owner" line per claim, and
// the search for drivers in it. ParsePortClaims turns the text into claims in line order plus an
// error text that is empty on success. UsersOf then picks from those claims the ones that overlap
// a port range, leaving out reservations, which IsReservationOnly tells from drivers by the
// owner's name alone.
TEST(PortClaims, ReadsNestedLinesWithOwnersThatHoldSpacesAndColons) {
    const ParsedPortClaims parsed = ParsePortClaims(
        "0000-0cf7 : PCI Bus 0000:00\n"
        "  0290-029f : pnp 00:07\n"
        "    0295-0296 : w83627ehf\n"
        "0d00-ffff : PCI Bus 0000:00\n"
        "    1000-1003 : ACPI PM1a_EVT_BLK\n");

    ASSERT_EQ(parsed.error, "");
    ASSERT_EQ(parsed.claims.size(), 5u);
    EXPECT_EQ(parsed.claims[0].owner, "PCI Bus 0000:00");
    EXPECT_EQ(parsed.claims[2].first, 0x295u);
    EXPECT_EQ(parsed.claims[2].last, 0x296u);
    EXPECT_EQ(parsed.claims[2].owner, "w83627ehf");
    EXPECT_EQ(parsed.claims[3].last, 0xFFFFu);
    EXPECT_EQ(parsed.claims[4].owner, "ACPI PM1a_EVT_BLK");
}

TEST(PortClaims, OnlyDriversAreUsers) {
    struct Case {
        const char* owner;
        bool reservation;
    };
    // The false rows close to a reservation's name pin the match to the whole name: "pnp 00:07
    // extra" has a tail, "PNP0C02" lacks the part after the colon, and "0000:00:01.8" has a PCI
    // function above 7, the highest there is.
    const Case cases[] = {
        {"pnp 00:07", true},      {"PNP0C02:00", true},       {"PCI Bus 0000:00", true},
        {"0000:00:01.1", true},   {"reserved", true},         {"w83627ehf", false},
        {"rtc0", false},          {"rtc_cmos", false},        {"ACPI PM_TMR", false},
        {"nForce2_smbus", false}, {"pnp 00:07 extra", false}, {"PNP0C02", false},
        {"0000:00:01.8", false},  {"PCI conf1", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsReservationOnly(c.owner), c.reservation) << c.owner;
    }
}

TEST(PortClaims, UsersAreTheDriverClaimsThatOverlap) {
    const ParsedPortClaims parsed = ParsePortClaims(
        "0000-0cf7 : PCI Bus 0000:00\n"
        "  0070-0071 : rtc0\n"
        "  0290-029f : pnp 00:07\n"
        "    0290-0295 : w83781d\n"
        "    0296-0297 : other\n"
        "    0297-0298 : beyond\n");
    ASSERT_EQ(parsed.error, "");

    std::vector<std::string> owners;
    for (const PortClaim& claim : UsersOf(parsed.claims, 0x295, 0x296)) {
        owners.push_back(claim.owner);
    }
    // Both ends of a range count: 0x295 is the last port of w83781d and 0x296 the first of other,
    // while beyond starts one port later, at 0x297. The PCI bus and pnp claims overlap too, but
    // they are reservations.
    EXPECT_EQ(owners, (std::vector<std::string>{"w83781d", "other"}));
    // Port 0x72 is one past rtc0's last port, so only the PCI bus covers this pair.
    EXPECT_TRUE(UsersOf(parsed.claims, 0x72, 0x73).empty());
    EXPECT_TRUE(UsersOf(parsed.claims, 0x2E, 0x2F).empty());
}

TEST(PortClaims, TextThatCannotBeTrustedIsAnError) {
    struct Case {
        const char* text;
        const char* errorPart;
    };
    const Case cases[] = {
        {"", "is empty"},
        {"0000-0000 : PCI Bus 0000:00\n  0000-0000 : rtc0\n", "Port access needs root"},
        {"0070-0071 rtc0\n", "line 1"},
        {"0000-0cf7 : PCI Bus 0000:00\n\t0070-0071 : rtc0\n", "line 2"},
        {"0000-0cf7 : PCI Bus 0000:00\n  70-71 : rtc0\n", "line 2"},
        {"0000-0cf7 : PCI Bus 0000:00\n  0071-0070 : rtc0\n", "line 2"},
        {"0000-0cf7 : PCI Bus 0000:00\n  0070-0071 : \n", "line 2"},
        {"0000-0cf7 : PCI Bus 0000:00\n  0070-00zz : rtc0\n", "line 2"},
        {"00000000-100000000 : PCI Bus 0000:00\n", "line 1"},
        {"0000-0cf7 : PCI Bus 0000:00\n\n", "line 2"},
    };
    for (const Case& c : cases) {
        const ParsedPortClaims parsed = ParsePortClaims(c.text);
        EXPECT_THAT(parsed.error, HasSubstr(c.errorPart)) << c.text;
        // One bad line voids the whole text: a good first line ahead of a bad second one must not
        // come back as a claim.
        EXPECT_TRUE(parsed.claims.empty()) << c.text;
    }
}

}  // namespace
}  // namespace tarvo::hw
