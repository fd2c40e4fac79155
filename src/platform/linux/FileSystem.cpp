#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace orv::platform {

namespace {

int64_t ToMs(const timespec& ts) { return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000; }

FileInfo FromStat(const struct stat& st) {
    FileInfo info;
    info.isDirectory = S_ISDIR(st.st_mode);
    info.size = static_cast<uint64_t>(st.st_size);
    info.lastWriteUtcMs = ToMs(st.st_mtim);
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

}  // namespace

std::optional<FileInfo> Stat(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FromStat(st);
}

bool IsDirectory(const std::string& path) {
    const auto info = Stat(path);
    return info && info->isDirectory;
}

bool MakeDirectory(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0; }

bool ListDirectory(const std::string& dir, std::vector<DirEntry>& out) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    const int dfd = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        struct stat st {};
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished
        const bool isLink = S_ISLNK(st.st_mode);
        if (isLink && ::fstatat(dfd, e->d_name, &st, 0) != 0) continue;  // dangling link
        out.push_back(DirEntry{e->d_name, FromStat(st), isLink});
    }
    ::closedir(d);
    return true;
}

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
    // The shared folders are group-writable: never follow a link planted in place of the file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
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

bool ReadFile(const std::string& path, std::string& out, uint64_t maxBytes) {
    // Non-blocking open: a named pipe in place of the file must not stall the reader.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= maxBytes;
    std::string data;
    if (ok) {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            if (n == 0) break;
            if (data.size() + static_cast<size_t>(n) > maxBytes) {
                ok = false;  // grew while we read
                break;
            }
            data.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    if (ok) out = std::move(data);
    return ok;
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
