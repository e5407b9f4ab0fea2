// SPDX-License-Identifier: GPL-3.0-or-later
// polkit's text agent beside a terminal client: when it starts, with which arguments, that the
// client waits for its registration, and that it ends with the client.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "cli/PolkitAgent.h"
#include "tests/support/TestFiles.h"

namespace tarvo::cli {
namespace {

using test::FileExists;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// A stand-in agent: writes its arguments, registers a moment later (writes a mark, closes the
// notify descriptor), then waits to be stopped.
std::string FakeAgent(const TempDir& dir) {
    const std::string path = dir / "agent";
    WriteFile(path,
              "#!/bin/sh\n"
              "echo \"$@\" >\"" +
                  dir / "args" +
                  "\"\n"
                  "fd=$4\n"
                  "sleep 0.3\n"
                  "echo registered >\"" +
                  dir / "registered" +
                  "\"\n"
                  "eval \"exec $fd>&-\"\n"
                  "exec sleep 60\n");
    ::chmod(path.c_str(), 0700);
    return path;
}

TEST(PolkitAgent, StartsOnlyForAUserWhoMayBeAskedAtATerminal) {
    TempDir dir;
    const std::string agent = FakeAgent(dir);
    struct Case {
        const char* what;
        AgentPlan plan;
        bool starts;
    };
    const Case cases[] = {
        {"a user at a terminal", {agent, true, true, false}, true},
        {"--no-ask-password", {agent, false, true, false}, false},
        {"no terminal (a pipe, a unit)", {agent, true, false, false}, false},
        {"root, whom the service does not ask", {agent, true, true, true}, false},
        {"the agent not installed", {dir / "missing", true, true, false}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink((dir / "args").c_str());
        const bool started = PolkitAgent::Start(c.plan) != nullptr;
        EXPECT_EQ(started, c.starts);
        EXPECT_EQ(FileExists(dir / "args"), c.starts);
    }
}

TEST(PolkitAgent, RegistersForThisProcessBeforeTheFirstCallAndEndsWithIt) {
    TempDir dir;
    std::unique_ptr<PolkitAgent> agent = PolkitAgent::Start({FakeAgent(dir), true, true, false});
    ASSERT_NE(agent, nullptr);
    // Start returned only once the agent closed its notify descriptor.
    EXPECT_TRUE(FileExists(dir / "registered"));
    const std::string args = ReadFile(dir / "args");
    EXPECT_EQ(args.rfind("--process " + std::to_string(::getpid()) + " --notify-fd ", 0), 0u)
        << args;
    EXPECT_NE(args.find(" --fallback"), std::string::npos) << args;
    const pid_t pid = agent->Pid();
    ASSERT_EQ(::kill(pid, 0), 0);
    agent.reset();
    // Stopped and reaped: the pid is gone.
    EXPECT_EQ(::kill(pid, 0), -1);
}

}  // namespace
}  // namespace tarvo::cli
