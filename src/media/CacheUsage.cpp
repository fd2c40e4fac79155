#include "media/CacheUsage.h"

#include <iterator>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/FileHelpers.h"
#include "core/Logger.h"
#include "core/Paths.h"
#include "media/CacheNames.h"
#include "media/Downloader.h"
#include "platform/FileSystem.h"

namespace orv {

CacheFigures WalkCacheFigures(const AppConfig& config) {
    CacheFigures figures;
    for (const char* category : kMediaCategories) {
        figures.cachedSongs += CountDecodableAudioFiles(config.CategoryDir(category));
    }
    figures.dataBytes = DirectorySizeBytes(config.data_dir);
    return figures;
}

namespace {

using platform::WatchEvent;
using platform::WatchEventKind;

// The file itself, whatever path leads to it: tells a folder from one put in its place.
struct Identity {
    uint64_t volume = 0;
    uint64_t file = 0;
    bool operator==(const Identity&) const = default;
};

Identity IdentityOf(const platform::FileInfo& info) { return Identity{info.volumeId, info.fileId}; }

// What a folder's entry adds to the figures.
struct Entry {
    uint64_t size = 0;      // its own (lstat) size; 0 for a folder, whose contents count instead
    bool folder = false;    // a real subfolder, never a link
    bool song = false;    // no folder, and its path is decodable audio
};

}  // namespace

class CacheUsage::Impl {
public:
    Impl(const AppConfig& config, WatcherFactory makeWatcher) : config_(config), makeWatcher_(std::move(makeWatcher)) {
        // Tree 0 gives the bytes, the others the songs. Each is kept on its own, also when a
        // category folder lies inside the data directory: the two views of such a folder then
        // share one watch (the watcher gives one id per folder), and each event reaches both.
        trees_.resize(1 + std::size(kMediaCategories));
        trees_[0].root = config.data_dir;
        for (size_t i = 0; i < std::size(kMediaCategories); ++i) {
            trees_[i + 1].root = config.CategoryDir(kMediaCategories[i]);
        }
    }

    CacheFigures Current() {
        if (!watching_) {
            if (retryCountdown_ > 0) {
                --retryCountdown_;
                ++fullWalks_;
                return WalkCacheFigures(config_);
            }
            return Build();
        }
        events_.clear();
        watcher_->Drain(events_);
        const WatchEvent* previous = nullptr;
        for (const WatchEvent& event : events_) {
            if (event.kind == WatchEventKind::Overflow) return Build();
            // A file being written reports every write; one look is enough.
            const bool repeat = previous && previous->folder == event.folder && previous->kind == event.kind &&
                                previous->name == event.name;
            previous = &event;
            if (!repeat) Apply(event);
        }
        // A folder above a root may have been renamed or replaced, which no watch of ours sees.
        for (size_t t = 0; t < trees_.size(); ++t) {
            if (!RootStillMatches(t)) ReloadTree(t);
        }
        if (watchFailed_) {
            const CacheFigures figures = Figures();  // every folder was walked; only the watches are missing
            Degrade("a folder could not be watched");
            return figures;
        }
        return Figures();
    }

    uint64_t FullWalks() const { return fullWalks_; }
    bool Watching() const { return watching_; }

private:
    struct Folder {
        size_t tree = 0;
        std::string path;
        std::string parentPath;  // empty for the tree's root
        std::string name;        // within the parent
        Identity identity;
        std::optional<int32_t> watch;
        std::unordered_map<std::string, Entry> entries;
    };

    struct Tree {
        std::string root;
        bool present = false;  // the root is a folder (reached through links if need be)
        Identity rootIdentity;
        std::unordered_map<std::string, Folder> folders;  // by path; references stay valid
        uint64_t bytes = 0;
        int32_t songs = 0;
    };

    CacheFigures Figures() const {
        CacheFigures figures;
        figures.dataBytes = trees_[0].bytes;
        for (size_t t = 1; t < trees_.size(); ++t) figures.cachedSongs += trees_[t].songs;
        return figures;
    }

    // Everything anew with a fresh watcher: nothing queued for the old one can mislead.
    CacheFigures Build() {
        ++fullWalks_;
        ForgetAll();
        watchFailed_ = false;
        watcher_.reset();
        if (makeWatcher_) watcher_ = makeWatcher_();
        if (!watcher_) {
            Degrade("no folder watcher can be had");
            return WalkCacheFigures(config_);
        }
        for (size_t t = 0; t < trees_.size(); ++t) LoadTree(t);
        const CacheFigures figures = Figures();
        if (watchFailed_) {
            Degrade("a folder could not be watched");
        } else {
            if (degradedLogged_) Logger::Info("Cache figures: watching the cache folders again");
            degradedLogged_ = false;
            watching_ = true;
        }
        return figures;
    }

