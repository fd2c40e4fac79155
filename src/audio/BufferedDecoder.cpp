#include "audio/BufferedDecoder.h"

#include <algorithm>
#include <cstring>

namespace orv {

namespace {
constexpr uint32_t kChannels = AudioDecoder::kChannels;
constexpr uint64_t kRingMask = BufferedDecoder::kRingFrames - 1;
static_assert((BufferedDecoder::kRingFrames & kRingMask) == 0, "ring size must be a power of two");
}  // namespace

BufferedDecoder::BufferedDecoder(std::unique_ptr<AudioDecoder> decoder)
    : decoder_(std::move(decoder)),
      sampleRate_(decoder_->SampleRate() ? decoder_->SampleRate() : 48000),
      ring_(size_t(kRingFrames) * kChannels),
      scratch_(size_t(kChunkFrames) * kChannels),
      cursor_(decoder_->Cursor()) {
    while (FreeFrames() >= kChunkFrames && FillOnce()) {
    }
    if (!finished_.load(std::memory_order_relaxed)) thread_ = std::thread(&BufferedDecoder::Run, this);
}

BufferedDecoder::~BufferedDecoder() {
    stop_.store(true, std::memory_order_release);
    wake_.fetch_add(1, std::memory_order_release);
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

uint64_t BufferedDecoder::FreeFrames() const {
    return kRingFrames - (written_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire));
}

bool BufferedDecoder::FillOnce() {
    const uint32_t want = uint32_t(std::min<uint64_t>(FreeFrames(), kChunkFrames));
    uint64_t got = 0;
    const int result = decoder_->Read(scratch_.data(), want, got);
    const uint64_t w = written_.load(std::memory_order_relaxed);
    for (uint64_t done = 0; done < got;) {
        const uint64_t at = (w + done) & kRingMask;
        const uint64_t n = std::min(got - done, kRingFrames - at);
        std::memcpy(&ring_[at * kChannels], &scratch_[done * kChannels], n * kChannels * sizeof(float));
        done += n;
    }
    written_.store(w + got, std::memory_order_release);
    const bool more = result == 0 && got == want;
    if (!more) {
        finalResult_ = result;
        finished_.store(true, std::memory_order_release);
    }
    filled_.fetch_add(1, std::memory_order_release);
    filled_.notify_all();
    return more;
}

void BufferedDecoder::Run() {
    for (;;) {
        const uint32_t seen = wake_.load(std::memory_order_acquire);
        if (stop_.load(std::memory_order_acquire)) return;
        if (FreeFrames() >= kChunkFrames) {
            if (!FillOnce()) return;
            continue;
        }
        wake_.wait(seen, std::memory_order_acquire);
    }
}

int BufferedDecoder::Read(float* out, uint32_t frames, uint32_t& got) {
    got = 0;
    const uint64_t r = read_.load(std::memory_order_relaxed);
    uint64_t available = written_.load(std::memory_order_acquire) - r;
    if (available == 0) {
        if (!finished_.load(std::memory_order_acquire)) return kNotReady;
        // The last frames were written before `finished_` was set.
        available = written_.load(std::memory_order_acquire) - r;
        if (available == 0) return finalResult_;
    }
    const uint64_t n = std::min<uint64_t>(available, frames);
    for (uint64_t done = 0; done < n;) {
        const uint64_t at = (r + done) & kRingMask;
        const uint64_t k = std::min(n - done, kRingFrames - at);
        std::memcpy(out + done * kChannels, &ring_[at * kChannels], k * kChannels * sizeof(float));
        done += k;
    }
    read_.store(r + n, std::memory_order_release);
    cursor_ += n;
    got = uint32_t(n);
    // The decode thread only acts on a whole chunk of room; wake it no sooner.
    if (FreeFrames() >= kChunkFrames) {
        wake_.fetch_add(1, std::memory_order_release);
        wake_.notify_one();
    }
    return 0;
}

void BufferedDecoder::WaitFilled() {
    for (;;) {
        const uint32_t seen = filled_.load(std::memory_order_acquire);
        if (finished_.load(std::memory_order_acquire) || FreeFrames() < kChunkFrames) return;
        filled_.wait(seen, std::memory_order_acquire);
    }
}

}  // namespace orv
