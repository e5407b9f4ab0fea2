// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/bus/Watchdog.h"

#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace tarvo::service::bus {

// Tells systemd from inside the event loop that the service is alive. The environment is checked
// and the socket made first; a check that fails returns an object without socket or interval, for
// which Arm does nothing. Arm sends the first message and sets a timer whose handler sends the
// next and sets it again, so a loop that stops turning falls silent.
Watchdog Watchdog::FromEnvironment() {
    Watchdog w;
    const char* socket = std::getenv("NOTIFY_SOCKET");
    const char* usec = std::getenv("WATCHDOG_USEC");
    const char* pid = std::getenv("WATCHDOG_PID");
    if (socket == nullptr || usec == nullptr ||
        (pid != nullptr && std::strtoll(pid, nullptr, 10) != ::getpid())) {
        return w;
    }
    const std::string_view path = socket;
    if (path.empty() || path.size() >= sizeof w.address_.sun_path ||
        (path[0] != '/' && path[0] != '@')) {
        return w;
    }
    char* end = nullptr;
    const unsigned long long interval = std::strtoull(usec, &end, 10);
    if (end == usec || *end != '\0' || interval == 0) {
        return w;
    }
    w.address_.sun_family = AF_UNIX;
    std::memcpy(w.address_.sun_path, path.data(), path.size());
    if (path[0] == '@') {
        w.address_.sun_path[0] = '\0';  // an abstract address
    }
    // A file path counts its ending zero, an abstract name must not, as the zero would become part
    // of the name: "/run/n" adds 7 bytes, "@n" adds 2.
    w.addressLength_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() +
                                              (path[0] == '/' ? 1 : 0));
    w.intervalMicroseconds_ = interval;
    w.fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return w;
}

// The source gives up descriptor and timer, so only one destructor releases them. Move only before
// Arm: an armed timer keeps the address of the object it was armed on.
Watchdog::Watchdog(Watchdog&& other) noexcept
    : fd_(other.fd_),
      address_(other.address_),
      addressLength_(other.addressLength_),
      intervalMicroseconds_(other.intervalMicroseconds_),
      timer_(other.timer_) {
    other.fd_ = -1;
    other.timer_ = nullptr;
}

Watchdog::~Watchdog() {
    sd_event_source_unref(timer_);
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void Watchdog::Ping() const {
    static const char kText[] = "WATCHDOG=1";
    // The ending zero is not sent.
    iovec text{const_cast<char*>(kText), sizeof kText - 1};
    msghdr message{};
    message.msg_name = const_cast<sockaddr_un*>(&address_);
    message.msg_namelen = addressLength_;
    message.msg_iov = &text;
    message.msg_iovlen = 1;
    // Nothing to do about a failure: a manager that hears nothing ends the service, as it should
    // when the service cannot say it runs.
    (void)::sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
}

int Watchdog::OnTimer(sd_event_source* source, std::uint64_t, void* userdata) {
    const Watchdog& self = *static_cast<Watchdog*>(userdata);
    self.Ping();
    // The timer fires once and then goes off, so it needs both a new time and enabling. With
    // WATCHDOG_USEC=30000000 the next message is due in 15 seconds, which leaves room for a late
    // turn of the loop.
    sd_event_source_set_time_relative(source, self.intervalMicroseconds_ / 2);
    return sd_event_source_set_enabled(source, SD_EVENT_ONESHOT);
}

int Watchdog::Arm(sd_event* event) {
    if (!Enabled()) {
        return 0;
    }
    Ping();
    return sd_event_add_time_relative(event, &timer_, CLOCK_MONOTONIC, intervalMicroseconds_ / 2, 0,
                                      OnTimer, this);
}

}  // namespace tarvo::service::bus
