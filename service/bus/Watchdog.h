// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-event.h>

#include <cstdint>
#include <string>

namespace tarvo::service::bus {

// systemd's watchdog (the unit's WatchdogSec=): while the service's loop runs it says so at half
// the interval; a loop that hangs says nothing, and systemd ends the service and runs its
// ExecStopPost=, which hands the fan back. The address and the interval are taken from the
// environment at start, before the real board's service clears it, and the socket is made then,
// before its system call filter (which allows sendmsg, not socket) goes on.
class Watchdog {
public:
    // NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID as systemd sets them; disabled without them.
    static Watchdog FromEnvironment();
    Watchdog() = default;
    Watchdog(Watchdog&& other) noexcept;
    Watchdog& operator=(Watchdog&&) = delete;
    Watchdog(const Watchdog&) = delete;
    ~Watchdog();

    bool Enabled() const { return fd_ >= 0 && intervalMicroseconds_ > 0; }
    // Says "WATCHDOG=1" now, then at half the interval from `event`'s loop; nothing when
    // disabled. A negative errno when the timer cannot be armed.
    int Arm(sd_event* event);

private:
    void Ping() const;
    static int OnTimer(sd_event_source* source, std::uint64_t usec, void* userdata);

    int fd_ = -1;
    sockaddr_un address_{};
    socklen_t addressLength_ = 0;
    std::uint64_t intervalMicroseconds_ = 0;
    sd_event_source* timer_ = nullptr;
};

}  // namespace tarvo::service::bus
