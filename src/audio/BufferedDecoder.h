#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "audio/AudioDecoder.h"

namespace orv {

// A decoder read from the audio thread. Decoding allocates and touches the file, so it runs
// ahead on a thread of its own into a fixed ring of frames; the audio thread only copies
// frames out of the ring, which never blocks and never allocates. Half a second is decoded
// before the constructor returns, so a new deck sounds from its first period without an open
// on a slow CPU taking as long as the whole ring; the decode thread fills the rest at once. It
// sleeps until a quarter of the ring is free and then fills it up in one go, so it wakes about
// once every 0.7 s per deck rather than once a device period, and the three quarters left when
// it wakes (about 2 s) ride out a slow disk (SD cards, a USB disk spinning up, a busy cache
// cleanup) without a gap.
//
// One producer (the decode thread), one consumer (whoever calls Read, Cursor, WaitFilled;
// the mixer calls them under its lock).
class BufferedDecoder {
public:
    // About 2.7 s (a larger ring costs its size in resident memory on each deck).
    static constexpr uint32_t kRingFrames = 131072;
    static constexpr uint32_t kChunkFrames = 4096;                // the decode thread refills in steps of this
    static constexpr uint32_t kFirstFrames = 6 * kChunkFrames;    // decoded before the constructor returns
    static constexpr uint32_t kWakeFreeFrames = kRingFrames / 4;  // room that wakes the decode thread
    // Read found the ring empty while the decode thread is still working (it fell behind).
    static constexpr int kNotReady = 1;

    // `decoder` is open and positioned; Cursor() starts at its cursor.
    explicit BufferedDecoder(std::unique_ptr<AudioDecoder> decoder);
    ~BufferedDecoder();
    BufferedDecoder(const BufferedDecoder&) = delete;
    BufferedDecoder& operator=(const BufferedDecoder&) = delete;

    // Copies up to `frames` frames. 0 with frames; 0 with none at the end of the audio; the
    // decoder's negative code once the frames before a read error are used up; kNotReady.
    int Read(float* out, uint32_t frames, uint32_t& got);
    // The file position, in frames, of the next frame Read returns.
    uint64_t Cursor() const { return cursor_; }
    uint32_t SampleRate() const { return sampleRate_; }
    // Blocks until the ring is full or the decoder has finished (it wakes the decode thread
    // however much room there is).
    void WaitFilled();

private:
    uint64_t FreeFrames() const;
    // Decodes once into the ring; false when the decoder has finished.
    bool FillOnce();
    void Run();
    // Wakes the decode thread if it sleeps; called by the consumer, never blocks.
    void WakeDecoder();

    std::unique_ptr<AudioDecoder> decoder_;
    const uint32_t sampleRate_;
    std::vector<float> ring_;
    std::vector<float> scratch_;
    std::atomic<uint64_t> written_{0};  // frames ever written (decode thread)
    std::atomic<uint64_t> read_{0};     // frames ever read (consumer)
    std::atomic<bool> finished_{false};
    int finalResult_ = 0;                  // published by finished_
    std::atomic<uint32_t> wake_{0};        // the decode thread's futex word: bumped to wake it
    std::atomic<bool> sleeping_{false};    // it sleeps, or is about to: the next wake is for it
    std::atomic<bool> fillAsked_{false};   // WaitFilled wants the ring full, whatever the room
    std::atomic<uint32_t> filled_{0};      // WaitFilled's futex word: decode thread wrote or finished
    std::atomic<bool> fillWaiter_{false};  // WaitFilled sleeps on filled_
    std::atomic<bool> stop_{false};
    uint64_t cursor_ = 0;
    std::thread thread_;
};

}  // namespace orv
