#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "audio/AudioCue.h"
#include "audio/AudioDecoder.h"

namespace orv {

// LoadAudioCue with a memory of recent files: a file whose size and last-write time are
// unchanged since its cue was measured gets the same cue again without being decoded or read.
// Cues without a measured duration are not kept, so a file that failed keeps being retried
// (and logged) as LoadAudioCue does.
//
// Threads: one owner calls it (the scheduler's thread, which alone starts items), so there is
// no lock; a second user would need one of its own.
class AudioCueCache {
public:
    static constexpr size_t kDefaultCapacity = 16;

    explicit AudioCueCache(size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

    AudioCue Load(const std::string& path);
    // The decoder the last Load that read `path` opened, at the file's start, for the deck that
    // plays it next (so that an item is opened once); null when there is none. Any other kept
    // decoder is let go.
    std::unique_ptr<AudioDecoder> TakeOpened(const std::string& path);
    void Clear();

private:
    struct Entry {
        std::string path;
        uint64_t size = 0;
        int64_t lastWriteUtcMs = 0;
        AudioCue cue;
    };

    const size_t capacity_;
    std::list<Entry> entries_;  // most recently used first
    std::string openedPath_;
    std::unique_ptr<AudioDecoder> opened_;
};

}  // namespace orv
