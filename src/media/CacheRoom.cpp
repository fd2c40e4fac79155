/*
 * Frees space for a download by deleting cache files that are no longer due. SetPlan and SetOpen
 * replace the plan's lists and the set of open paths under mutex_, with paths compared lowercased.
 * CandidatesLocked, which needs mutex_ held, lists files the plan has already played. It adds
 * tomorrow's files only when the target is due today. It skips the target, due-today files, open
 * files, duplicates, non-cache names and anything not a regular file. MakeRoom deletes in that
 * order, and only when the candidates together hold enough bytes.
 */
#include "media/CacheRoom.h"

#include "core/Logger.h"
#include "core/Text.h"
#include "media/CacheNames.h"
#include "media/Downloader.h"
#include "platform/FileSystem.h"

namespace orv {

CacheRoom::CacheRoom(const AppConfig& config) {
    // The category folders are lowercased once so IsCacheFile can compare them directly.
    for (const char* category : kMediaCategories) categoryFolders_.push_back(ToLower(config.CategoryDir(category)));
}

void CacheRoom::SetPlan(const Plan& plan) {
    // The lowercased set is built before locking, so the lock is held only for the swap.
    std::unordered_set<std::string> due;
    for (const std::string& path : plan.dueToday) due.insert(ToLower(path));
    std::lock_guard<std::mutex> lock(mutex_);
    plan_ = plan;
    dueToday_ = std::move(due);
}

void CacheRoom::SetOpen(const std::vector<std::string>& paths) {
    std::unordered_set<std::string> open;
    for (const std::string& path : paths) {
        if (!path.empty()) open.insert(ToLower(path));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = std::move(open);
}

// Adds the open paths to the caller's set; the cleanup uses this to keep them.
void CacheRoom::AddOpen(std::unordered_set<std::string>& paths) const {
    std::lock_guard<std::mutex> lock(mutex_);
    paths.insert(open_.begin(), open_.end());
}

bool CacheRoom::IsCacheFile(const std::string& path) const {
    const size_t slash = path.find_last_of('/');
    // Only direct children of a category folder count; a cache-named file in a subfolder is not a
    // candidate.
    if (slash == std::string::npos || !HasCacheFileNameForm(std::string_view(path).substr(slash + 1))) return false;
    const std::string folder = ToLower(std::string_view(path).substr(0, slash));
    for (const std::string& category : categoryFolders_) {
        if (folder == category) return true;
    }
    return false;
}

std::vector<CacheRoom::Candidate> CacheRoom::CandidatesLocked(const std::string& target) const {
    const std::string targetKey = ToLower(target);
    std::vector<Candidate> out;
    std::unordered_set<std::string> seen;
    auto consider = [&](const std::vector<std::string>& paths) {
        for (const std::string& path : paths) {
            const std::string key = ToLower(path);
            // `seen` removes duplicates across both lists, so no file's size is counted twice.
            if (key == targetKey || dueToday_.count(key) || open_.count(key) || !seen.insert(key).second) continue;
            if (!IsCacheFile(path)) continue;
            const auto info = platform::LinkStat(path);
            // The size is taken from LinkStat at this moment, and only for entries it reports as
            // regular files.
            if (info && info->isRegular) out.push_back({path, info->size});
        }
    };
    consider(plan_.played);
    // Tomorrow's files go only for an item due today, and only after every played one.
    if (dueToday_.count(targetKey)) consider(plan_.tomorrow);
    return out;
}

bool CacheRoom::CanMakeRoom(const std::string& target) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !CandidatesLocked(target).empty();
}

bool CacheRoom::MakeRoom(const std::string& target, uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::vector<Candidate> candidates = CandidatesLocked(target);
    uint64_t held = 0;
    for (const Candidate& c : candidates) held += c.sizeBytes;
    // Nothing is deleted unless the candidates suffice: needing 10 MB from files of 4 and 3 MB
    // returns false at once.
    if (held < bytes) return false;
    uint64_t freed = 0;
    for (const Candidate& c : candidates) {
        // Deletion stops once `freed` covers `bytes`. Failed deletions add nothing, so the result
        // can still be false.
        if (freed >= bytes) break;
        if (platform::RemoveFile(c.path)) {
            freed += c.sizeBytes;
            Logger::Info("Deleted cached media file no longer due to make room for " + target + ": " + c.path);
        } else {
            Logger::Error("Could not delete cached media file to make room: " + c.path);
        }
    }
    return freed >= bytes;
}

}  // namespace orv