    void Degrade(const char* why) {
        ForgetAll();
        watcher_.reset();  // gives its watches back to the system
        watching_ = false;
        retryCountdown_ = kRetryCalls;
        if (!degradedLogged_) {
            Logger::Info(std::string("Cache figures: ") + why + "; walking the cache folders on every update");
            degradedLogged_ = true;
        }
    }

    // Drops every remembered folder without unwatching: the watcher goes with them.
    void ForgetAll() {
        byWatch_.clear();
        for (Tree& tree : trees_) {
            tree.folders.clear();
            tree.present = false;
            tree.bytes = 0;
            tree.songs = 0;
        }
    }

    void Count(Tree& tree, const Entry& entry, int sign) {
        if (entry.folder) return;
        if (sign > 0) {
            tree.bytes += entry.size;
            if (entry.song) ++tree.songs;
        } else {
            tree.bytes -= entry.size;
            if (entry.song) --tree.songs;
        }
    }

    bool RootStillMatches(size_t t) const {
        const Tree& tree = trees_[t];
        const auto info = platform::Stat(tree.root);
        const bool present = info && info->isDirectory;
        if (present != tree.present) return false;
        return !present || IdentityOf(*info) == tree.rootIdentity;
    }

    // The root as it is now. The root itself may be reached through links (as the full walk's
    // listing of it is); nothing below it is.
    void LoadTree(size_t t) {
        Tree& tree = trees_[t];
        const auto info = platform::Stat(tree.root);
        tree.present = info && info->isDirectory;
        if (!tree.present) return;
        tree.rootIdentity = IdentityOf(*info);
        AddFolder(t, tree.root, {}, {}, tree.rootIdentity);
    }

    void ReloadTree(size_t t) {
        Tree& tree = trees_[t];
        DropFolder(t, tree.root);
        tree.present = false;
        LoadTree(t);
    }

    // Watches the folder first and then lists it, so that no change after the listing can
    // be missed; events about entries the listing already saw only confirm them.
    void AddFolder(size_t t, const std::string& path, const std::string& parentPath, const std::string& name,
                   Identity identity) {
        Tree& tree = trees_[t];
        const auto [it, inserted] = tree.folders.try_emplace(path);
        if (!inserted) return;
        Folder& folder = it->second;
        folder.tree = t;
        folder.path = path;
        folder.parentPath = parentPath;
        folder.name = name;
        folder.identity = identity;
        const bool isRoot = parentPath.empty();  // only a root may be reached through a link
        const platform::WatchResult watch = watcher_->Watch(path, isRoot);
        if (watch.error == platform::WatchError::None) {
            folder.watch = watch.id;
            byWatch_.emplace(watch.id, &folder);
        } else if (watch.error == platform::WatchError::Exhausted) {
            watchFailed_ = true;
        }
        // Otherwise it is gone again already (its parent's events tell), or unreadable, when
        // the listing below finds nothing either, as the full walk would.
        const auto listed = platform::ListDirectoryNoFollow(path);
        if (!listed) return;
        for (const auto& e : *listed) {
            const std::string childPath = CombinePath(path, e.name);
            Entry entry;
            entry.folder = e.info.isDirectory;
            if (!entry.folder) {
                entry.size = e.info.size;
                entry.song = IsDecodableAudioFile(childPath);
            }
            folder.entries.emplace(e.name, entry);
            Count(tree, entry, +1);
            if (entry.folder) AddFolder(t, childPath, path, e.name, IdentityOf(e.info));
        }
    }

    // Forgets the folder and everything below it (the parent's entry stays to the caller).
    void DropFolder(size_t t, const std::string& path) {
        Tree& tree = trees_[t];
        const auto it = tree.folders.find(path);
        if (it == tree.folders.end()) return;
        Folder& folder = it->second;
        for (const auto& [name, entry] : folder.entries) {
            if (entry.folder) {
                DropFolder(t, CombinePath(path, name));
            } else {
                Count(tree, entry, -1);
            }
        }
        if (folder.watch) ReleaseWatch(*folder.watch, &folder);
        tree.folders.erase(it);
    }

    // The watch ends when no view of the folder uses it any more.
    void ReleaseWatch(int32_t id, const Folder* folder) {
        const auto [first, last] = byWatch_.equal_range(id);
        bool others = false;
        for (auto it = first; it != last;) {
            if (it->second == folder) {
                it = byWatch_.erase(it);
            } else {
                others = true;
                ++it;
            }
        }
        if (!others && watcher_) watcher_->Unwatch(id);
    }

