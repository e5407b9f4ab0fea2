// SPDX-License-Identifier: GPL-3.0-or-later
#include "posix/Privileges.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "RecordingBackend.h"
#include "helper/HelperSession.h"

namespace tarvo::helper {
namespace {

using posix::DropPrivileges;
using posix::PrivilegeCalls;

// Calls that record their order and fail where a case says.
struct Script {
    // Filled by the lambdas that Calls() hands out, so after a run the order is read from the same
    // Script that Calls() was called on.
    std::vector<std::string> made;
    std::string failing;  // the call that fails, with EPERM
    bool hasUser = true;
    bool stillRoot = false;

    // The lambdas hold a pointer to this Script, so it must stay alive and in place for as long as
    // the returned calls are used.
    PrivilegeCalls Calls() {
        PrivilegeCalls c;
        // A local, so the lambdas below capture a copy of it; the copies still write to this one
        // Script.
        auto step = [this](const char* name) {
            made.push_back(name);
            // Set after push_back, whose allocation could change errno, so that a refused step's
            // reason ends in "Operation not permitted".
            errno = EPERM;
            return failing == name ? -1 : 0;
        };
        c.unprivileged = [this]() -> std::optional<std::pair<uid_t, gid_t>> {
            made.push_back("user");
            return hasUser ? std::optional(std::pair<uid_t, gid_t>{65534, 65534}) : std::nullopt;
        };
        c.clearGroups = [step] { return step("setgroups"); };
        // A group other than 65534 fails without being recorded, so a wrong id shows up in the
        // list of calls as well as in the reason.
        c.setGroup = [step](gid_t g) { return g == 65534 ? step("setresgid") : -1; };
        c.setUser = [step](uid_t u) { return u == 65534 ? step("setresuid") : -1; };
        c.noNewPrivileges = [step] { return step("no_new_privs"); };
        c.stillPrivileged = [this] {
            made.push_back("check");
            return stillRoot;
        };
        return c;
    }
};

// Runs the drop over scripted calls, one table row at a time, without touching the process's real
// ids. A step taken after a failure would appear as an extra entry in the list.
TEST(DropPrivileges, GroupsThenUserThenNoNewPrivilegesAndStopsAtTheFirstFailure) {
    struct Case {
        const char* name;
        Script script;
        std::vector<std::string> made;
        std::optional<std::string> reason;
    };
    const std::vector<std::string> all = {"user",      "setgroups",    "setresgid",
                                          "setresuid", "no_new_privs", "check"};
    // Fields left out of a Script keep their defaults: {{}, "", false} changes hasUser and leaves
    // stillRoot false.
    const Case cases[] = {
        {"all goes", {}, all, std::nullopt},
        {"no such user",
         {{}, "", false},
         {"user"},
         "cannot give up root: the system has no user nobody"},
        {"groups refused",
         {{}, "setgroups"},
         {"user", "setgroups"},
         "cannot give up root (setgroups: Operation not permitted)"},
        {"group refused",
         {{}, "setresgid"},
         {"user", "setgroups", "setresgid"},
         "cannot give up root (setresgid: Operation not permitted)"},
        {"user refused",
         {{}, "setresuid"},
         {"user", "setgroups", "setresgid", "setresuid"},
         "cannot give up root (setresuid: Operation not permitted)"},
        {"no_new_privs refused",
         {{}, "no_new_privs"},
         {"user", "setgroups", "setresgid", "setresuid", "no_new_privs"},
         "cannot give up root (no_new_privs: Operation not permitted)"},
        {"an id still 0",
         {{}, "", true, true},
         all,
         "cannot give up root: an id is still 0 after the change"},
    };
    for (const Case& c : cases) {
        // The table is const and the calls record into their Script, so the run needs a copy of
        // its own.
        Script script = c.script;
        EXPECT_EQ(DropPrivileges(script.Calls()), c.reason) << c.name;
        EXPECT_EQ(script.made, c.made) << c.name;
    }
}

// Gives what follows the colon, leading tab included: "CapEff:\t0000" yields "\t0000". A field
// that is not found gives an empty string.
std::string StatusField(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name + ":", 0) == 0) {
            return line.substr(name.size() + 1);
        }
    }
    return {};
}

