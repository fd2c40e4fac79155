#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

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

std::optional<std::vector<DirEntry>> ListEntries(const std::string& dir, bool followLinks) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return std::nullopt;
    const int dfd = ::dirfd(d);
    std::vector<DirEntry> entries;
    while (dirent* e = ::readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        struct stat st {};
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished
        const bool isLink = S_ISLNK(st.st_mode);
        if (followLinks && isLink && ::fstatat(dfd, e->d_name, &st, 0) != 0) continue;  // dangling link
        entries.push_back(DirEntry{e->d_name, FromStat(st), isLink});
    }
    ::closedir(d);
    return entries;
}

}  // namespace

std::optional<std::vector<DirEntry>> ListDirectory(const std::string& dir) { return ListEntries(dir, true); }

std::optional<std::vector<DirEntry>> ListDirectoryNoFollow(const std::string& dir) { return ListEntries(dir, false); }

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

bool IsOwnerOnlyDirectory(const std::string& path, uint32_t ownerUid) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ownerUid &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool SyncDirectory(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

std::optional<uint64_t> DiskFreeBytes(const std::string& path) {
    struct statvfs sv {};
    if (::statvfs(path.c_str(), &sv) != 0) return std::nullopt;
    return static_cast<uint64_t>(sv.f_bavail) * static_cast<uint64_t>(sv.f_frsize);
}

}  // namespace orv::platform
