// SPDX-License-Identifier: GPL-3.0-or-later
#include "posix/Privileges.h"

#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvo::posix {

namespace {

// Gives up root for good in a fixed order of steps, stopping at the first that fails.
// DropPrivileges reaches the system only through the callbacks in PrivilegeCalls, which Real fills
// with the actual system calls. After a failure the process may be left with only some of its ids
// changed. This helper reads errno, so it must be called directly after the failed step.
std::string Failed(const char* what) {
    return std::string("cannot give up root (") + what + ": " + std::strerror(errno) + ")";
}

}  // namespace

PrivilegeCalls PrivilegeCalls::Real(std::string user) {
    PrivilegeCalls calls;
    calls.user = std::move(user);
    // The name is captured by copy, so the callback does not depend on the lifetime of this local
    // object.
    calls.unprivileged = [name = calls.user]() -> std::optional<std::pair<uid_t, gid_t>> {
        const passwd* user = ::getpwnam(name.c_str());
        // An account with user or group id 0 is treated like a missing one, as switching to it
        // would give nothing up.
        if (user == nullptr || user->pw_uid == 0 || user->pw_gid == 0) {
            return std::nullopt;
        }
        return std::pair{user->pw_uid, user->pw_gid};
    };
    calls.clearGroups = [] { return ::setgroups(0, nullptr); };
    // Real, effective and saved ids all change; a saved id left at 0 would let the process switch
    // back.
    calls.setGroup = [](gid_t g) { return ::setresgid(g, g, g); };
    calls.setUser = [](uid_t u) { return ::setresuid(u, u, u); };
    calls.noNewPrivileges = [] { return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0); };
    calls.stillPrivileged = [] {
        uid_t r = 0, e = 0, s = 0;
        gid_t gr = 0, ge = 0, gs = 0;
        // Ids that cannot be read count as still privileged.
        return ::getresuid(&r, &e, &s) != 0 || ::getresgid(&gr, &ge, &gs) != 0 || r == 0 ||
               e == 0 || s == 0 || gr == 0 || ge == 0 || gs == 0;
    };
    return calls;
}

std::optional<std::string> DropPrivileges(const PrivilegeCalls& calls) {
    const std::optional<std::pair<uid_t, gid_t>> user = calls.unprivileged();
    if (!user) {
        return std::string("cannot give up root: the system has no user ") + calls.user;
    }
    // Groups first: once the user is no longer root, they cannot be changed any more.
    if (calls.clearGroups() != 0) {
        return Failed("setgroups");
    }
    if (calls.setGroup(user->second) != 0) {
        return Failed("setresgid");
    }
    if (calls.setUser(user->first) != 0) {
        return Failed("setresuid");
    }
    if (calls.noNewPrivileges() != 0) {
        return Failed("no_new_privs");
    }
    if (calls.stillPrivileged()) {
        return std::string("cannot give up root: an id is still 0 after the change");
    }
    return std::nullopt;
}

}  // namespace tarvo::posix
