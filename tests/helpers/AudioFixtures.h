#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace orv::test
