// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace tarvo::posix {

// One program at a time on a board: two programs would interleave their index and data port
// accesses. The lock is an exclusive flock on a lock file that holds the owner's pid; the kernel
// releases it when the owner dies, so a crash never leaves the board locked.
class PidLock {
public:
    // Whose lock file it is when not the running user's: a lock beside a user's state file stays
    // that user's even when root takes it, or every later run of the user would be locked out.
    struct Owner {
        uid_t uid = 0;
        gid_t gid = 0;
    };

    PidLock() = default;
    ~PidLock();
    PidLock(PidLock&& other) noexcept;
    PidLock& operator=(PidLock&& other) noexcept;
    PidLock(const PidLock&) = delete;
    PidLock& operator=(const PidLock&) = delete;

    // Takes the lock on `file`, creating it and missing directories above it (mode 0700).
    // Returns nothing on success, or one line for the user: "Another tarvo program (pid 1234) is
    // using the board." when someone else holds it, or why the file could not be used. A file
    // that is not a plain file of this user's own (a link planted in a shared directory such as
    // /run/lock) is refused, never written. With `owner`, a file of that owner is taken too, and
    // one created here is given to them where the process may do so.
    std::optional<std::string> Take(const std::string& file,
                                    std::optional<Owner> owner = std::nullopt);

    // Why TryTake did not take the lock, and its message as Take words it.
    struct Refusal {
        enum class Kind {
            kHeld,        // another open file holds the lock
            kCannotOpen,  // the file, or a directory above it, could not be created or opened
            kUnusable,    // opened, but not a plain file of ours, or it cannot be locked or written
        };
        Kind kind;
        std::string message;
    };
    // Take, for a caller that tells the kinds of refusal apart.
    std::optional<Refusal> TryTake(const std::string& file,
                                   std::optional<Owner> owner = std::nullopt);
    void Release();
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace tarvo::posix
