/*
 * Reads and changes files and folders with every path reached through WalkTo, so that no untrusted
 * link on the way is followed. Most calls walk to the folder that holds the last step and then act
 * on that name through the folder's descriptor with the *at calls. Stat-like queries follow a
 * trusted link at the last step, while making, removing and renaming act on the name itself.
 * IsPrivateFolderPath does its own walk so that it can judge each folder on the way, and
 * DiskFreeBytes alone hands its path to the kernel whole.
 */
#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/FolderWalk.h"

namespace orv::platform {

using posix::LastStep;
using posix::WalkTo;

namespace {

// Nanoseconds are truncated: tv_sec 5 with tv_nsec 999999999 gives 5999.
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

// Every call below reaches its file through FolderWalk: a link on the way that someone else
// planted stops it. `last` says whether a trusted link at the last step is followed.
std::optional<FileInfo> StatAt(const std::string& path, LastStep last) {
    const auto place = WalkTo(path, last);
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW: with ThroughTrustedLink, WalkTo has already resolved a link at the last
    // step, and with AsItIs the link itself is what gets described.
    if (!place || ::fstatat(place->folder.get(), place->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    return FromStat(st);
}

}  // namespace

std::optional<FileInfo> Stat(const std::string& path) { return StatAt(path, LastStep::ThroughTrustedLink); }

// Describes a link at the last step itself, never its target.
std::optional<FileInfo> LinkStat(const std::string& path) { return StatAt(path, LastStep::AsItIs); }

bool IsDirectory(const std::string& path) {
    const auto info = Stat(path);
    return info && info->isDirectory;
}

// Mode 0777 is narrowed by the umask; the call fails, as mkdirat does, when the name already
// exists.
bool MakeDirectory(const std::string& path) {
    const auto place = WalkTo(path, LastStep::AsItIs);
    return place && ::mkdirat(place->folder.get(), place->name.c_str(), 0777) == 0;
}

bool MakeOwnerOnlyDirectory(const std::string& path) {
    const auto place = WalkTo(path, LastStep::AsItIs);
    // Private while its owner and mode are set, so that nothing can be put into it meanwhile.
    if (!place || ::mkdirat(place->folder.get(), place->name.c_str(), 0700) != 0) return false;
    const posix::Fd fd(
        ::openat(place->folder.get(), place->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // The owner is set to the effective user and group first, and only then is the mode widened to
    // 0755, so others can never write into the folder before it is ours.
    const bool ok = fd && ::fchown(fd.get(), ::geteuid(), ::getegid()) == 0 && ::fchmod(fd.get(), 0755) == 0;
    // On any failure the call tries to remove the folder it just made, so a false return does not
    // leave a half-set folder in place.
    if (!ok) ::unlinkat(place->folder.get(), place->name.c_str(), AT_REMOVEDIR);
    return ok;
}

bool IsWritableDirectory(const std::string& path) {
    const auto place = WalkTo(path, LastStep::ThroughTrustedLink);
    struct stat st {};
    // The name must be a folder and not a link; faccessat with flags 0 checks write and search
    // rights with the real user and group IDs, not the effective ones.
    return place && ::fstatat(place->folder.get(), place->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(st.st_mode) && ::faccessat(place->folder.get(), place->name.c_str(), W_OK | X_OK, 0) == 0;
}

namespace {

// Lists every entry except . and .., each with its stat. With followLinks, a link is described by
// its target and a link whose target is missing is skipped; isLink still records that the entry
// was a link.
std::optional<std::vector<DirEntry>> ListEntries(const std::string& dir, bool followLinks) {
    auto fd = posix::OpenFolder(dir, O_RDONLY);
    if (!fd) return std::nullopt;
    DIR* d = ::fdopendir(fd->get());
    if (!d) return std::nullopt;
    // Once fdopendir succeeds, the DIR owns the descriptor and closedir closes it; releasing it
    // here keeps the Fd from closing it a second time.
    fd->release();
    const int dfd = ::dirfd(d);
    std::vector<DirEntry> entries;
    while (dirent* e = ::readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        struct stat st {};
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished
        const bool isLink = S_ISLNK(st.st_mode);
        // The second fstatat follows the link, so st now describes the target, or the entry is
        // dropped.
        if (followLinks && isLink && ::fstatat(dfd, e->d_name, &st, 0) != 0) continue;  // dangling link
        entries.push_back(DirEntry{e->d_name, FromStat(st), isLink});
    }
    ::closedir(d);
    return entries;
}

}  // namespace

std::optional<std::vector<DirEntry>> ListDirectory(const std::string& dir) { return ListEntries(dir, true); }

std::optional<std::vector<DirEntry>> ListDirectoryNoFollow(const std::string& dir) { return ListEntries(dir, false); }

// Removes the name itself; a link there is removed, not the file it points to.
bool RemoveFile(const std::string& path) {
    const auto place = WalkTo(path, LastStep::AsItIs);
    return place && ::unlinkat(place->folder.get(), place->name.c_str(), 0) == 0;
}

bool RemoveEmptyDirectory(const std::string& path) {
    const auto place = WalkTo(path, LastStep::AsItIs);
    return place && ::unlinkat(place->folder.get(), place->name.c_str(), AT_REMOVEDIR) == 0;
}

bool RenameReplace(const std::string& from, const std::string& to) {
    const auto source = WalkTo(from, LastStep::AsItIs);
    // When the source walk fails, target carries the source's error, so the single check below
    // covers both walks.
    const auto target = source ? WalkTo(to, LastStep::AsItIs) : Result<posix::Place>(Failure{source.error()});
    return target && ::renameat(source->folder.get(), source->name.c_str(), target->folder.get(),
                                target->name.c_str()) == 0;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
    const auto source = WalkTo(from, LastStep::AsItIs);
    const auto target = source ? WalkTo(to, LastStep::AsItIs) : Result<posix::Place>(Failure{source.error()});
    if (!target) return false;
    const int sourceFolder = source->folder.get();
    const int targetFolder = target->folder.get();
    const char* sourceName = source->name.c_str();
    const char* targetName = target->name.c_str();
    // With RENAME_NOREPLACE the kernel answers EEXIST rather than replace an existing target; any
    // error other than EINVAL or ENOSYS is taken as that answer.
    if (::renameat2(sourceFolder, sourceName, targetFolder, targetName, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without RENAME_NOREPLACE: a hard link fails on an existing name.
    if (::linkat(sourceFolder, sourceName, targetFolder, targetName, 0) != 0) return false;
    ::unlinkat(sourceFolder, sourceName, 0);
    return true;
}

bool SetLastWriteTime(const std::string& path, int64_t utcMs) {
    timespec times[2];
    times[0].tv_sec = 0;
    // UTIME_OMIT leaves the access time unchanged; only the write time is set.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(utcMs / 1000);
    times[1].tv_nsec = static_cast<long>(utcMs % 1000) * 1000000;
    // tv_nsec must lie in 0..999999999: -1500 ms gives tv_sec -1 and tv_nsec -500000000, which
    // becomes -2 s plus 500000000 ns.
    if (times[1].tv_nsec < 0) {
        times[1].tv_nsec += 1000000000;
        times[1].tv_sec -= 1;
    }
    const auto place = WalkTo(path, LastStep::ThroughTrustedLink);
    return place && ::utimensat(place->folder.get(), place->name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// True only for a folder that is not a link to one, owned by ownerUid, and writable by neither
// group nor others.
bool IsOwnerOnlyDirectory(const std::string& path, uint32_t ownerUid) {
    const auto place = WalkTo(path, LastStep::AsItIs);
    struct stat st {};
    return place && ::fstatat(place->folder.get(), place->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(st.st_mode) && st.st_uid == ownerUid && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Opens each step with O_PATH and O_NOFOLLOW, so any link, trusted or not, ends the walk as a
// failed open. Every folder on the way is judged before the walk goes on, and the whole path must
// be one that only root and ownerUid can change.
bool IsPrivateFolderPath(const std::string& path, uint32_t ownerUid) {
    if (path.empty()) return false;
    constexpr int kFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    // A relative path starts at the working folder, which is judged like any other folder on the
    // way.
    posix::Fd folder(::open(path.front() == '/' ? "/" : ".", kFlags));
    size_t at = 0;
    for (;;) {
        struct stat st {};
        if (!folder || ::fstat(folder.get(), &st) != 0) return false;
        while (at < path.size() && path[at] == '/') ++at;
        const size_t end = std::min(path.find('/', at), path.size());
        // Reached once only slashes remain, so "a/b/" ends at b, judged with the stricter test for
        // the final folder.
        if (at >= path.size()) {  // the folder itself
            return st.st_uid == ownerUid && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
        }
        // On the way: a folder only root or the owner can change, or sticky (names stay their makers').
        if ((st.st_uid != 0 && st.st_uid != ownerUid) ||
            ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)) {
            return false;
        }
        const std::string name = path.substr(at, end - at);
        // ".." would climb past a folder already judged, so it is refused outright.
        if (name == "..") return false;
        at = end;
        if (name == ".") continue;
        // A failed open (missing, not a folder, or a link) leaves folder empty, and the next pass
        // returns false.
        folder = posix::Fd(::openat(folder.get(), name.c_str(), kFlags));
    }
}

// An fsync on the folder makes its entries durable, such as a name just made or renamed.
bool SyncDirectory(const std::string& dir) {
    const auto fd = posix::OpenFolder(dir, O_RDONLY);
    return fd && ::fsync(fd->get()) == 0;
}

std::optional<uint64_t> DiskFreeBytes(const std::string& path) {
    struct statvfs sv {};
    if (::statvfs(path.c_str(), &sv) != 0) return std::nullopt;
    // f_bavail counts the blocks free to unprivileged users, in units of f_frsize; statvfs takes
    // the path whole and follows any link.
    return static_cast<uint64_t>(sv.f_bavail) * static_cast<uint64_t>(sv.f_frsize);
}

}  // namespace orv::platform
