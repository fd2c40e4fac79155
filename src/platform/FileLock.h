#pragma once

#include <optional>
#include <string>

namespace orv::platform {

// An exclusive advisory lock on a lock file (created when missing, never through a link, never
// deleted). The kernel releases it when the holder dies, so a crashed holder blocks no one.
class FileLock {
public:
    // nullopt when another process holds it or the file cannot be opened.
    static std::optional<FileLock> TryAcquire(const std::string& path);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace orv::platform
