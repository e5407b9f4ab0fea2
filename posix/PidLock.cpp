// SPDX-License-Identifier: GPL-3.0-or-later
#include "posix/PidLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>
#include <utility>

#include "posix/PrivateDirectories.h"

namespace tarvo::posix {

namespace {

// Holds an exclusive flock for as long as fd_ is open, and words each refusal for the user.
// TryTake creates the parent directories, opens the file, checks what it opened, locks it and only
// then writes the pid; Take is the same with the message alone. A process that finds the lock held
// reads that pid through HolderMessage to say who has it. Moving a PidLock hands over the
// descriptor, and Release or the destructor closes it.
constexpr char kHeldByOther[] = "Another tarvo program is using the board.";

std::string FileError(const char* what, const std::string& file, int error) {
    return std::string("The lock file ") + file + " " + what + ": " + std::strerror(error) + ".";
}

// The holder writes its pid right after taking the lock; a reader that comes in between finds
// the file empty and names no pid.
std::string HolderMessage(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    // A failed or empty read gives an empty view, from which from_chars parses no number, so the
    // message without a pid is used.
    const std::string_view digits(text, n > 0 ? static_cast<std::size_t>(n) : 0);
    long pid = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // The number must fill the text or be followed by a newline: "1234\n" gives 1234, while "12ab"
    // stops at the "a" and names no pid.
    if (ec != std::errc() || pid <= 0 || (end != digits.data() + digits.size() && *end != '\n')) {
        return kHeldByOther;
    }
    return "Another tarvo program (pid " + std::to_string(pid) + ") is using the board.";
}

}  // namespace

PidLock::~PidLock() {
    Release();
}

// The source is left at -1, so its destructor does not close the descriptor and drop the lock that
// moved here.
PidLock::PidLock(PidLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

PidLock& PidLock::operator=(PidLock&& other) noexcept {
    // Without this test a self-move would release the lock it is meant to keep.
    if (this != &other) {
        Release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void PidLock::Release() {
    if (fd_ >= 0) {
        ::close(fd_);  // closing the last descriptor drops the flock
        fd_ = -1;
    }
}

std::optional<std::string> PidLock::Take(const std::string& file, std::optional<Owner> owner) {
    if (std::optional<Refusal> refusal = TryTake(file, owner)) {
        return std::move(refusal->message);
    }
    return std::nullopt;
}

std::optional<PidLock::Refusal> PidLock::TryTake(const std::string& file,
                                                 std::optional<Owner> owner) {
    using Kind = Refusal::Kind;
    // A lock already held is dropped first. flock treats separately opened descriptors as rivals
    // even within one process, so taking the same file again would otherwise be refused by our own
    // lock.
    Release();
    if (const auto failure = MakePrivateParents(file)) {
        return Refusal{Kind::kCannotOpen, "The lock file " + file + " cannot be created: " +
                                              Describe(*failure, file) + "."};
    }
    // No O_TRUNC: the file is only changed once it is known to be ours and locked.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return Refusal{Kind::kCannotOpen, FileError("cannot be opened", file, errno)};
    }
    struct stat st {};
    // These checks look at the opened descriptor, not the path, so they describe the very file
    // that is locked and written below. A link count other than 1 means the file also has another
    // name, or none any more.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        (st.st_uid != ::geteuid() && !(owner && st.st_uid == owner->uid))) {
        ::close(fd);
        return Refusal{Kind::kUnusable,
                       "The lock file " + file +
                           " is not a plain file of this user's own; remove it and try again."};
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved at once, because reading the holder's pid may change errno. The descriptor stays
        // open until that read is done.
        const int error = errno;
        Refusal refusal =
            error == EWOULDBLOCK
                ? Refusal{Kind::kHeld, HolderMessage(fd)}
                : Refusal{Kind::kUnusable, FileError("cannot be locked", file, error)};
        ::close(fd);
        return refusal;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Emptying the file first removes the previous holder's pid, so a shorter new one leaves no
    // old digits behind it.
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        const int error = errno;
        ::close(fd);
        return Refusal{Kind::kUnusable, FileError("cannot be written", file, error)};
    }
    if (owner && (st.st_uid != owner->uid || st.st_gid != owner->gid) &&
        ::fchown(fd, owner->uid, owner->gid) != 0) {
        // Only root may give a file away; anyone else's lock file stays their own.
    }
    // Stored only after every step has succeeded, so after a refusal Held() is false.
    fd_ = fd;
    return std::nullopt;
}

}  // namespace tarvo::posix
