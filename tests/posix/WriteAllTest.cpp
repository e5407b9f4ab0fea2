// SPDX-License-Identifier: GPL-3.0-or-later
#include "posix/WriteAll.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace tarvo::posix {
namespace {

// At file scope because a signal handler is given nothing but the signal number, and atomic
// because it interrupts the code that uses it. Relaxed order will do, as only the count matters.
std::atomic<int> alarms{0};

void CountAlarm(int) {
    alarms.fetch_add(1, std::memory_order_relaxed);
}

// A slow reader on a pipe and a timer signal without SA_RESTART: the writer's write returns
// early again and again (EINTR, or a part), and every byte must still arrive once, in order.
TEST(WriteAllTest, SignalsAndPartWritesLoseNothing) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // 4 MiB is far more than a pipe holds by default, so the writer has to block again and again
    // and can be interrupted there.
    std::string text(4 << 20, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        // i * 7 alone repeats every 256 bytes; i / 251 shifts the pattern so that a lost or
        // doubled block shows. Byte 0 is 0, for example, while byte 256 is 1793 mod 256 = 1.
        text[i] = static_cast<char>(i * 7 + i / 251);
    }

    struct sigaction action {
    }, old{};
    action.sa_handler = CountAlarm;  // no SA_RESTART
    ASSERT_EQ(::sigaction(SIGALRM, &action, &old), 0);

    std::string received;
    std::thread reader([&] {
        sigset_t alarmOnly;
        sigemptyset(&alarmOnly);
        sigaddset(&alarmOnly, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &alarmOnly, nullptr);  // the signals go to the writer
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
            // The read gives 0 once the write end is closed and the pipe is empty.
            if (n <= 0) {
                break;
            }
            received.append(buffer, static_cast<std::size_t>(n));
            ::usleep(20);
        }
    });

    alarms = 0;
    // The first signal comes after 500 microseconds and then one every 500.
    const itimerval every{{0, 500}, {0, 500}};
    ASSERT_EQ(::setitimer(ITIMER_REAL, &every, nullptr), 0);
    std::size_t written = 0;
    const int error = WriteAll(pipeFds[1], text, &written);
    // A zero timer disarms it. This comes before the old action is restored, since a late SIGALRM
    // under the default action would end the process.
    const itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::close(pipeFds[1]);
    // The write end must be closed by now, or the reader would wait for more data and the join
    // would never return.
    reader.join();
    ::close(pipeFds[0]);
    ::sigaction(SIGALRM, &old, nullptr);

    EXPECT_EQ(error, 0);
    EXPECT_EQ(written, text.size());
    EXPECT_GT(alarms.load(), 0) << "no signal came during the write; the test proves nothing";
    // Compared inside EXPECT_TRUE so that a failure prints two sizes and not megabytes of text.
    EXPECT_TRUE(received == text) << "received " << received.size() << " of " << text.size();
}

TEST(WriteAllTest, AFailureGivesItsErrnoAndHowMuchWentOut) {
    struct Case {
        const char* name;
        // A function rather than a descriptor, so each case opens its own only when its turn
        // comes.
        int (*open)();
        int error;
    };
    const Case cases[] = {
        {"full device", [] { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); }, ENOSPC},
        {"read-only descriptor", [] { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }, EBADF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = c.open();
        ASSERT_GE(fd, 0);
        // Starts at a value that cannot be right, so the 0 below must have been stored by
        // WriteAll.
        std::size_t written = 99;
        EXPECT_EQ(WriteAll(fd, std::string_view("abc"), &written), c.error);
        EXPECT_EQ(written, 0u);
        ::close(fd);
    }
}

// A full non-blocking pipe takes what fits, then fails with EAGAIN: the count says where.
TEST(WriteAllTest, APartWriteBeforeAFailureIsCounted) {
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_NONBLOCK), 0);
    // 1 MiB does not fit in a pipe of default size, and nobody reads until WriteAll has returned.
    const std::string text(1 << 20, 'x');
    std::size_t written = 0;
    EXPECT_EQ(WriteAll(pipeFds[1], text, &written), EAGAIN);
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, text.size());
    // Room for one byte more than was counted: had more gone out, the read would return more than
    // `written`.
    std::string drained(written + 1, '\0');
    EXPECT_EQ(::read(pipeFds[0], drained.data(), drained.size()), static_cast<ssize_t>(written));
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

}  // namespace
}  // namespace tarvo::posix
