// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

#include "helper/HelperSession.h"
#include "hw/remote/HelperLauncher.h"

namespace tarvo::test {

// A helper played by a thread of this process on the other end of a real socket. `body` gets
// that end and returns the wait status the helper "ended" with.
class ThreadLauncher : public hw::remote::HelperLauncher {
public:
    using Body = std::function<int(int fd)>;
    explicit ThreadLauncher(Body body, std::function<std::string(int)> explain = {})
        : body_(std::move(body)), explain_(std::move(explain)) {}

    hw::remote::LaunchOutcome Launch() override {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            return {std::nullopt, "socketpair failed"};
        }
        helperFd = fds[1];
        std::shared_future<int> done = std::async(std::launch::async, [body = body_, fd = fds[1]] {
                                           const int status = body(fd);
                                           close(fd);
                                           return status;
                                       }).share();
        return {hw::remote::HelperConnection{fds[0],
                                             [done](int ms) -> std::optional<int> {
                                                 if (done.wait_for(std::chrono::milliseconds(ms)) !=
                                                     std::future_status::ready) {
                                                     return std::nullopt;
                                                 }
                                                 return done.get();
                                             }},
                {}};
    }

    std::string ExplainEarlyExit(int status) const override {
        return explain_ ? explain_(status) : hw::remote::HelperLauncher::ExplainEarlyExit(status);
    }

    int helperFd = -1;

private:
    Body body_;
    std::function<std::string(int)> explain_;
};

constexpr int Exited(int code) {
    return code << 8;
}

// The real helper session on `backend`, ending as `status` says once its input ends.
inline ThreadLauncher::Body Serving(hw::PortBackend& backend, int status = 0) {
    return [&backend, status](int fd) {
        helper::ServeHelper(backend, fd, fd);
        return status;
    };
}

}  // namespace tarvo::test
