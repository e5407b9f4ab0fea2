#pragma once

#include <optional>
#include <string>

namespace tarvo::posix {

// One program at a time on a board: two programs would interleave their index and data port
// accesses. The lock is an exclusive flock on a lock file that holds the owner's pid; the kernel
// releases it when the owner dies, so a crash never leaves the board locked.
class PidLock {
public:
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
    // /run/lock) is refused, never written.
    std::optional<std::string> Take(const std::string& file);
    void Release();
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace tarvo::posix
