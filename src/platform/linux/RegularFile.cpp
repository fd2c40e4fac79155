#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "platform/FileSystem.h"
#include "platform/linux/FolderWalk.h"
#include "platform/linux/PosixIo.h"

namespace orv::platform {

namespace {

uint64_t MonotonicMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

FileId IdOf(const struct stat& st) {
    return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// The file `name` in `folder` opened as a regular file without blocking or following a link; -1
// with errno set when that fails or it is something else (EINVAL). `created` tells whether this
// call made it.
int OpenRegular(int folder, const std::string& name, RegularFile::Mode mode, bool& created, struct stat& st) {
    using Mode = RegularFile::Mode;
    const bool readOnly = mode == Mode::Read || mode == Mode::ReadThroughLinks;
    const int access = (readOnly ? O_RDONLY : (O_RDWR | O_APPEND)) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    for (int attempt = 0; attempt < 100; ++attempt) {
        created = false;
        const bool ownerOnly = mode == Mode::CreateNewOwnerWritable;
        const bool createNew = mode == Mode::CreateNew || ownerOnly;
        int fd = createNew ? -1 : ::openat(folder, name.c_str(), access);
        if (createNew || (mode == Mode::WriteOrCreate && fd < 0 && errno == ENOENT)) {
            fd = ::openat(folder, name.c_str(), access | O_CREAT | O_EXCL, ownerOnly ? 0600 : 0666);
            if (fd < 0 && errno == EEXIST && mode == Mode::WriteOrCreate) continue;  // made by someone meanwhile
            created = fd >= 0;
            if (created && ownerOnly && ::fchmod(fd, 0644) != 0) {
                const int error = errno;
                ::close(fd);
                ::unlinkat(folder, name.c_str(), 0);
                errno = error;
                return -1;
            }
        }
        if (fd < 0) return -1;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return -1;
}

// Waits for the exclusive lock on `fd` until `deadlineMs`; errno tells why it was not had.
bool LockUntil(int fd, uint64_t deadlineMs) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (MonotonicMs() >= deadlineMs) {
            errno = EWOULDBLOCK;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Does `name` in `folder` (not followed) still name the file `id`?
bool StillNames(int folder, const std::string& name, const FileId& id) {
    struct stat st {};
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && IdOf(st) == id;
}

}  // namespace

Result<RegularFile> RegularFile::Open(const std::string& path, Mode mode, bool locked) {
    const uint64_t deadline = MonotonicMs() + kFileLockWaitMs;
    // A link at the path itself is followed (through the trusted ones) only when asked to.
    const auto place = posix::WalkTo(
        path, mode == Mode::ReadThroughLinks ? posix::LastStep::ThroughTrustedLink : posix::LastStep::AsItIs);
    if (!place) return Failure{place.error()};
    for (;;) {
        bool created = false;
        struct stat st {};
        const int fd = OpenRegular(place->folder.get(), place->name, mode, created, st);
        if (fd < 0) return Failure{errno};
        RegularFile file(fd, IdOf(st), created);
        if (!locked) return file;
        if (!LockUntil(fd, deadline)) return Failure{errno};
        // Another holder may have renamed a new file over this one, or removed it, before
        // letting go of the lock: then the path is opened afresh.
        if (StillNames(place->folder.get(), place->name, file.id_)) return file;
        if (MonotonicMs() >= deadline) return Failure{EWOULDBLOCK};
    }
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), id_(other.id_), created_(other.created_) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        id_ = other.id_;
        created_ = other.created_;
    }
    return *this;
}

RegularFile::~RegularFile() {
    if (fd_ >= 0) ::close(fd_);  // also lets go of the lock
}

std::optional<uint64_t> RegularFile::Size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

std::optional<size_t> RegularFile::ReadAt(uint64_t offset, char* buffer, size_t size) const {
    for (;;) {
        const ssize_t n = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return std::nullopt;
    }
}

bool RegularFile::Append(std::string_view data) { return posix::WriteAll(fd_, data); }

bool RegularFile::Truncate(uint64_t size) { return ::ftruncate(fd_, static_cast<off_t>(size)) == 0; }

bool RegularFile::Sync() { return ::fdatasync(fd_) == 0; }

bool AppendDurably(const std::string& path, std::string_view data, bool startOnNewLine) {
    auto file = RegularFile::Open(path, RegularFile::Mode::WriteOrCreate, true);
    if (!file) return false;
    const auto size = file->Size();
    if (!size) return false;
    std::string withLineFeed;
    if (startOnNewLine && *size > 0) {
        char last = 0;
        if (file->ReadAt(*size - 1, &last, 1) != size_t{1}) return false;
        if (last != '\n') {
            withLineFeed.reserve(data.size() + 1);
            withLineFeed.append("\n").append(data);
            data = withLineFeed;
        }
    }
    if (file->Append(data) && file->Sync() && (!file->created() || SyncDirectory(posix::ParentFolder(path)))) {
        return true;
    }
    file->Truncate(*size);  // reported as not written: leave no part of it behind
    return false;
}

bool DropFilePrefix(const std::string& path, uint64_t bytes, const FileId& expected) {
    const auto file = RegularFile::Open(path, RegularFile::Mode::Write, true);
    if (!file || file->id() != expected) return false;
    const auto place = posix::WalkTo(path, posix::LastStep::AsItIs);
    const auto size = file->Size();
    struct stat st {};
    if (!place || !size || *size < bytes ||
        ::fstatat(place->folder.get(), place->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || IdOf(st) != expected) {
        return false;
    }
    const int folder = place->folder.get();
    const auto syncFolder = [&] {
        const auto dir = posix::ReopenFolder(*place);
        return dir && ::fsync(dir->get()) == 0;
    };
    // Under the lock no cut is under way: what has the temporary name is a leftover of an
    // interrupted one, or something planted. Unlinked, never followed.
    const std::string tmp = place->name + ".tmp";
    ::unlinkat(folder, tmp.c_str(), 0);
    if (*size == bytes) return ::unlinkat(folder, place->name.c_str(), 0) == 0 && syncFolder();

    const int out = ::openat(folder, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (out < 0) return false;
    // The new file keeps the old one's owner and mode, so that whoever could append still can:
    // a root service cutting a user's file hands it back (only root may give a file away).
    bool ok = (::fchown(out, st.st_uid, st.st_gid) == 0 || errno == EPERM) && ::fchmod(out, st.st_mode & 0777) == 0;
    char buf[65536];
    for (uint64_t offset = bytes; ok;) {
        const auto n = file->ReadAt(offset, buf, sizeof buf);
        if (!n) ok = false;
        if (!ok || *n == 0) break;
        ok = posix::WriteAll(out, std::string_view(buf, *n));
        offset += *n;
    }
    ok = ok && ::fsync(out) == 0;
    ok = (::close(out) == 0) && ok;
    if (ok && ::renameat(folder, tmp.c_str(), folder, place->name.c_str()) == 0) return syncFolder();
    ::unlinkat(folder, tmp.c_str(), 0);
    return false;
}

}  // namespace orv::platform
