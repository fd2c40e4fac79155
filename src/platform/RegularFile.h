#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Result.h"

namespace orv::platform {

// Device and inode of a file: tells whether a path still names the file one has open.
struct FileId {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
};

// An open regular file in a folder that others may write too. Opening never follows a symbolic
// link at the path (unless ReadThroughLinks, and then only a trusted one: see FileSystem.h), nor
// one on the way, and never blocks (a named pipe or device planted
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
    // names. The lock goes with the object. Fails with the error of the step that failed: EINVAL for
    // anything but a regular file, EWOULDBLOCK when the lock was not had in time.
    static Result<RegularFile> Open(const std::string& path, Mode mode, bool locked);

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

}  // namespace orv::platform
