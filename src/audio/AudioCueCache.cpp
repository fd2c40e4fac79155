#include "audio/AudioCueCache.h"

#include "platform/FileSystem.h"

namespace orv {

AudioCue AudioCueCache::Load(const std::string& path) {
    // Only a remembered, unchanged file keeps the decoder kept for it; any other load lets it go,
    // so that a decoder of another file, or of a file that changed since, is never handed over.
    std::unique_ptr<AudioDecoder> kept = openedPath_ == path ? std::move(opened_) : nullptr;
    opened_.reset();
    const auto info = platform::Stat(path);
    if (!info || info->isDirectory) return LoadAudioCue(path);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->path != path) continue;
        if (it->size == info->size && it->lastWriteUtcMs == info->lastWriteUtcMs) {
            entries_.splice(entries_.begin(), entries_, it);
            opened_ = std::move(kept);
            return entries_.front().cue;
        }
        entries_.erase(it);
        break;
    }
    // The key is the state seen before reading, so a file that changes meanwhile is simply
    // measured again next time.
    const AudioCue cue = LoadAudioCue(path, &opened_);
    openedPath_ = path;
    if (!cue.hasDuration || capacity_ == 0) return cue;
    entries_.push_front({path, info->size, info->lastWriteUtcMs, cue});
    while (entries_.size() > capacity_) entries_.pop_back();
    return cue;
}

std::unique_ptr<AudioDecoder> AudioCueCache::TakeOpened(const std::string& path) {
    std::unique_ptr<AudioDecoder> taken = std::move(opened_);
    if (openedPath_ != path) taken.reset();
    return taken;
}

void AudioCueCache::Clear() {
    entries_.clear();
    opened_.reset();
}

}  // namespace orv
