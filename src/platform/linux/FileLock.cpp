/*
 * Holds an exclusive, non-blocking flock for as long as a FileLock lives. TryAcquire creates the
 * file owner-only if it is missing, never through a link at the last step, and returns nothing
 * while another holder has the lock. A move leaves -1 behind, so only one object closes the
 * descriptor and ends the lock.
 */
#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <utility>

#include "platform/linux/FolderWalk.h"

namespace orv::platform {

std::optional<FileLock> FileLock::TryAcquire(const std::string& path) {
    const auto place = posix::WalkTo(path, posix::LastStep::AsItIs);
    if (!place) return std::nullopt;
    const int fd =
        ::openat(place->folder.get(), place->name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return std::nullopt;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return FileLock(fd);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace orv::platform
