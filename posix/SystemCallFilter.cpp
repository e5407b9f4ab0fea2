// SPDX-License-Identifier: GPL-3.0-or-later
#include "posix/SystemCallFilter.h"

#include <seccomp.h>

#include <cstring>
#include <memory>

namespace tarvo::posix {

namespace {

struct ReleaseFilter {
    void operator()(scmp_filter_ctx filter) const { seccomp_release(filter); }
};

std::string Failed(const char* what, int error) {
    return std::string("cannot restrict system calls (") + what + ": " + std::strerror(-error) +
           ")";
}

}  // namespace

std::optional<std::string> RestrictSystemCalls(std::span<const char* const> allowed) {
    // The default action also applies to another architecture's calls (libseccomp checks the
    // architecture first), and ends the whole process rather than one thread.
    const std::unique_ptr<void, ReleaseFilter> filter(seccomp_init(SCMP_ACT_KILL_PROCESS));
    if (!filter) {
        return std::string(
            "cannot restrict system calls (the kernel cannot end a process by a seccomp filter)");
    }
    for (const char* name : allowed) {
        const int number = seccomp_syscall_resolve_name(name);
        if (number == __NR_SCMP_ERROR) {
            return std::string("cannot restrict system calls (no system call ") + name + ")";
        }
        if (const int error = seccomp_rule_add(filter.get(), SCMP_ACT_ALLOW, number, 0);
            error != 0) {
            return Failed(name, error);
        }
    }
    // libseccomp sets no_new_privs before it loads, which an unprivileged process needs.
    if (const int error = seccomp_load(filter.get()); error != 0) {
        return Failed("seccomp", error);
    }
    return std::nullopt;
}

}  // namespace tarvo::posix
