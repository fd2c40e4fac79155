#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/AppConfig.h"
#include "platform/DirectoryWatcher.h"

namespace orv {

// The two cache figures of the runtime status that take a look at the disk.
struct CacheFigures {
    int32_t cachedSongs = 0;  // CountDecodableAudioFiles of the "music", "ad" and "content" folders
    uint64_t dataBytes = 0;   // DirectorySizeBytes(data_dir)

    bool operator==(const CacheFigures&) const = default;
};

// The figures by walking every folder now: the reference, and the fallback of CacheUsage.
CacheFigures WalkCacheFigures(const AppConfig& config);

// Keeps the cache figures current at the cost of the changes, not of the cache: the first
// call walks the data directory and the category folders once, remembering the size of every
// entry, and watches each folder; later calls take the queued change events and look again
// only at the entries they name. Files added or removed by anyone show at the next call.
//
// When events were lost (the queue overflowed), the watch is rebuilt by a full walk on that
// call. When no watcher can be had, or the system's limit on watches is reached, every call
// walks in full (WalkCacheFigures) and watching is tried again every kRetryCalls calls.
//
// Links are counted as themselves and never followed, as by DirectorySizeBytes and
// CountDecodableAudioFiles, whose results Current() equals. The category folders may lie
// inside the data directory or anywhere else. Not thread-safe: one caller (the scheduler).
class CacheUsage {
public:
    using WatcherFactory = std::function<std::unique_ptr<platform::DirectoryWatcher>()>;
    static constexpr int kRetryCalls = 60;

    // Watches with the system's watcher.
    explicit CacheUsage(const AppConfig& config);
    // Watches with what `makeWatcher` gives, asked again for each rebuild; null from it
    // means no watcher can be had.
    CacheUsage(const AppConfig& config, WatcherFactory makeWatcher);
    ~CacheUsage();
    CacheUsage(const CacheUsage&) = delete;
    CacheUsage& operator=(const CacheUsage&) = delete;

    CacheFigures Current();

    // How many calls walked everything (the first one, rebuilds, fallback calls).
    uint64_t FullWalks() const;
    // The last call ended with every folder watched, so the next one costs only the changes.
    bool Watching() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orv
