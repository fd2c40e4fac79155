#include "audio/AudioCueCache.h"

#include "platform/FileSystem.h"

namespace orv {

AudioCue AudioCueCache::Load(const std::string& path) {
    const auto info = platform::Stat(path);
    if (!info || info->isDirectory) return LoadAudioCue(path);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->path != path) continue;
            if (it->size == info->size && it->lastWriteUtcMs == info->lastWriteUtcMs) {
                entries_.splice(entries_.begin(), entries_, it);
                return entries_.front().cue;
            }
            entries_.erase(it);
            break;
        }
    }
    // Measured outside the lock; the key is the state seen before reading, so a file that
    // changes meanwhile is simply measured again next time.
    const AudioCue cue = LoadAudioCue(path);
    if (!cue.hasDuration || capacity_ == 0) return cue;
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.remove_if([&](const Entry& e) { return e.path == path; });
    entries_.push_front({path, info->size, info->lastWriteUtcMs, cue});
    while (entries_.size() > capacity_) entries_.pop_back();
    return cue;
}

void AudioCueCache::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
}

}  // namespace orv
