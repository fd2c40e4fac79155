/*
 * Meters interleaved stereo output in fixed blocks. Feed cuts each call's frames so that no piece
 * crosses a block boundary, and SumChunk adds their squares and peak into the device thread's
 * plain members. FinishBlock turns those into dBFS, updates the silence bookkeeping, publishes
 * everything through atomics and clears the block. Read loads blocks_ with acquire, pairing with
 * FinishBlock's release.
 */
#include "audio/OutputMeter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orv {

// NaN, zero and negatives read as the floor, since the negated comparison catches NaN. For
// example, 1.0 gives 0 dBFS and 0.001 gives -60.
float OutputMeter::ToDbfs(double amplitude) {
    if (!(amplitude > 0)) return kFloorDbfs;
    const double db = 20.0 * std::log10(amplitude);
    return db < double(kFloorDbfs) ? kFloorDbfs : float(db);
}

namespace {
// Four floats at a time (SSE on x86-64, NEON on arm64), through the compiler's vector types.
using Floats4 = float __attribute__((vector_size(16)));
using Ints4 = int32_t __attribute__((vector_size(16)));
}  // namespace

// Four running vectors of four lanes, each lane summed in order: the meter stays a small
// fraction of the callback's time without reordering any one sum.
void OutputMeter::SumChunk(const float* s, uint32_t count) {
    constexpr uint32_t kVectors = 4;
    Floats4 sum[kVectors] = {}, peak[kVectors] = {};
    const Ints4 magnitude = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
    uint32_t i = 0;
    // Sixteen floats per pass across four vectors, with the remainder handled by the scalar loop.
    // Squares accumulate per lane in float and become double only when the lanes are added up.
    for (; i + 4 * kVectors <= count; i += 4 * kVectors) {
        for (uint32_t k = 0; k < kVectors; ++k) {
            Floats4 v;
            std::memcpy(&v, s + i + 4 * k, sizeof v);
            sum[k] += v * v;
            // Clearing each lane's sign bit gives the absolute value without a branch.
            v = Floats4(Ints4(v) & magnitude);
            peak[k] = v > peak[k] ? v : peak[k];
        }
    }
    double total = 0;
    // Starts from the carried peak_, so the peak covers every chunk of the block.
    float top = peak_;
    for (uint32_t k = 0; k < kVectors; ++k) {
        for (int lane = 0; lane < 4; ++lane) {
            total += double(sum[k][lane]);
            top = std::max(top, peak[k][lane]);
        }
    }
    for (; i < count; ++i) {
        total += double(s[i]) * double(s[i]);
        top = std::max(top, std::fabs(s[i]));
    }
    sumSquares_ += total;
    peak_ = top;
}

void OutputMeter::Feed(const float* samples, uint32_t frames, bool excused, uint64_t tickMs) {
    uint32_t done = 0;
    while (done < frames) {
        // Example: with 19,000 of a block's 19,200 frames filled, a 512-frame call finishes that
        // block with 200 frames and starts the next with 312.
        const uint32_t n = std::min(frames - done, kBlockFrames - blockFill_);
        SumChunk(samples + size_t(done) * 2, n * 2);
        blockFill_ += n;
        // Excused frames anywhere in a block excuse the whole block.
        blockExcused_ = blockExcused_ || excused;
        done += n;
        frames_.fetch_add(n, std::memory_order_relaxed);
        if (blockFill_ == kBlockFrames) FinishBlock(tickMs);
    }
}

void OutputMeter::FinishBlock(uint64_t tickMs) {
    // The divisor counts both channels: 38,400 samples per block.
    const float rms = ToDbfs(std::sqrt(sumSquares_ / double(kBlockFrames * 2)));
    peakDbfs_.store(ToDbfs(peak_), std::memory_order_relaxed);
    rmsDbfs_.store(rms, std::memory_order_relaxed);
    if (rms > kAudibleDbfs) {
        // frames_ already includes this block's frames, so this is the count at the block's end.
        lastAudibleFrame_.store(frames_.load(std::memory_order_relaxed), std::memory_order_relaxed);
        lastAudibleTick_.store(tickMs, std::memory_order_relaxed);
        silentFrames_.store(0, std::memory_order_relaxed);
    } else if (!blockExcused_) {
        silentFrames_.fetch_add(kBlockFrames, std::memory_order_relaxed);
    }
    blocks_.fetch_add(1, std::memory_order_release);
    sumSquares_ = 0;
    peak_ = 0;
    blockFill_ = 0;
    blockExcused_ = false;
}

OutputMeter::Reading OutputMeter::Read() const {
    Reading r;
    r.blocks = blocks_.load(std::memory_order_acquire);
    r.frames = frames_.load(std::memory_order_relaxed);
    r.lastAudibleFrame = lastAudibleFrame_.load(std::memory_order_relaxed);
    r.lastAudibleTick = lastAudibleTick_.load(std::memory_order_relaxed);
    r.silentFrames = silentFrames_.load(std::memory_order_relaxed);
    r.peakDbfs = peakDbfs_.load(std::memory_order_relaxed);
    r.rmsDbfs = rmsDbfs_.load(std::memory_order_relaxed);
    return r;
}

}  // namespace orv
