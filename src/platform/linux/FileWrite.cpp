#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <optional>

#include "platform/linux/FolderWalk.h"
#include "platform/linux/PosixIo.h"

namespace orv::platform {

namespace {

// Both atomic writes: a fresh temporary beside `path`, renamed into place. With `mode` the file
// is made private first and gets exactly that mode, and the folder's entry is flushed after the
// rename; without, it is made under the umask.
Result<void> ReplaceFile(const std::string& path, const std::function<bool(int fd)>& write, bool durable,
                         std::optional<uint32_t> mode) {
    static std::atomic<unsigned> counter{0};
    const auto place = posix::WalkTo(path, posix::LastStep::AsItIs);
    if (!place) return Failure{place.error()};
    const int folder = place->folder.get();
    const std::string tmp = place->name + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
    // The temporary name is predictable: create it afresh, never open what someone put there.
    const int fd = ::openat(folder, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode ? 0600 : 0666);
    if (fd < 0) return Failure{errno};
    bool ok = write(fd) && (!mode || ::fchmod(fd, static_cast<mode_t>(*mode)) == 0) &&
              (!durable || ::fsync(fd) == 0);
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::renameat(folder, tmp.c_str(), folder, place->name.c_str()) == 0) {
        if (mode) {  // without, the new name reaches the disk soon anyway
            if (const auto dir = posix::ReopenFolder(*place)) ::fsync(dir->get());
        }
        return {};
    }
    if (ok) error = errno;
    ::unlinkat(folder, tmp.c_str(), 0);
    return Failure{error};
}

}  // namespace

bool AppendToFile(const std::string& path, std::string_view data) {
    // The shared folders are group-writable: never follow a link planted in place of the file,
    // nor wait on a named pipe put there (without a reader it would block the open for good).
    const auto place = posix::WalkTo(path, posix::LastStep::AsItIs);
    if (!place) return false;
    const int fd = ::openat(place->folder.get(), place->name.c_str(),
                            O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    // A regular-file append of one buffer is one write; only a signal can split it.
    const bool ok = posix::WriteAll(fd, data);
    ::close(fd);
    return ok;
}

bool WriteFileAtomic(const std::string& path, std::string_view data, bool durable) {
    return static_cast<bool>(ReplaceFile(path, [data](int fd) { return posix::WriteAll(fd, data); }, durable, std::nullopt));
}

Result<void> WriteFileAtomicWithMode(const std::string& path, std::string_view data, uint32_t mode) {
    return ReplaceFile(path, [data](int fd) { return posix::WriteAll(fd, data); }, true, mode);
}

Result<void> CopyFileAtomicWithMode(const std::string& from, const std::string& to, uint32_t mode) {
    const auto place = posix::WalkTo(from, posix::LastStep::ThroughTrustedLink);
    if (!place) return Failure{place.error()};
    const posix::Fd in(::openat(place->folder.get(), place->name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!in) return Failure{errno};
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return Failure{errno};
    if (!S_ISREG(st.st_mode)) return Failure{EINVAL};
    return ReplaceFile(
        to,
        [&in](int fd) {
            char chunk[65536];
            for (;;) {
                const ssize_t n = ::read(in.get(), chunk, sizeof chunk);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return n == 0;
                if (!posix::WriteAll(fd, std::string_view(chunk, size_t(n)))) return false;
            }
        },
        true, mode);
}

}  // namespace orv::platform
