// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/TerminationSignals.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace tarvo::app {

namespace {

int g_pipe[2] = {-1, -1};
volatile std::sig_atomic_t g_pending = 0;  // the last signal, for the polling fallback
bool g_endRequested = false;
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
// How often the fallback looks for a signal when no socket could be made for them.
constexpr int kPollMs = 100;

sigset_t TerminationSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kSignals) {
        sigaddset(&set, signal);
    }
    return set;
}

extern "C" void OnTerminationSignal(int signal) {
    // Only async-signal-safe work here: hand the number to the event loop. The interrupted code
    // may be about to read errno.
    const int savedErrno = errno;
    g_pending = signal;
    if (const int fd = g_pipe[1]; fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signal);
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

void HoldTerminationSignals() {
    const sigset_t set = TerminationSet();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool EndOfRunRequested() {
    return g_endRequested;
}

void RequestEndOfRun() {
    g_endRequested = true;
}

void ClearEndOfRunRequest() {
    g_endRequested = false;
}

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
    g_pending = 0;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) == 0) {
        notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::Drain);
    } else {
        problem_ = std::string("no socket for termination signals (") + std::strerror(errno) +
                   "); they are looked for every " + std::to_string(kPollMs) + " ms instead";
        g_pipe[0] = g_pipe[1] = -1;
        poll_ = new QTimer(this);
        poll_->setInterval(kPollMs);
        connect(poll_, &QTimer::timeout, this, [this] {
            if (const int signal = g_pending; signal != 0) {
                g_pending = 0;
                Deliver(signal);
            }
        });
        poll_->start();
    }
    struct sigaction action = {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kSignals) {
        ::sigaction(signal, &action, nullptr);
    }
    const sigset_t set = TerminationSet();
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

TerminationSignals::~TerminationSignals() {
    // The handler stays: a thread that Qt started after the constructor does not block the
    // signals, and the default action there would end the process before its final save. With
    // no one left to drain them, signals from now on change nothing; the process ends as it
    // was about to.
    HoldTerminationSignals();
    for (int& fd : g_pipe) {
        const int closing = fd;
        fd = -1;  // first, so that the handler never writes to a closed or reused descriptor
        if (closing >= 0) {
            ::close(closing);
        }
    }
}

void TerminationSignals::Drain() {
    unsigned char byte = 0;
    while (::read(g_pipe[0], &byte, 1) == 1) {
        Deliver(byte);
    }
}

void TerminationSignals::Deliver(int signal) {
    if (onSignal_) {
        onSignal_(signal);
    }
}

}  // namespace tarvo::app
