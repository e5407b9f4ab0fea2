// SPDX-License-Identifier: GPL-3.0-or-later
#include "helper/ClientSignals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "RecordingBackend.h"
#include "helper/HelperSession.h"

namespace tarvo::helper {
namespace {

using hw::remote::FrameType;

// Sends `frames` and reads back exactly `replyBytes` bytes (0 when the other end is gone).
std::size_t Exchange(int fd, const std::vector<hw::remote::Frame>& frames, std::size_t replyBytes) {
    std::vector<std::uint8_t> bytes;
    for (const auto& f : frames) {
        hw::remote::AppendFrame(bytes, f);
    }
    if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
        return 0;
    }
    std::size_t got = 0;
    std::uint8_t buffer[256];
    while (got < replyBytes) {
        const ssize_t n = recv(fd, buffer, std::min(sizeof buffer, replyBytes - got), 0);
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// The helper started by a program in a terminal: the terminal's and the session's signals do not
// end it, it serves on after them, has left the starter's session and process group, and ends
// cleanly when its input closes.
TEST(ClientSignals, HelperServesOnThroughTheSessionsSignalsAndEndsWithItsInput) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        OutliveClientSignals();
        test::RecordingBackend board;
        _exit(ServeHelper(board, fds[1], fds[1]));
    }
    close(fds[1]);
    // Greeting (9 bytes) and enable reply (4 bytes).
    ASSERT_EQ(Exchange(fds[0], {hw::remote::HelloFrame(), hw::remote::EnableFrame()}, 13), 13u);
    // setsid has run once the greeting came back.
    EXPECT_EQ(getsid(child), child);
    EXPECT_NE(getpgid(child), getpgrp());
    for (const int signal : {SIGINT, SIGHUP, SIGQUIT, SIGTERM, SIGTSTP}) {
        ASSERT_EQ(kill(child, signal), 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A read and a confirmation still get their answers (5 and 3 bytes).
    EXPECT_EQ(
        Exchange(fds[0], {hw::remote::ReadFrame(FrameType::kInByte, 0x71), hw::remote::SyncFrame()},
                 8),
        8u);
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tarvo::helper
