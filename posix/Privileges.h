// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace tarvo::posix {

// The shared unprivileged user, for a program that has no user of its own.
inline constexpr char kNobody[] = "nobody";

// The system calls that give up root, injected so that the drop can be tested without root.
struct PrivilegeCalls {
    std::string user = kNobody;  // whom to become, named in the reason when there is no such user
    // The user and group to become; nullopt when the system has no such user.
    std::function<std::optional<std::pair<uid_t, gid_t>>()> unprivileged;
    std::function<int()> clearGroups;       // setgroups(0, nullptr)
    std::function<int(gid_t)> setGroup;     // setresgid(g, g, g)
    std::function<int(uid_t)> setUser;      // setresuid(u, u, u)
    std::function<int()> noNewPrivileges;   // prctl(PR_SET_NO_NEW_PRIVS, 1)
    std::function<bool()> stillPrivileged;  // any of the real, effective, saved ids still 0
    static PrivilegeCalls Real(std::string user = kNobody);
};

// Once a privileged program holds what only root could open (ports granted, the kernel's CMOS
// file and the lock open, a bus connection made), nothing it still does needs root: it becomes
// `calls.user` (no supplementary groups; with every uid non-zero the kernel clears all
// capabilities) and can never gain privileges again (no set-id or file capabilities take
// effect). The port permission bitmap survives the change of user and the open descriptors keep
// working. Nothing on success, else why it failed: the program must then not go on.
std::optional<std::string> DropPrivileges(const PrivilegeCalls& calls);

}  // namespace tarvo::posix
