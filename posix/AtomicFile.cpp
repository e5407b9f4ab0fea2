// SPDX-License-Identifier: GPL-3.0-or-later
#include "posix/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string_view>
#include <vector>

#include "posix/PrivateDirectories.h"
#include "posix/RegularFile.h"
#include "posix/WriteAll.h"

namespace tarvo::posix {

namespace {

// Gives the new file the owner and group of the one it replaces. Only root may give a file away,
// and a user may only choose among their own groups: whatever is refused stays as created.
void KeepOwner(int fd, const std::string& path) {
    struct stat old {};
    // lstat does not follow a symbolic link, so a link at the path is not taken for the old file.
    // A path that does not exist yet ends here too, and the new file keeps the ids it was created
    // with.
    if (::lstat(path.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) {
        return;
    }
    if (old.st_uid == ::geteuid() && old.st_gid == ::getegid()) {
        return;
    }
    if (::fchown(fd, old.st_uid, old.st_gid) == 0) {
        return;
    }
    // An owner of -1 tells fchown to leave the owner alone. A user who may not give the file away
    // can still keep its group this way, if they belong to that group.
    if (::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
        return;  // owner and group stay as created
    }
}

constexpr std::size_t kTemporarySuffix = 6;  // mkostemp's "XXXXXX"

// For "/home/u/board.json" this gives ".board.json.". ReplaceFile and RemoveStaleTemporaries both
// build on it, so the names created and the names swept up stay in step.
std::string TemporaryPrefix(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return "." + (slash == std::string::npos ? path : path.substr(slash + 1)) + ".";
}

bool IsTemporaryOf(std::string_view entry, const std::string& prefix) {
    // The exact length comes first: ".board.json." has 12 characters, so only names of 18 can
    // match, and the substr below holds just the six that mkostemp filled in.
    if (entry.size() != prefix.size() + kTemporarySuffix || !entry.starts_with(prefix)) {
        return false;
    }
    for (const char c : entry.substr(prefix.size())) {
        // isalnum is undefined for a negative char, hence the cast.
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<PathFailure> ReplaceFile(const std::string& path, std::string_view text,
                                       unsigned mode) {
    // Checked before anything is created, so a path refused here leaves no new directories or
    // temporary file behind.
    if (NamesDirectory(path)) {
        return PathFailure{"cannot replace", path, EISDIR};
    }
    if (auto failure = MakePrivateParents(path)) {
        return failure;
    }
    const std::string dir = ParentDirectory(path);
    // The temporary file sits beside its target because rename cannot cross file systems. A dir of
    // "/" is dropped to avoid a leading "//".
    std::string temp = (dir == "/" ? "" : dir) + "/" + TemporaryPrefix(path) + "XXXXXX";
    // mkostemp writes the chosen name back into its argument, so it needs a writable buffer that
    // ends in NUL.
    std::vector<char> templ(temp.begin(), temp.end());
    templ.push_back('\0');
    const int fd = ::mkostemp(templ.data(), O_CLOEXEC);
    if (fd < 0) {
        return PathFailure{"cannot create a temporary file in", dir, errno};
    }
    temp = templ.data();
    std::optional<PathFailure> failure;
    KeepOwner(fd, path);
    // mkostemp creates the file with mode 0600. Setting the mode with fchmod gives exactly the
    // requested bits, since the umask does not apply to it.
    int error = ::fchmod(fd, static_cast<mode_t>(mode)) != 0 ? errno : 0;
    if (error == 0) {
        error = WriteAll(fd, text);
    }
    // The data must be on disk before the rename. Otherwise a power cut could leave the final name
    // pointing at an empty or partial file.
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    // close comes first in the condition so that it runs even after an earlier error, and that
    // earlier error is the one kept.
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        failure = PathFailure{"cannot write", temp, error};
    } else if (::rename(temp.c_str(), path.c_str()) != 0) {
        failure = PathFailure{"cannot rename the temporary file to", path, errno};
    }
    // The failure already holds its errno, so the unlink cannot disturb the reported reason.
    if (failure) {
        ::unlink(temp.c_str());
        return failure;
    }
    // The rename itself reaches the disk with the directory.
    if (const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return std::nullopt;
}

int RemoveStaleTemporaries(const std::string& path) {
    const std::string dir = ParentDirectory(path);
    const std::string prefix = TemporaryPrefix(path);
    DIR* listing = ::opendir(dir.c_str());
    // A directory that cannot be opened counts as one with nothing to remove.
    if (listing == nullptr) {
        return 0;
    }
    int removed = 0;
    // This descriptor belongs to the listing and is closed by closedir. Looking up entries
    // relative to it keeps the checks and the unlink in the directory being listed.
    const int dirFd = ::dirfd(listing);
    while (const dirent* entry = ::readdir(listing)) {
        struct stat st {};
        if (IsTemporaryOf(entry->d_name, prefix) &&
            ::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == ::geteuid() && ::unlinkat(dirFd, entry->d_name, 0) == 0) {
            ++removed;
        }
    }
    ::closedir(listing);
    return removed;
}

}  // namespace tarvo::posix
