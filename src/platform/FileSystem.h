#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Result.h"

// File-system operations the rest of the program needs. They log nothing; callers
// report failures. Paths are UTF-8 with "/" separators.
//
// The player's folders are shared with a group whose members may put links and folders in them,
// and the services run as root. So every call here reaches its file through the folders' own
// descriptors, one step at a time, never following a link on the way unless nobody but root or
// this process's user can have made it (and, for root, put it where only root writes); a link
// someone else planted makes the call fail as if nothing were there. "Follows" below means
// through such trusted links only.
namespace orv::platform {

struct FileInfo {
    bool isDirectory = false;
    bool isRegular = false;  // a plain file: no folder, link, named pipe, socket or device
    uint64_t size = 0;
    int64_t lastWriteUtcMs = 0;  // ms since 1970-01-01 UTC
    // Together name the file itself, whatever path leads to it (device and inode).
    uint64_t volumeId = 0;
    uint64_t fileId = 0;
};

struct DirEntry {
    std::string name;  // no directory part
    FileInfo info;     // of the link's target for a symbolic link (ListDirectoryNoFollow: the link's own)
    bool isLink = false;
};

// Follows a symbolic link at the path, as the Windows attribute queries see the target.
std::optional<FileInfo> Stat(const std::string& path);
// Never follows the last step: a symbolic link is reported as itself, never a folder, with
// its own size (that of the path it holds), whether its target exists or not.
std::optional<FileInfo> LinkStat(const std::string& path);
bool IsDirectory(const std::string& path);

// One directory level; existing entries are fine (callers test the result).
bool MakeDirectory(const std::string& path);
// One directory level that only its owner may write: mode 0755 whatever the umask, owned by
// this process's user and group (not a setgid parent's group). False when the name exists or
// the folder cannot be made so (nothing is then left behind).
bool MakeOwnerOnlyDirectory(const std::string& path);
// True when `path` is a folder itself (not a link to one), owned by `ownerUid` and writable by
// neither group nor others.
bool IsOwnerOnlyDirectory(const std::string& path, uint32_t ownerUid);
// IsOwnerOnlyDirectory, and every folder on the way there one that only root or `ownerUid` can
// change (or sticky), with no link anywhere on the way: a folder nobody else can swap or rename.
bool IsPrivateFolderPath(const std::string& path, uint32_t ownerUid);
// True when `path` is a folder this process may create entries in.
bool IsWritableDirectory(const std::string& path);
// Entries of one directory without "." and ".."; nullopt when it cannot be listed.
// A symbolic link is described by its target (looked at, never opened); one whose target is
// missing is left out.
std::optional<std::vector<DirEntry>> ListDirectory(const std::string& dir);
// The same, but every entry as LinkStat sees it: a symbolic link is listed as itself (isLink,
// never a folder, its own size), dangling or not. For walks that must never leave the tree.
std::optional<std::vector<DirEntry>> ListDirectoryNoFollow(const std::string& dir);

bool RemoveFile(const std::string& path);
bool RemoveEmptyDirectory(const std::string& path);
bool RenameReplace(const std::string& from, const std::string& to);
// Fails when `to` exists, never overwriting it.
bool RenameNoReplace(const std::string& from, const std::string& to);

bool SetLastWriteTime(const std::string& path, int64_t utcMs);

// Appends `data` with a single write() on an O_APPEND descriptor, so that lines appended
// by several threads or processes never interleave. Creates the file when missing. Only a
// regular file is written: a link at the path is not followed, and a named pipe or device
// there is refused without waiting for a reader.
bool AppendToFile(const std::string& path, std::string_view data);
// Writes a whole file under a temporary name beside it and renames it into place, so that a
// reader sees either the old or the new content, never a mix. `durable` also flushes it to
// disk first, so that a power cut cannot leave an empty file; status files that are rewritten
// every second skip that to spare flash storage.
bool WriteFileAtomic(const std::string& path, std::string_view data, bool durable = true);
// WriteFileAtomic (durable) for files that only their owner may change: the new file gets exactly
// `mode`, whatever the umask, and its folder's entry is flushed too. The error is that of the
// step that failed.
Result<void> WriteFileAtomicWithMode(const std::string& path, std::string_view data, uint32_t mode);
// The same with the bytes of the regular file `from` (followed as ReadFile does), copied a piece
// at a time: a file of any size, never held in memory whole.
Result<void> CopyFileAtomicWithMode(const std::string& from, const std::string& to, uint32_t mode);
// The whole of a regular file of at most `maxBytes`, opened without blocking; a link at the path
// is followed only when trusted (above), so that nobody can make the reader open a device. Fails
// with ELOOP for another's link, EINVAL for anything but a regular file and EFBIG for a larger one.
Result<std::string> ReadFile(const std::string& path, uint64_t maxBytes);
// The first `maxBytes` of a regular file of any size (all of a shorter one), and its size.
struct FileHead {
    std::string bytes;
    uint64_t fileSize = 0;
};
std::optional<FileHead> ReadFileHead(const std::string& path, uint64_t maxBytes);

// Reads a whole file that only `ownerUid` can have written: opened without following a link at
// the path and without blocking, then judged on that open file (so a swap under the name cannot
// change what is judged): a regular file, owned by `ownerUid`, writable by neither group nor
// others, at most `maxBytes`. `groupMayWrite` lets the owner's group write it too, as every file
// a player process makes under its umask 0002; others never.
enum class OwnedFileRead { Ok, Missing, NotRegular, WrongOwner, WritableByOthers, TooLarge, Unreadable };
struct OwnedFile {
    OwnedFileRead status = OwnedFileRead::Unreadable;
    std::string bytes;  // the content when Ok, else empty
};
OwnedFile ReadOwnedFile(const std::string& path, uint32_t ownerUid, uint64_t maxBytes, bool groupMayWrite = false);

// Takes what is worth keeping out of a folder of `ownerUid` and removes it: `path` is opened once
// without following a link, and unless that folder is `ownerUid`'s and writable by neither group
// nor others nothing is read or removed (NotOwnFolder; also for a link or another kind of file).
// Else `keep` is read from it as ReadOwnedFile does, its regular files are removed (links and
// folders in it stay, never followed), all through that open folder, then the folder itself when
// empty and still at `path`.
enum class OwnFolderStatus { Ok, Missing, NotOwnFolder };
struct EmptiedFolder {
    OwnFolderStatus status = OwnFolderStatus::Missing;
    OwnedFile kept;
    bool removed = false;
};
EmptiedFolder EmptyOwnFolder(const std::string& path, uint32_t ownerUid, const std::string& keep, uint64_t keepMaxBytes);

// Flushes a folder's entries (names created, renamed or removed in it) to disk.
bool SyncDirectory(const std::string& dir);

// Free bytes available to this process on the volume holding `path`.
std::optional<uint64_t> DiskFreeBytes(const std::string& path);

}  // namespace orv::platform
