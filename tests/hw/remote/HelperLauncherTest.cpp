// SPDX-License-Identifier: GPL-3.0-or-later
#include "hw/remote/HelperLauncher.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include <gtest/gtest.h>

namespace tarvo::hw::remote {
namespace {

// Everything the started program writes to its standard output (the socket), until it ends.
std::string ReadAll(int fd) {
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// The window and tarvoctl hold the termination signals from their first line on; pkexec and its
// text authentication agent must still start with none blocked, or Ctrl-C does not reach them.
TEST(SpawnLauncher, StartsTheProgramWithNoSignalBlocked) {
    sigset_t held;
    sigemptyset(&held);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaddset(&held, signal);
    }
    sigset_t before;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &held, &before), 0);

    SpawnSpec spec;
    spec.argv = {"/bin/grep", "SigBlk", "/proc/self/status"};  // no shell: one clears its mask
    LaunchOutcome outcome = MakeSpawnLauncher(spec)->Launch();
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ASSERT_TRUE(outcome.connection) << outcome.error;

    const std::string text = ReadAll(outcome.connection->fd);
    ::close(outcome.connection->fd);
    const std::optional<int> status = outcome.connection->wait(5000);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeExit(*status);
    EXPECT_EQ(text, "SigBlk:\t0000000000000000\n");
}

}  // namespace
}  // namespace tarvo::hw::remote