// The real calls, in a child: afterwards no id is 0, no capability is left (effective, permitted,
// bounding ones that matter are unusable without them), privileges cannot be gained again, and
// becoming root again fails. No port is touched.
TEST(DropPrivileges, RealCallsLeaveNoRootAndNoCapabilities) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give it up";
    }
    // Giving up root cannot be undone, so a child does it and the test process keeps its ids for
    // the tests that follow.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A returned value is the reason for a failure; an empty optional means the drop went
        // through.
        if (DropPrivileges(PrivilegeCalls::Real())) {
            // _exit skips the exit handlers and stdio buffers inherited from the parent; the
            // status alone carries the result back.
            _exit(10);
        }
        if (getuid() == 0 || geteuid() == 0 || getgid() == 0 || getegid() == 0) {
            _exit(11);
        }
        // The masks are hex digits: "\t0000000000000000" has nothing outside the set, while a
        // single set bit leaves a digit such as 1 or 8 to be found.
        if (StatusField("CapEff").find_first_not_of("0 \t") != std::string::npos ||
            StatusField("CapPrm").find_first_not_of("0 \t") != std::string::npos) {
            _exit(12);
        }
        if (prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) != 1) {
            _exit(13);
        }
        // Without capabilities, setuid(0) still succeeds if the saved id is 0, which getuid and
        // geteuid above do not reveal.
        if (setuid(0) == 0 || seteuid(0) == 0) {
            _exit(14);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status to compare below.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 drop failed, 11 an id is 0, 12 capabilities left, "
                                         "13 no_new_privs off, 14 root regained";
}

// In the session: the drop runs once access is granted and before the client hears of it; a
// failed drop turns the grant into a refusal with its reason, and nothing is served.
TEST(DropPrivileges, SessionGrantsAccessOnlyAfterTheDrop) {
    for (const bool drops : {true, false}) {
        test::RecordingBackend board;
        bool ran = false;
        // Stands in for the real drop; an empty optional lets the grant go ahead, a text refuses
        // it.
        HelperSession session(board, [&]() -> std::optional<std::string> {
            ran = true;
            EXPECT_EQ(board.enableCalls, 1);  // after the ports were granted
            return drops ? std::nullopt : std::optional<std::string>("cannot give up root");
        });
        std::vector<std::uint8_t> in;
        std::vector<std::uint8_t> out;
        hw::remote::AppendFrame(in, hw::remote::HelloFrame());
        hw::remote::AppendFrame(in, hw::remote::EnableFrame());
        // The read is fed together with the greeting and the enable request, so after a failed
        // drop it is already waiting behind the refusal and must still go unanswered.
        hw::remote::AppendFrame(in, hw::remote::ReadFrame(hw::remote::FrameType::kInByte, 0x71));
        EXPECT_EQ(session.Feed(in.data(), in.size(), out), drops);
        EXPECT_TRUE(ran);
        std::vector<std::uint8_t> expected;
        hw::remote::AppendFrame(expected, hw::remote::HelloReplyFrame());
        hw::remote::AppendFrame(
            expected, hw::remote::EnableReplyFrame(drops, drops ? "" : "cannot give up root"));
        if (drops) {
            // No reader is set on the board, so the read yields 0xFF.
            hw::remote::AppendFrame(expected, hw::remote::ValueFrame(0xFF));
        }
        EXPECT_EQ(out, expected);
        // The one entry is the read of 0x71; enabling is counted in enableCalls and not logged.
        EXPECT_EQ(board.log.size(), drops ? 1u : 0u);
    }
}

}  // namespace
}  // namespace tarvo::helper
