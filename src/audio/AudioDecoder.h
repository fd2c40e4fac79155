#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace orv {

// Decodes one audio file to interleaved 32-bit float, 2 channels, 48,000 frames per second,
// whatever the file's own format. Positions and lengths count output frames.
//
// Lengths are exact: the decoder delivers precisely LengthInFrames() frames (encoder delay
// and padding removed). For MP3, FLAC and PCM the length comes from a scan of the packets
// (no decoding) and the output is cut or padded to it (a FLAC file cut off inside its last
// frame ends with the last whole one); Ogg Vorbis records it exactly; for
// anything else (WMA, ...) it is counted by decoding the file once. Seeks land on the asked
// frame: through the scan's packet index where there is one, else by decoding from the start.
//
// Results are 0 or FFmpeg's negative error codes; Open refuses a path that is not a regular file
// (links followed) with AVERROR(EINVAL), without blocking. Not thread-safe; one owner at a time.
class AudioDecoder {
public:
    static constexpr uint32_t kSampleRate = 48000;
    static constexpr uint32_t kChannels = 2;

    AudioDecoder();
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    int Open(const std::string& path);
    bool IsOpen() const;

    // Reads up to `frames` frames into `out` (2 floats each). 0 with fewer frames (possibly
    // none) at the end of the audio; a negative code when the file cannot be read further.
    int Read(float* out, uint64_t frames, uint64_t& framesRead);
    int SeekToFrame(uint64_t frame);
    // The output frame that the next Read delivers first.
    uint64_t Cursor() const;
    int LengthInFrames(uint64_t& frames);
    uint32_t SampleRate() const { return kSampleRate; }

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace orv
