#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

namespace orv::platform {

namespace {

int64_t ToMs(const timespec& ts) { return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000; }

FileInfo FromStat(const struct stat& st) {
    FileInfo info;
    info.isDirectory = S_ISDIR(st.st_mode);
    info.isRegular = S_ISREG(st.st_mode);
    info.size = static_cast<uint64_t>(st.st_size);
    info.lastWriteUtcMs = ToMs(st.st_mtim);
    info.volumeId = static_cast<uint64_t>(st.st_dev);
    info.fileId = static_cast<uint64_t>(st.st_ino);
    return info;
}

// Retries writes cut short by signals; false on any real failure.
bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::string ParentFolder(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

uint64_t MonotonicMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

FileId IdOf(const struct stat& st) {
    return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// The path opened as a regular file without blocking or (but for ReadThroughLinks) following a
// link; -1 when that fails or it is something else. `created` tells whether this call made it.
int OpenRegular(const std::string& path, RegularFile::Mode mode, bool& created, struct stat& st) {
    using Mode = RegularFile::Mode;
    const bool readOnly = mode == Mode::Read || mode == Mode::ReadThroughLinks;
    const int access = (readOnly ? O_RDONLY : (O_RDWR | O_APPEND)) | (mode == Mode::ReadThroughLinks ? 0 : O_NOFOLLOW) |
                       O_NONBLOCK | O_CLOEXEC;
    for (int attempt = 0; attempt < 100; ++attempt) {
        created = false;
        const bool ownerOnly = mode == Mode::CreateNewOwnerWritable;
        const bool createNew = mode == Mode::CreateNew || ownerOnly;
        int fd = createNew ? -1 : ::open(path.c_str(), access);
        if (createNew || (mode == Mode::WriteOrCreate && fd < 0 && errno == ENOENT)) {
            fd = ::open(path.c_str(), access | O_CREAT | O_EXCL, ownerOnly ? 0600 : 0666);
            if (fd < 0 && errno == EEXIST && mode == Mode::WriteOrCreate) continue;  // made by someone meanwhile
            created = fd >= 0;
            if (created && ownerOnly && ::fchmod(fd, 0644) != 0) {
                ::close(fd);
                ::unlink(path.c_str());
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

// Waits for the exclusive lock on `fd` until `deadlineMs`.
bool LockUntil(int fd, uint64_t deadlineMs) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (MonotonicMs() >= deadlineMs) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Does `path` (not followed) still name the file `id`?
bool PathNames(const std::string& path, const FileId& id) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && IdOf(st) == id;
}

}  // namespace

std::optional<FileInfo> Stat(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FromStat(st);
}

std::optional<FileInfo> LinkStat(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return FromStat(st);
}

bool IsDirectory(const std::string& path) {
    const auto info = Stat(path);
    return info && info->isDirectory;
}

bool MakeDirectory(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0; }

bool MakeOwnerOnlyDirectory(const std::string& path) {
    // Private while its owner and mode are set, so that nothing can be put into it meanwhile.
    if (::mkdir(path.c_str(), 0700) != 0) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    bool ok = fd >= 0 && ::fchown(fd, ::geteuid(), ::getegid()) == 0 && ::fchmod(fd, 0755) == 0;
    if (fd >= 0) ok = ::close(fd) == 0 && ok;
    if (!ok) ::rmdir(path.c_str());
    return ok;
}

bool IsWritableDirectory(const std::string& path) {
    return IsDirectory(path) && ::access(path.c_str(), W_OK | X_OK) == 0;
}

namespace {

bool ListEntries(const std::string& dir, std::vector<DirEntry>& out, bool followLinks) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    const int dfd = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        struct stat st {};
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished
        const bool isLink = S_ISLNK(st.st_mode);
        if (followLinks && isLink && ::fstatat(dfd, e->d_name, &st, 0) != 0) continue;  // dangling link
        out.push_back(DirEntry{e->d_name, FromStat(st), isLink});
    }
    ::closedir(d);
    return true;
}

}  // namespace

bool ListDirectory(const std::string& dir, std::vector<DirEntry>& out) { return ListEntries(dir, out, true); }

bool ListDirectoryNoFollow(const std::string& dir, std::vector<DirEntry>& out) { return ListEntries(dir, out, false); }

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool RemoveEmptyDirectory(const std::string& path) { return ::rmdir(path.c_str()) == 0; }

bool RenameReplace(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without RENAME_NOREPLACE: a hard link fails on an existing name.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

bool SetLastWriteTime(const std::string& path, int64_t utcMs) {
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(utcMs / 1000);
    times[1].tv_nsec = static_cast<long>(utcMs % 1000) * 1000000;
    if (times[1].tv_nsec < 0) {
        times[1].tv_nsec += 1000000000;
        times[1].tv_sec -= 1;
    }
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool AppendToFile(const std::string& path, std::string_view data) {
    // The shared folders are group-writable: never follow a link planted in place of the file,
    // nor wait on a named pipe put there (without a reader it would block the open for good).
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return false;
    }
    // A regular-file append of one buffer is one write; only a signal can split it.
    const bool ok = WriteAll(fd, data);
    ::close(fd);
    return ok;
}

bool WriteFileAtomic(const std::string& path, std::string_view data, bool durable) {
    static std::atomic<unsigned> counter{0};
    const std::string tmp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
    // The temporary name is predictable: create it afresh, never open what someone put there.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, data) && (!durable || ::fsync(fd) == 0);
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return true;
    ::unlink(tmp.c_str());
    return false;
}

bool WriteFileAtomicWithMode(const std::string& path, std::string_view data, uint32_t mode) {
    static std::atomic<unsigned> counter{0};
    const std::string tmp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, data) && ::fchmod(fd, static_cast<mode_t>(mode)) == 0 && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) {
        SyncDirectory(ParentFolder(path));  // the new name reaches the disk soon anyway
        return true;
    }
    ::unlink(tmp.c_str());
    return false;
}

namespace {

enum class ReadEnd { Ok, Failed, TooLarge };

// Reads `fd` to its end into `data`; TooLarge once more than `maxBytes` came (the file grew while
// it was read).
ReadEnd ReadToEnd(int fd, uint64_t maxBytes, std::string& data) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ReadEnd::Failed;
        if (n == 0) return ReadEnd::Ok;
        if (data.size() + static_cast<size_t>(n) > maxBytes) return ReadEnd::TooLarge;
        data.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace

bool IsOwnerOnlyDirectory(const std::string& path, uint32_t ownerUid) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ownerUid &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

OwnedFileRead ReadOwnedFile(const std::string& path, uint32_t ownerUid, uint64_t maxBytes, std::string& out,
                            bool groupMayWrite) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? OwnedFileRead::Missing : errno == ELOOP ? OwnedFileRead::NotRegular
                                                                                  : OwnedFileRead::Unreadable;
    struct stat st {};
    OwnedFileRead result = OwnedFileRead::Ok;
    if (::fstat(fd, &st) != 0) result = OwnedFileRead::Unreadable;
    else if (!S_ISREG(st.st_mode)) result = OwnedFileRead::NotRegular;
    else if (st.st_uid != ownerUid) result = OwnedFileRead::WrongOwner;
    else if ((st.st_mode & (groupMayWrite ? S_IWOTH : S_IWGRP | S_IWOTH)) != 0) result = OwnedFileRead::WritableByOthers;
    else if (static_cast<uint64_t>(st.st_size) > maxBytes) result = OwnedFileRead::TooLarge;
    std::string data;
    if (result == OwnedFileRead::Ok) {
        data.reserve(static_cast<size_t>(st.st_size));
        const ReadEnd end = ReadToEnd(fd, maxBytes, data);
        if (end != ReadEnd::Ok) result = end == ReadEnd::TooLarge ? OwnedFileRead::TooLarge : OwnedFileRead::Unreadable;
    }
    ::close(fd);
    if (result == OwnedFileRead::Ok) out = std::move(data);
    return result;
}

bool ReadFile(const std::string& path, std::string& out, uint64_t maxBytes) {
    // Non-blocking open: a named pipe in place of the file must not stall the reader.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= maxBytes;
    std::string data;
    ok = ok && ReadToEnd(fd, maxBytes, data) == ReadEnd::Ok;
    ::close(fd);
    if (ok) out = std::move(data);
    return ok;
}

bool ReadFileHead(const std::string& path, uint64_t maxBytes, std::string& out, uint64_t& fileSize) {
    // Non-blocking open, as ReadFile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    std::string data;
    if (ok) {
        data.resize(static_cast<size_t>(std::min<uint64_t>(maxBytes, static_cast<uint64_t>(st.st_size))));
        size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::pread(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
            if (n < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            if (n == 0) break;  // it shrank meanwhile
            done += static_cast<size_t>(n);
        }
        data.resize(done);
    }
    ::close(fd);
    if (ok) {
        out = std::move(data);
        fileSize = static_cast<uint64_t>(st.st_size);
    }
    return ok;
}

std::optional<RegularFile> RegularFile::Open(const std::string& path, Mode mode, bool locked) {
    const uint64_t deadline = MonotonicMs() + kFileLockWaitMs;
    for (;;) {
        bool created = false;
        struct stat st {};
        const int fd = OpenRegular(path, mode, created, st);
        if (fd < 0) return std::nullopt;
        RegularFile file(fd, IdOf(st), created);
        if (!locked) return file;
        if (!LockUntil(fd, deadline)) return std::nullopt;
        // Another holder may have renamed a new file over this one, or removed it, before
        // letting go of the lock: then the path is opened afresh.
        if (PathNames(path, file.id_)) return file;
        if (MonotonicMs() >= deadline) return std::nullopt;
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

bool RegularFile::Append(std::string_view data) { return WriteAll(fd_, data); }

bool RegularFile::Truncate(uint64_t size) { return ::ftruncate(fd_, static_cast<off_t>(size)) == 0; }

bool RegularFile::Sync() { return ::fdatasync(fd_) == 0; }

bool SyncDirectory(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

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
    if (file->Append(data) && file->Sync() && (!file->created() || SyncDirectory(ParentFolder(path)))) return true;
    file->Truncate(*size);  // reported as not written: leave no part of it behind
    return false;
}

bool DropFilePrefix(const std::string& path, uint64_t bytes, const FileId& expected) {
    const auto file = RegularFile::Open(path, RegularFile::Mode::Write, true);
    if (!file || file->id() != expected) return false;
    const auto size = file->Size();
    struct stat st {};
    if (!size || *size < bytes || ::lstat(path.c_str(), &st) != 0) return false;
    const std::string dir = ParentFolder(path);
    // Under the lock no cut is under way: what has the temporary name is a leftover of an
    // interrupted one, or something planted. Unlinked, never followed.
    const std::string tmp = path + ".tmp";
    ::unlink(tmp.c_str());
    if (*size == bytes) return ::unlink(path.c_str()) == 0 && SyncDirectory(dir);

    const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (out < 0) return false;
    // The new file keeps the old one's owner and mode, so that whoever could append still can:
    // a root service cutting a user's file hands it back (only root may give a file away).
    bool ok = (::fchown(out, st.st_uid, st.st_gid) == 0 || errno == EPERM) && ::fchmod(out, st.st_mode & 0777) == 0;
    char buf[65536];
    for (uint64_t offset = bytes; ok;) {
        const auto n = file->ReadAt(offset, buf, sizeof buf);
        if (!n) ok = false;
        if (!ok || *n == 0) break;
        ok = WriteAll(out, std::string_view(buf, *n));
        offset += *n;
    }
    ok = ok && ::fsync(out) == 0;
    ok = (::close(out) == 0) && ok;
    if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return SyncDirectory(dir);
    ::unlink(tmp.c_str());
    return false;
}

std::optional<uint64_t> DiskFreeBytes(const std::string& path) {
    struct statvfs sv {};
    if (::statvfs(path.c_str(), &sv) != 0) return std::nullopt;
    return static_cast<uint64_t>(sv.f_bavail) * static_cast<uint64_t>(sv.f_frsize);
}

std::string ExecutablePath() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<size_t>(n));
}

std::optional<std::string> GetEnv(const char* name) {
    const char* v = ::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

int LastErrorCode() { return errno; }

std::string ErrorText(int code) {
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* text = ::strerror_r(code, buf, sizeof buf);
    return text ? std::string(text) : std::string();
}

}  // namespace orv::platform
