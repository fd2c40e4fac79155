#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/AudioCue.h"

// Test audio: generated files and simple measurements of decoded output.
namespace orv::test {

// Runs the ffmpeg command-line tool with `args` (quiet, overwriting); true on success.
bool RunFfmpeg(const std::string& args);
// Encodes `seconds` of the aevalsrc expression `expr` (in t, seconds) at `rate` Hz, mono,
// into `path`; the codec follows the file extension, `codecArgs` adds options.
bool MakeExprFile(const std::string& path, const std::string& expr, double seconds, int rate,
                  const std::string& codecArgs = "");
// A sine of `freq` Hz at amplitude `level`.
bool MakeToneFile(const std::string& path, double freq, double seconds, int rate = 44100, double level = 0.5,
                  const std::string& codecArgs = "");

// A WAV of 32-bit float samples (interleaved when channels > 1).
bool WriteFloatWav(const std::string& path, int rate, int channels, const std::vector<float>& samples);

// Interleaved stereo helpers over decoded or captured audio.
std::vector<float> LeftChannel(const std::vector<float>& stereo, size_t firstFrame = 0, size_t frames = SIZE_MAX);
double Rms(const std::vector<float>& mono);
double Peak(const std::vector<float>& mono);
// Amplitude of the `freq` component (Goertzel), about the sine's amplitude for a pure tone.
double ToneAmplitude(const std::vector<float>& mono, double freq, double rate = 48000);

// The integrated loudness FFmpeg's ebur128 filter reads for the file (its last running value,
// at full precision); nothing when the tool gives none.
std::optional<double> FfmpegIntegratedLufs(const std::string& path);
// The integrated loudness of interleaved 48 kHz stereo output; nothing for silence.
std::optional<double> IntegratedLufs(const std::vector<float>& stereo);

// A cue as test tables write it: positions in ms, a duration of 0 for none.
inline AudioCue Cue(uint32_t startThis, uint32_t startNext, uint32_t end, uint32_t fadeIn, uint32_t fadeOut,
                    bool hasNext, bool hasEnd, uint32_t duration = 10000) {
    AudioCue c;
    c.durationMs = duration;
    c.hasDuration = duration != 0;
    c.startThisMs = startThis;
    c.startNextMs = startNext;
    c.endMs = end;
    c.fadeInMs = fadeIn;
    c.fadeOutMs = fadeOut;
    c.hasStartNext = hasNext;
    c.hasEnd = hasEnd;
    return c;
}

}  // namespace orv::test
