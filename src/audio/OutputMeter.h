#pragma once

#include <atomic>
#include <cstdint>

namespace orv {

// Meters the frames handed to the playback device, in blocks of 400 ms: peak and RMS, whether
// the block was audible, and how long the output has been silent when it should not be.
//
// Threads: Feed runs on the device's thread and touches only its own members and atomics (no
// lock, no allocation); Read may be called from any thread.
class OutputMeter {
public:
    static constexpr uint32_t kRate = 48000;
    static constexpr uint32_t kBlockFrames = kRate * 400 / 1000;
    static constexpr float kAudibleDbfs = -50.0f;
    static constexpr float kFloorDbfs = -200.0f;  // what digital silence reads as

    struct Reading {
        uint64_t frames = 0;            // metered since construction
        uint64_t blocks = 0;            // complete blocks
        uint64_t lastAudibleFrame = 0;  // `frames` at the end of the last audible block; 0 = none yet
        uint64_t lastAudibleTick = 0;   // the clock's tick when that block was handed out
        // Frames of the running spell of inaudible blocks, counting only blocks in which the
        // silence was not excused (a fade, no item, a device that just opened); 0 after an
        // audible block.
        uint64_t silentFrames = 0;
        float peakDbfs = kFloorDbfs;  // of the last complete block
        float rmsDbfs = kFloorDbfs;
    };

    // `excused`: quiet is expected for these frames, so they do not count towards a silent spell;
    // `tickMs`: the clock's tick when they are handed out.
    void Feed(const float* interleavedStereo, uint32_t frames, bool excused, uint64_t tickMs);
    Reading Read() const;

    static float ToDbfs(double amplitude);

private:
    void SumChunk(const float* samples, uint32_t count);
    void FinishBlock(uint64_t tickMs);

    // The device thread's running block.
    double sumSquares_ = 0;
    float peak_ = 0;
    uint32_t blockFill_ = 0;
    bool blockExcused_ = false;

    std::atomic<uint64_t> frames_{0};
    std::atomic<uint64_t> blocks_{0};
    std::atomic<uint64_t> lastAudibleFrame_{0};
    std::atomic<uint64_t> lastAudibleTick_{0};
    std::atomic<uint64_t> silentFrames_{0};
    std::atomic<float> peakDbfs_{kFloorDbfs};
    std::atomic<float> rmsDbfs_{kFloorDbfs};
};

}  // namespace orv
