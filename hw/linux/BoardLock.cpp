/*
 * Keeps the board to one program at a time through an exclusive flock on a file. Take creates the
 * parent directories, opens and checks the file, locks it and then writes the pid into it; a step
 * that fails returns a message, and an empty string means the lock is held. The open descriptor is
 * the lock, so fd_ owns it until Release, the destructor or a move ends that. The pid serves only
 * the message for a program that is refused.
 */
#include "hw/linux/BoardLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>
#include <utility>

namespace tarvo::hw {

namespace {

constexpr char kHeldByOther[] = "Another tarvo program is using the board.";

std::string FileError(const char* what, const std::filesystem::path& file, int error) {
    return std::string("The lock file ") + file.string() + " " + what + ": " +
           std::strerror(error) + ".";
}

// Walks down from the root: for /run/tarvo/tarvo.lock it tries /, /run and /run/tarvo. EEXIST
// passes, so a directory that is already there keeps its mode.
std::string MakeParents(const std::filesystem::path& file) {
    std::filesystem::path dir;
    for (const auto& part : file.parent_path()) {
        dir /= part;
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            return FileError("cannot be created in", dir, errno);
        }
    }
    return {};
}

// The holder writes its pid right after taking the lock; a reader that comes in between finds
// the file empty and names no pid.
std::string HolderMessage(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    // A failed read gives -1 and so an empty view, which from_chars rejects; the message then goes
    // without a pid.
    const std::string_view digits(text, n > 0 ? static_cast<std::size_t>(n) : 0);
    long pid = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // The number must be positive and end at a newline or at the end of the text: "1234\n" names
    // pid 1234, "12x" names none.
    if (ec != std::errc() || pid <= 0 || (end != digits.data() + digits.size() && *end != '\n')) {
        return kHeldByOther;
    }
    return "Another tarvo program (pid " + std::to_string(pid) + ") is using the board.";
}

}  // namespace

BoardLock::~BoardLock() {
    Release();
}

BoardLock::BoardLock(BoardLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

BoardLock& BoardLock::operator=(BoardLock&& other) noexcept {
    if (this != &other) {
        // Without this the descriptor held so far would be overwritten while still open, and its
        // lock would stay taken.
        Release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void BoardLock::Release() {
    if (fd_ >= 0) {
        ::close(fd_);  // closing the last descriptor drops the flock
        fd_ = -1;
    }
}

std::string BoardLock::Take(const std::filesystem::path& file) {
    // A lock already held is given up first, so a Take that fails leaves this object holding
    // nothing.
    Release();
    if (std::string error = MakeParents(file); !error.empty()) {
        return error;
    }
    // No O_TRUNC: the file is only changed once it is known to be ours and locked.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return FileError("cannot be opened", file, errno);
    }
    struct stat st {};
    // The checks look at the open descriptor, not the path, so they hold for the very file that is
    // locked and truncated below. A second hard link is refused because truncating would also
    // empty the file under its other name.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        st.st_uid != ::geteuid()) {
        ::close(fd);
        return "The lock file " + file.string() +
               " is not a plain file of this user's own; remove it and try again.";
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved at once, since the calls that build the message and close the file can change
        // errno.
        const int error = errno;
        std::string message =
            error == EWOULDBLOCK ? HolderMessage(fd) : FileError("cannot be locked", file, error);
        ::close(fd);
        return message;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Truncating first leaves no tail of a longer, earlier pid: "99\n" written over "12345\n"
    // would keep "45\n" behind it.
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        const int error = errno;
        ::close(fd);
        return FileError("cannot be written", file, error);
    }
    // Set only once everything has succeeded, which is why the failing paths above close the local
    // fd themselves.
    fd_ = fd;
    return {};
}

}  // namespace tarvo::hw
