#include "audio/BufferedDecoder.h"

#include <algorithm>
#include <cstring>

#include "platform/Futex.h"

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
    while (written_.load(std::memory_order_relaxed) < kFirstFrames && FillOnce()) {
    }
    if (!finished_.load(std::memory_order_relaxed)) thread_ = std::thread(&BufferedDecoder::Run, this);
}

BufferedDecoder::~BufferedDecoder() {
    stop_.store(true);
    wake_.fetch_add(1);
    platform::FutexWakeAll(wake_);
    if (thread_.joinable()) thread_.join();
}

uint64_t BufferedDecoder::FreeFrames() const { return kRingFrames - (written_.load() - read_.load()); }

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
    filled_.fetch_add(1);
    if (fillWaiter_.load()) platform::FutexWakeAll(filled_);
    return more;
}

// The flags below pair a store with a later load on each side (sleeping_ against read_, and
// fillWaiter_ against filled_), so they stay sequentially consistent: with weaker orders both
// sides could miss each other and the wake be lost.
void BufferedDecoder::Run() {
    bool filling = false;  // once woken, the ring is filled up, not topped up by a chunk
    for (;;) {
        if (stop_.load()) return;
        const uint64_t free = FreeFrames();
        if (free < kChunkFrames) {
            // Full. A fill asked for is left for the next pass to take: clearing it here could
            // drop one asked for since the room was read, and its waiter would sleep for ever.
            filling = false;
        } else if (filling || free >= kWakeFreeFrames || fillAsked_.exchange(false)) {
            filling = true;
            if (!FillOnce()) return;
            continue;
        }
        const uint32_t seen = wake_.load();
        sleeping_.store(true);
        // A consumer that made room before the flag was up did not wake us: look once more.
        const uint64_t room = FreeFrames();
        if (stop_.load() || (room >= kChunkFrames && (room >= kWakeFreeFrames || fillAsked_.load()))) {
            sleeping_.store(false);
            continue;
        }
        platform::FutexWait(wake_, seen);
        sleeping_.store(false);
    }
}

void BufferedDecoder::WakeDecoder() {
    // Only the consumer that takes the flag makes the call, so a sleep costs one wake.
    if (!sleeping_.exchange(false)) return;
    wake_.fetch_add(1);
    platform::FutexWakeOne(wake_);
}

int BufferedDecoder::Read(float* out, uint32_t frames, uint32_t& got) {
    got = 0;
    const uint64_t r = read_.load(std::memory_order_relaxed);
    uint64_t available = written_.load(std::memory_order_acquire) - r;
    if (available == 0) {
        if (!finished_.load(std::memory_order_acquire)) {
            WakeDecoder();
            return kNotReady;
        }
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
    read_.store(r + n);
    cursor_ += n;
    got = uint32_t(n);
    if (FreeFrames() >= kWakeFreeFrames) WakeDecoder();
    return 0;
}

void BufferedDecoder::WaitFilled() {
    auto done = [this] { return finished_.load() || FreeFrames() < kChunkFrames; };
    if (done()) return;
    fillAsked_.store(true);
    WakeDecoder();
    fillWaiter_.store(true);
    for (;;) {
        const uint32_t seen = filled_.load();
        if (done()) break;
        platform::FutexWait(filled_, seen);
    }
    fillWaiter_.store(false);
}

}  // namespace orv
