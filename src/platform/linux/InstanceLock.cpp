/*
 * Keeps one running instance per name and user by holding an exclusive flock on a lock file in a
 * per-user runtime folder. The lock lasts while the object keeps its descriptor open, and the
 * destructor releases it by closing that descriptor.
 */
#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FileSystem.h"
#include "platform/Process.h"

namespace orv::platform {

std::string InstanceLock::RuntimeFolder() {
    const auto runtime = GetEnv("XDG_RUNTIME_DIR");
    // Only an absolute XDG_RUNTIME_DIR is used; otherwise the folder is a uid-suffixed one under
    // /tmp.
    if (runtime && !runtime->empty() && runtime->front() == '/') return *runtime + "/orvantis";
    return "/tmp/orvantis-" + std::to_string(::getuid());
}

InstanceLock::InstanceLock(const std::string& name) : path_(RuntimeFolder() + "/" + name + ".lock") {}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

InstanceLock::Result InstanceLock::TryAcquire() {
    // A repeated call after success keeps the lock already held.
    if (fd_ >= 0) return Result::Acquired;
    const std::string folder = RuntimeFolder();
    ::mkdir(folder.c_str(), 0700);
    // The folder must be ours: under /tmp another user could have made it first.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return Result::Failed;
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Result::Failed;
    // LOCK_NB returns at once; EWOULDBLOCK means another open descriptor holds the lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool busy = errno == EWOULDBLOCK;
        ::close(fd);
        return busy ? Result::HeldElsewhere : Result::Failed;
    }
    fd_ = fd;
    return Result::Acquired;
}

}  // namespace orv::platform
