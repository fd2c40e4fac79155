#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Tells which entries of watched folders changed, so that a caller can keep figures about
// them current without listing the folders again. No thread of its own: the caller drains
// the queued events when it likes; draining an idle watcher costs one system call.
namespace orv::platform {

enum class WatchEventKind : uint8_t {
    Created,     // an entry appeared in the folder
    Changed,     // a file's content was written (its size may differ)
    Removed,     // an entry was deleted
    MovedIn,     // an entry was renamed into the folder, or to this name within it
    MovedOut,    // an entry was renamed out of the folder, or away from this name within it
    FolderGone,  // the watched folder itself was deleted, moved or unmounted; look again
    Overflow,    // events were lost (or the watcher failed): anything may have changed
};

struct WatchEvent {
    int32_t folder = -1;  // the id Watch gave; -1 for Overflow
    WatchEventKind kind = WatchEventKind::Overflow;
    std::string name;  // the entry within the folder; empty for FolderGone and Overflow
};

enum class WatchError : uint8_t {
    None,
    NotAFolder,  // missing, gone meanwhile, or no folder
    NotAllowed,  // no permission to read the folder (nor to list it)
    Exhausted,   // the system's limit on watches is reached, or another failure of the watcher
};

struct WatchResult {
    int32_t id = -1;  // valid when error is None
    WatchError error = WatchError::None;
};

class DirectoryWatcher {
public:
    virtual ~DirectoryWatcher() = default;

    // Starts watching the entries of one folder (not those of its subfolders: the caller
    // watches each folder it cares about). `followLink` lets a symbolic link as `folder`
    // lead to the folder it names; otherwise such a link is refused as no folder. Watching
    // the same folder again, by any path, gives the same id.
    virtual WatchResult Watch(const std::string& folder, bool followLink) = 0;
    // Stops watching; events already queued for the id may still come.
    virtual void Unwatch(int32_t id) = 0;
    // Appends the events queued since the last call, in their order, without waiting.
    virtual void Drain(std::vector<WatchEvent>& out) = 0;
};

// The system's watcher; null when none can be had (for example too many in use).
std::unique_ptr<DirectoryWatcher> CreateDirectoryWatcher();

}  // namespace orv::platform
