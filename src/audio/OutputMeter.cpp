#include "audio/OutputMeter.h"

#include <algorithm>
#include <cmath>

namespace orv {

float OutputMeter::ToDbfs(double amplitude) {
    if (!(amplitude > 0)) return kFloorDbfs;
    const double db = 20.0 * std::log10(amplitude);
    return db < double(kFloorDbfs) ? kFloorDbfs : float(db);
}

void OutputMeter::Feed(const float* samples, uint32_t frames, bool excused) {
    uint32_t done = 0;
    while (done < frames) {
        const uint32_t n = std::min(frames - done, kBlockFrames - blockFill_);
        const float* s = samples + size_t(done) * 2;
        double sum = 0;
        float peak = peak_;
        for (uint32_t i = 0; i < n * 2; ++i) {
            const float v = s[i];
            sum += double(v) * double(v);
            peak = std::max(peak, std::fabs(v));
        }
        sumSquares_ += sum;
        peak_ = peak;
        blockFill_ += n;
        blockExcused_ = blockExcused_ || excused;
        done += n;
        frames_.fetch_add(n, std::memory_order_relaxed);
        if (blockFill_ == kBlockFrames) FinishBlock();
    }
}

void OutputMeter::FinishBlock() {
    const float rms = ToDbfs(std::sqrt(sumSquares_ / double(kBlockFrames * 2)));
    peakDbfs_.store(ToDbfs(peak_), std::memory_order_relaxed);
    rmsDbfs_.store(rms, std::memory_order_relaxed);
    if (rms > kAudibleDbfs) {
        lastAudibleFrame_.store(frames_.load(std::memory_order_relaxed), std::memory_order_relaxed);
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
    r.silentFrames = silentFrames_.load(std::memory_order_relaxed);
    r.peakDbfs = peakDbfs_.load(std::memory_order_relaxed);
    r.rmsDbfs = rmsDbfs_.load(std::memory_order_relaxed);
    return r;
}

}  // namespace orv