    void Apply(const WatchEvent& event) {
        // Handling may drop folders of this id; take the list first and look each up again.
        targets_.clear();
        const auto [first, last] = byWatch_.equal_range(event.folder);
        for (auto it = first; it != last; ++it) targets_.emplace_back(it->second->tree, it->second->path);
        for (const auto& [t, path] : targets_) {
            Tree& tree = trees_[t];
            const auto it = tree.folders.find(path);
            if (it == tree.folders.end()) continue;
            Folder& folder = it->second;
            if (event.kind == WatchEventKind::FolderGone) {
                FolderGone(t, folder);
            } else {
                // A folder removed by name is forgotten even when one stands there again: the
                // new one may have been given the same inode number.
                const bool removal = event.kind == WatchEventKind::Removed || event.kind == WatchEventKind::MovedOut;
                Reconcile(t, folder, event.name, removal);
            }
        }
    }

    // The watched folder was deleted, moved or unmounted, and its watch may have ended. Its
    // parent's events usually told already (and the folder is forgotten then); not so for a
    // root, nor for a mount point, nor for the other view of a folder seen from two trees.
    // Looked at again from scratch: rare, and nothing can be trusted of it.
    void FolderGone(size_t t, Folder& folder) {
        if (folder.parentPath.empty()) {
            ReloadTree(t);
            return;
        }
        Tree& tree = trees_[t];
        const auto parent = tree.folders.find(folder.parentPath);
        if (parent == tree.folders.end()) {
            DropFolder(t, folder.path);
        } else {
            const std::string name = folder.name;  // `folder` is dropped by the next call
            Reconcile(t, parent->second, name, true);
        }
    }

    // Makes the folder's entry `name` what the disk says now. Whatever the event said (a
    // creation, a write, a removal, a rename), the entry's present state is all that counts,
    // so events that come late, twice or in a burst leave the figures right. `forget` drops
    // a subfolder of that name and its contents first, whatever stands there now.
    void Reconcile(size_t t, Folder& folder, const std::string& name, bool forget) {
        Tree& tree = trees_[t];
        const std::string path = CombinePath(folder.path, name);
        auto old = folder.entries.find(name);
        if (forget && old != folder.entries.end() && old->second.folder) {
            DropFolder(t, path);
            folder.entries.erase(old);
            old = folder.entries.end();
        }
        const auto info = platform::LinkStat(path);
        if (info && info->isDirectory) {
            const Identity identity = IdentityOf(*info);
            if (old != folder.entries.end() && old->second.folder) {
                const auto child = tree.folders.find(path);
                if (child != tree.folders.end() && child->second.identity == identity) return;  // the same folder
                DropFolder(t, path);  // another folder in its place
            } else if (old != folder.entries.end()) {
                Count(tree, old->second, -1);  // a folder where a file was
            }
            Entry entry;
            entry.folder = true;
            folder.entries[name] = entry;
            AddFolder(t, path, folder.path, name, identity);
            return;
        }
        if (old != folder.entries.end()) {
            if (old->second.folder) {
                DropFolder(t, path);
            } else {
                Count(tree, old->second, -1);
            }
            if (!info) {
                folder.entries.erase(old);
                return;
            }
        } else if (!info) {
            return;
        }
        Entry entry;
        entry.size = info->size;
        entry.song = IsDecodableAudioFile(path);
        folder.entries[name] = entry;
        Count(tree, entry, +1);
    }

    const AppConfig config_;
    const WatcherFactory makeWatcher_;
    std::unique_ptr<platform::DirectoryWatcher> watcher_;
    std::vector<Tree> trees_;
    // Every view of a watched folder, by watch id.
    std::unordered_multimap<int32_t, Folder*> byWatch_;
    std::vector<WatchEvent> events_;                       // reused from call to call
    std::vector<std::pair<size_t, std::string>> targets_;  // reused from event to event
    bool watching_ = false;
    bool watchFailed_ = false;
    bool degradedLogged_ = false;
    int retryCountdown_ = 0;
    uint64_t fullWalks_ = 0;
};

CacheUsage::CacheUsage(const AppConfig& config)
    : CacheUsage(config, [] { return platform::CreateDirectoryWatcher(); }) {}

CacheUsage::CacheUsage(const AppConfig& config, WatcherFactory makeWatcher)
    : impl_(std::make_unique<Impl>(config, std::move(makeWatcher))) {}

CacheUsage::~CacheUsage() = default;

CacheFigures CacheUsage::Current() { return impl_->Current(); }

uint64_t CacheUsage::FullWalks() const { return impl_->FullWalks(); }

bool CacheUsage::Watching() const { return impl_->Watching(); }

}  // namespace orv
