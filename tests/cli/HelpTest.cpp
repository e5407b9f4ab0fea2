// SPDX-License-Identifier: GPL-3.0-or-later
// Every command's --help is complete: its options, the keys of set, and the exit statuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TarvoctlFixture.h"

namespace tarvo::cli::test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs tarvoctl's help for the top level and for its commands, and checks the text against a table
// of expected fragments plus two exit-status lines common to them all. A second test pins the
// start and end of the --version output. Both work on the Result that Run returns: exit status,
// stdout and stderr.
TEST_F(Tarvoctl, EveryCommandsHelpNamesItsOptionsAndTheExitStatuses) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> mentions;
    };
    // Each mention is matched as one unbroken substring, so a help text that wraps inside a value
    // list fails. Neighbouring literals without a comma join into one mention: "...|1250|" and
    // "1225|1200" form a single cpu-voltage list.
    const Case cases[] = {
        {{"--help"}, {"--sim", "--version", "status", "monitor", "set", "apply", "cmos"}},
        {{"status", "--help"}, {"--json"}},
        {{"monitor", "--help"},
         {"--interval", "--count", "--format", "csv", "json", "SIGINT", "SIGHUP", "SIGQUIT"}},
        {{"set", "--help"},
         {"fan=full|high|middle|low",
          "cpu-voltage=default|1550|1525|1475|1450|1425|1400|1375|1350|1325|1300|1275|1250|"
          "1225|1200",
          "memory-voltage=default|+20|+40|+60|+80|+100|+120|+140",
          "chipset-voltage=default|+20|+40|+60", "cpu-clock=200-999", "logo=enabled|disabled",
          "lan=enabled|disabled", "hdd-card=enabled|disabled",
          "memory-clock=auto|ddr400|ddr533|ddr667|ddr800", "vga-clock=default|500|525|550|200-999",
          "restart needed"}},
        {{"apply", "--help"}, {"FILE", "JSON object"}},
        {{"cmos", "--help"}, {"dump", "verify"}},
        {{"cmos", "dump", "--help"}, {"--json", "hex table"}},
        {{"cmos", "verify", "--help"}, {"exit status 0 when both hold, 1 when not"}},
    };
    for (const Case& c : cases) {
        // The cases share the same assertions, so the trace tells which command line failed.
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Result r = Run(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        for (const std::string& mention : c.mentions) {
            EXPECT_THAT(r.out, HasSubstr(mention));
        }
        // The line break and indentation are part of the match: status 0 must come directly under
        // the heading.
        EXPECT_THAT(r.out, HasSubstr("Exit status:\n  0  done"));
        EXPECT_THAT(r.out, HasSubstr("  3  port access lost after part of the command"));
    }
}

TEST_F(Tarvoctl, VersionComesFromTheVersionBlock) {
    const Result r = Run({"--version"});
    EXPECT_EQ(r.status, 0);
    // The name and version on the first line, for scripts; the licence notice after it.
    EXPECT_THAT(r.out, StartsWith("tarvoctl 1.0.0.1\n"));
    // The leading newline requires the licence notice to begin a line of its own.
    EXPECT_THAT(r.out, HasSubstr("\nLicense GPL-3.0-or-later: "));
    EXPECT_THAT(r.out, EndsWith("NO WARRANTY, to the extent permitted by law.\n"));
}

}  // namespace
}  // namespace tarvo::cli::test
