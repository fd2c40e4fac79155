#include "audio/OutputMeter.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace orv {

float OutputMeter::ToDbfs(double amplitude) {
    if (!(amplitude > 0)) return kFloorDbfs;
    const double db = 20.0 * std::log10(amplitude);
    return db < double(kFloorDbfs) ? kFloorDbfs : float(db);
}

// Independent lanes, each summed in order, so that the compiler can use vector instructions
// without reordering any one sum: the meter stays a small fraction of the callback's time.
void OutputMeter::SumChunk(const float* s, uint32_t count) {
    constexpr uint32_t kLanes = 8;
    std::array<float, kLanes> sum{};
    std::array<float, kLanes> peak{};
    uint32_t i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        for (uint32_t k = 0; k < kLanes; ++k) {
            const float v = s[i + k];
            sum[k] += v * v;
            const float a = std::fabs(v);
            peak[k] = a > peak[k] ? a : peak[k];
        }
    }
    double total = 0;
    float top = peak_;
    for (uint32_t k = 0; k < kLanes; ++k) {
        total += double(sum[k]);
        top = std::max(top, peak[k]);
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
        const uint32_t n = std::min(frames - done, kBlockFrames - blockFill_);
        SumChunk(samples + size_t(done) * 2, n * 2);
        blockFill_ += n;
        blockExcused_ = blockExcused_ || excused;
        done += n;
        frames_.fetch_add(n, std::memory_order_relaxed);
        if (blockFill_ == kBlockFrames) FinishBlock(tickMs);
    }
}

void OutputMeter::FinishBlock(uint64_t tickMs) {
    const float rms = ToDbfs(std::sqrt(sumSquares_ / double(kBlockFrames * 2)));
    peakDbfs_.store(ToDbfs(peak_), std::memory_order_relaxed);
    rmsDbfs_.store(rms, std::memory_order_relaxed);
    if (rms > kAudibleDbfs) {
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
