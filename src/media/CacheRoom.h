#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/AppConfig.h"

namespace orv {

// Room in the media cache for the items still due, made from the files whose use is over.
//
// The playing thread tells which cached files may go and in which order (those played today and
// due neither again today nor tomorrow, least recently played first; then tomorrow's, but only
// for an item due today) and which files the decks have open. A downloader that finds no room for an item asks
// for what the item needs. Only files the cache made (a cache file name directly in a category
// folder) ever go, never one due today or open, and none at all when those allowed hold too little.
//
// Threads: any. `mutex_` guards every member and is held while files are removed, so that a file
// the playing thread has declared open before opening it is never removed under it.
class CacheRoom {
public:
    explicit CacheRoom(const AppConfig& config);

    struct Plan {
        std::vector<std::string> played;    // least recently played first
        std::vector<std::string> tomorrow;  // due tomorrow, not today: the one needed last first
        std::vector<std::string> dueToday;  // today's items from the playing one on
    };
    void SetPlan(const Plan& plan);
    // Every file the decks have open, and the one about to be opened.
    void SetOpen(const std::vector<std::string>& paths);

    // Whether any file may go to make room for `target` (a cache path).
    bool CanMakeRoom(const std::string& target) const;
    // Removes files allowed for `target`, in order, until `bytes` are freed; removes nothing
    // when they hold less. True when that much was freed.
    bool MakeRoom(const std::string& target, uint64_t bytes);
    // Adds the open files, lower-cased, to `paths`: no cleanup removes them.
    void AddOpen(std::unordered_set<std::string>& paths) const;

private:
    struct Candidate {
        std::string path;
        uint64_t sizeBytes = 0;
    };
    // The files that may go for `target`, in order, as they are on disk now.
    std::vector<Candidate> CandidatesLocked(const std::string& target) const;
    bool IsCacheFile(const std::string& path) const;

    std::vector<std::string> categoryFolders_;  // lower-cased; set once

    mutable std::mutex mutex_;
    Plan plan_;                                  // under mutex_
    std::unordered_set<std::string> dueToday_;   // under mutex_, lower-cased
    std::unordered_set<std::string> open_;       // under mutex_, lower-cased
};

}  // namespace orv
