/*
 * Generates test audio by handing shell commands to the ffmpeg tool, and measures audio held in
 * memory. MakeToneFile turns a sine into an aevalsrc expression for MakeExprFile, which wraps it
 * in a lavfi input and runs it through RunFfmpeg. FfmpegIntegratedLufs reads ffmpeg's own loudness
 * reading over a pipe, while IntegratedLufs computes loudness with libebur128 on samples already
 * in memory. WriteFloatWav writes a float WAV directly, and LeftChannel supplies the mono slices
 * that Rms, Peak and ToneAmplitude measure.
 */
#include "helpers/AudioFixtures.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <memory>

#include <ebur128.h>

namespace orv::test {

bool RunFfmpeg(const std::string& args) {
    // -y lets a test overwrite an earlier fixture; std::system returns 0 only when the shell
    // command exits with status 0.
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args;
    return std::system(cmd.c_str()) == 0;
}

bool MakeExprFile(const std::string& path, const std::string& expr, double seconds, int rate,
                  const std::string& codecArgs) {
    // std::to_string prints six decimals, so 2 seconds at 44100 Hz becomes s=44100:d=2.000000.
    return RunFfmpeg("-f lavfi -i \"aevalsrc='" + expr + "':s=" + std::to_string(rate) + ":d=" +
                     std::to_string(seconds) + "\" " + codecArgs + " \"" + path + "\"");
}

bool MakeToneFile(const std::string& path, double freq, double seconds, int rate, double level,
                  const std::string& codecArgs) {
    return MakeExprFile(path, std::to_string(level) + "*sin(2*PI*" + std::to_string(freq) + "*t)", seconds, rate,
                        codecArgs);
}

std::optional<double> FfmpegIntegratedLufs(const std::string& path) {
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -i \"" + path +
                            "\" -af ebur128=metadata=1,ametadata=mode=print:key=lavfi.r128.I:file=- -f null - 2>/dev/null";
    // The pclose deleter closes the pipe on every return path.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
    if (!pipe) return std::nullopt;
    std::optional<double> last;
    char line[256];
    while (std::fgets(line, sizeof line, pipe.get())) {
        const char* value = std::strstr(line, "lavfi.r128.I=");
        // Only the last match survives, which is the final running value; the result stays nullopt
        // if no line carried the key.
        if (value) last = std::strtod(value + std::strlen("lavfi.r128.I="), nullptr);
    }
    return last;
}

std::optional<double> IntegratedLufs(const std::vector<float>& stereo) {
    ebur128_state* state = ebur128_init(2, 48000, EBUR128_MODE_I);
    if (!state) return std::nullopt;
    // A frame is one pair of samples, so an odd trailing sample is ignored.
    ebur128_add_frames_float(state, stereo.data(), stereo.size() / 2);
    double value = 0;
    // Silence gives a non-finite global loudness, which becomes nullopt.
    const bool ok = ebur128_loudness_global(state, &value) == EBUR128_SUCCESS && std::isfinite(value);
    ebur128_destroy(&state);
    return ok ? std::optional<double>(value) : std::nullopt;
}

namespace {
void Put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}
void Put16(std::string& s, uint16_t v) {
    s.push_back(char(v & 0xFF));
    s.push_back(char(v >> 8));
}
}  // namespace

bool WriteFloatWav(const std::string& path, int rate, int channels, const std::vector<float>& samples) {
    const uint32_t dataBytes = uint32_t(samples.size() * 4);
    std::string h = "RIFF";
    // The RIFF size counts everything after its own 8 bytes: the 36 remaining header bytes plus
    // the data.
    Put32(h, 36 + dataBytes);
    h += "WAVEfmt ";
    Put32(h, 16);
    Put16(h, 3);  // IEEE float
    Put16(h, uint16_t(channels));
    Put32(h, uint32_t(rate));
    // Byte rate, then block align: 48000 Hz stereo gives 384000 bytes per second and 8 bytes per
    // frame.
    Put32(h, uint32_t(rate * channels * 4));
    Put16(h, uint16_t(channels * 4));
    Put16(h, 32);
    h += "data";
    Put32(h, dataBytes);
    std::ofstream f(path, std::ios::binary);
    f.write(h.data(), std::streamsize(h.size()));
    f.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(dataBytes));
    return bool(f);
}

std::vector<float> LeftChannel(const std::vector<float>& stereo, size_t firstFrame, size_t frames) {
    std::vector<float> out;
    const size_t total = stereo.size() / 2;
    // Stops at the end of the buffer or after `frames` frames, so firstFrame 2 and frames 3 over
    // 10 frames take samples 4, 6 and 8.
    for (size_t i = firstFrame; i < total && i - firstFrame < frames; ++i) out.push_back(stereo[2 * i]);
    return out;
}

double Rms(const std::vector<float>& mono) {
    if (mono.empty()) return 0;
    double sum = 0;
    for (float v : mono) sum += double(v) * v;
    return std::sqrt(sum / double(mono.size()));
}

double Peak(const std::vector<float>& mono) {
    double p = 0;
    for (float v : mono) p = std::max(p, double(std::fabs(v)));
    return p;
}

double ToneAmplitude(const std::vector<float>& mono, double freq, double rate) {
    if (mono.empty()) return 0;
    // Per-sample angle of the tone: 1000 Hz at 48000 Hz gives about 0.131 radians.
    const double w = 2 * M_PI * freq / rate;
    const double c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (float v : mono) {
        const double s0 = v + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    // A pure sine of amplitude A over whole cycles gives a magnitude near A·N/2, so
    // 2·sqrt(power)/N comes out near A; the max drops a slightly negative power left by rounding.
    return 2 * std::sqrt(std::max(0.0, power)) / double(mono.size());
}

}  // namespace orv::test
