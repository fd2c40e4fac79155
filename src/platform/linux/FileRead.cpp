#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "platform/linux/FolderWalk.h"

namespace orv::platform {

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

// The file at `path` opened read-only without blocking (a named pipe must not stall the reader);
// a link at the last step is followed only with ThroughTrustedLink. -1 with errno set on failure.
int OpenForReading(const std::string& path, posix::LastStep last) {
    const auto place = posix::WalkTo(path, last);
    if (!place) {
        errno = place.error();
        return -1;
    }
    return ::openat(place->folder.get(), place->name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

namespace {

// Judges and reads the open file `fd` (closed here; -1 with errno from the open that failed).
OwnedFile ReadOwnedOpenFile(int fd, uint32_t ownerUid, uint64_t maxBytes, bool groupMayWrite) {
    if (fd < 0) {
        return {errno == ENOENT ? OwnedFileRead::Missing
                : errno == ELOOP ? OwnedFileRead::NotRegular
                                 : OwnedFileRead::Unreadable,
                {}};
    }
    struct stat st {};
    OwnedFile result{OwnedFileRead::Ok, {}};
    OwnedFileRead& status = result.status;
    if (::fstat(fd, &st) != 0) status = OwnedFileRead::Unreadable;
    else if (!S_ISREG(st.st_mode)) status = OwnedFileRead::NotRegular;
    else if (st.st_uid != ownerUid) status = OwnedFileRead::WrongOwner;
    else if ((st.st_mode & (groupMayWrite ? S_IWOTH : S_IWGRP | S_IWOTH)) != 0) status = OwnedFileRead::WritableByOthers;
    else if (static_cast<uint64_t>(st.st_size) > maxBytes) status = OwnedFileRead::TooLarge;
    if (status == OwnedFileRead::Ok) {
        result.bytes.reserve(static_cast<size_t>(st.st_size));
        const ReadEnd end = ReadToEnd(fd, maxBytes, result.bytes);
        if (end != ReadEnd::Ok) status = end == ReadEnd::TooLarge ? OwnedFileRead::TooLarge : OwnedFileRead::Unreadable;
    }
    ::close(fd);
    if (status != OwnedFileRead::Ok) result.bytes.clear();
    return result;
}

}  // namespace

OwnedFile ReadOwnedFile(const std::string& path, uint32_t ownerUid, uint64_t maxBytes, bool groupMayWrite) {
    return ReadOwnedOpenFile(OpenForReading(path, posix::LastStep::AsItIs), ownerUid, maxBytes, groupMayWrite);
}

EmptiedFolder EmptyOwnFolder(const std::string& path, uint32_t ownerUid, const std::string& keep, uint64_t keepMaxBytes) {
    EmptiedFolder result;
    const auto place = posix::WalkTo(path, posix::LastStep::AsItIs);
    if (!place) {
        result.status = place.error() == ENOENT ? OwnFolderStatus::Missing : OwnFolderStatus::NotOwnFolder;
        return result;
    }
    // Opened once, never through a link; all that follows goes through this descriptor, so a
    // swap of the name in a folder others may write changes nothing that is read or removed.
    const posix::Fd folder(
        ::openat(place->folder.get(), place->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) {
        result.status = errno == ENOENT ? OwnFolderStatus::Missing : OwnFolderStatus::NotOwnFolder;
        return result;
    }
    struct stat own {};
    if (::fstat(folder.get(), &own) != 0 || own.st_uid != ownerUid || (own.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        result.status = OwnFolderStatus::NotOwnFolder;
        return result;
    }
    result.status = OwnFolderStatus::Ok;
    result.kept = ReadOwnedOpenFile(
        ::openat(folder.get(), keep.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC), ownerUid, keepMaxBytes,
        false);
    const int listFd = ::dup(folder.get());
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0) ::close(listFd);
        return result;
    }
    std::vector<std::string> files;
    while (const dirent* e = ::readdir(dir)) {
        struct stat st {};
        if (::fstatat(folder.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
            files.emplace_back(e->d_name);
        }
    }
    ::closedir(dir);
    for (const auto& name : files) ::unlinkat(folder.get(), name.c_str(), 0);
    // The name is removed only while it still is this folder, and only an empty folder goes.
    struct stat named {};
    result.removed = ::fstatat(place->folder.get(), place->name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                     named.st_dev == own.st_dev && named.st_ino == own.st_ino &&
                     ::unlinkat(place->folder.get(), place->name.c_str(), AT_REMOVEDIR) == 0;
    return result;
}

Result<std::string> ReadFile(const std::string& path, uint64_t maxBytes) {
    const int fd = OpenForReading(path, posix::LastStep::ThroughTrustedLink);
    if (fd < 0) return Failure{errno};
    struct stat st {};
    int error = 0;
    if (::fstat(fd, &st) != 0) error = errno;
    else if (!S_ISREG(st.st_mode)) error = EINVAL;
    else if (static_cast<uint64_t>(st.st_size) > maxBytes) error = EFBIG;
    std::string data;
    if (error == 0) {
        const ReadEnd end = ReadToEnd(fd, maxBytes, data);
        if (end != ReadEnd::Ok) error = end == ReadEnd::TooLarge ? EFBIG : errno;
    }
    ::close(fd);
    if (error != 0) return Failure{error};
    return data;
}

std::optional<FileHead> ReadFileHead(const std::string& path, uint64_t maxBytes) {
    const int fd = OpenForReading(path, posix::LastStep::ThroughTrustedLink);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    FileHead head;
    if (ok) {
        std::string& data = head.bytes;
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
        head.fileSize = static_cast<uint64_t>(st.st_size);
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return head;
}

}  // namespace orv::platform
