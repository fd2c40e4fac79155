#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// File-system operations the rest of the program needs. They log nothing; callers
// report failures. Paths are UTF-8 with "/" separators.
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

// Follows symbolic links, as the Windows attribute queries see the target.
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
// True when `path` is a folder this process may create entries in.
bool IsWritableDirectory(const std::string& path);
// Entries of one directory without "." and ".."; false when it cannot be listed.
// A symbolic link is described by its target; one whose target is missing is left out.
bool ListDirectory(const std::string& dir, std::vector<DirEntry>& out);
// The same, but every entry as LinkStat sees it: a symbolic link is listed as itself (isLink,
// never a folder, its own size), dangling or not. For walks that must never leave the tree.
bool ListDirectoryNoFollow(const std::string& dir, std::vector<DirEntry>& out);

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
// `mode`, whatever the umask.
bool WriteFileAtomicWithMode(const std::string& path, std::string_view data, uint32_t mode);
// Reads at most `maxBytes`; false when the file cannot be read or is larger.
bool ReadFile(const std::string& path, std::string& out, uint64_t maxBytes);
// Reads the first `maxBytes` of a regular file of any size (all of a shorter one) and gives its
// size; false when it cannot be read.
bool ReadFileHead(const std::string& path, uint64_t maxBytes, std::string& out, uint64_t& fileSize);

// Reads a whole file that only `ownerUid` can have written: opened without following a link at
// the path and without blocking, then judged on that open file (so a swap under the name cannot
// change what is judged): a regular file, owned by `ownerUid`, writable by neither group nor
// others, at most `maxBytes`. `groupMayWrite` lets the owner's group write it too, as every file
// a player process makes under its umask 0002; others never.
enum class OwnedFileRead { Ok, Missing, NotRegular, WrongOwner, WritableByOthers, TooLarge, Unreadable };
OwnedFileRead ReadOwnedFile(const std::string& path, uint32_t ownerUid, uint64_t maxBytes, std::string& out,
                            bool groupMayWrite = false);

// Device and inode of a file: tells whether a path still names the file one has open.
struct FileId {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
};

// An open regular file in a folder that others may write too. Opening never follows a symbolic
// link at the path (unless ReadThroughLinks) and never blocks (a named pipe or device planted
// there is refused without waiting for a peer); anything but a regular file is refused. Closed
// by the destructor.
class RegularFile {
public:
    enum class Mode {
        Read,              // read only; the file must exist
        ReadThroughLinks,  // Read, but a link at the path is followed (files that may be links)
        Write,             // read and append; the file must exist
        WriteOrCreate,     // read and append; created (mode 0666 less the umask) when missing
        CreateNew,         // read and append; always made afresh, failing when the name exists
        CreateNewOwnerWritable,  // CreateNew with mode 0644 whatever the umask: only its owner writes it
    };

    // `locked` also takes the file's exclusive advisory lock, waiting at most kFileLockWaitMs,
    // and makes sure that the path still names the locked file afterwards (another process may
    // have replaced or removed it meanwhile), so that the holder works on the file the path
    // names. The lock goes with the object. nullopt when the file cannot be had so.
    static std::optional<RegularFile> Open(const std::string& path, Mode mode, bool locked);

    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    FileId id() const { return id_; }
    // True when this Open made the file.
    bool created() const { return created_; }
    std::optional<uint64_t> Size() const;
    // Up to `size` bytes from `offset`: the count read, 0 at the end, nullopt on failure.
    std::optional<size_t> ReadAt(uint64_t offset, char* buffer, size_t size) const;
    // Writes `data` at the end with one write() (more only when the system cuts it short).
    bool Append(std::string_view data);
    bool Truncate(uint64_t size);
    // Flushes the content to disk (fdatasync).
    bool Sync();

private:
    RegularFile(int fd, FileId id, bool created) : fd_(fd), id_(id), created_(created) {}
    int fd_ = -1;
    FileId id_;
    bool created_ = false;
};

// Longest RegularFile::Open waits for another holder of a file's lock.
inline constexpr uint64_t kFileLockWaitMs = 10000;

// Flushes a folder's entries (names created, renamed or removed in it) to disk.
bool SyncDirectory(const std::string& dir);

// Appends `data` to a regular file (RegularFile rules, locked, created when missing) and flushes
// it to disk, with the folder's entry of a new file, before it returns true. With
// `startOnNewLine`, an LF goes first when the file does not end in one, so that a torn line left
// by an earlier crash never swallows the new data. A failed write is cut back off the file.
bool AppendDurably(const std::string& path, std::string_view data, bool startOnNewLine);

// Removes the first `bytes` bytes of the regular file at `path` so that a crash at any moment
// leaves either the whole old file or the whole new one: the rest is copied into `path` + ".tmp"
// (a leftover of that name is unlinked first, the new one made exclusively without following
// links, with the old file's owner and mode where allowed), flushed, renamed over `path`, and the
// folder flushed. When nothing would remain the file is deleted instead (folder flushed). Holds
// the file's lock throughout. False when `path` no longer names `expected`, is shorter than
// `bytes`, or a step fails: the file is then unchanged, unless only the last folder flush
// failed (cut, but perhaps not yet on disk).
bool DropFilePrefix(const std::string& path, uint64_t bytes, const FileId& expected);

// Free bytes available to this process on the volume holding `path`.
std::optional<uint64_t> DiskFreeBytes(const std::string& path);

// Full path of the running executable.
std::string ExecutablePath();
std::optional<std::string> GetEnv(const char* name);

// The calling thread's last system error code, and its text.
int LastErrorCode();
std::string ErrorText(int code);

}  // namespace orv::platform
