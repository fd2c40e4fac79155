/*
 * Measures a file's integrated loudness and peaks by decoding it in chunks into libebur128. It
 * also turns a measurement, or none, into a playback gain with a written reason. Measurements are
 * kept as small key=value sidecar files named by content hash. SidecarText and ParseSidecar turn a
 * measurement into text and back; the parser checks the hash, rate, analyser version and plausible
 * ranges. ReadSidecar and WriteSidecar move that text to and from a `loudness` folder under the
 * cache folder.
 */
#include "audio/Loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <system_error>

#include "audio/AudioDecoder.h"
#include "core/Paths.h"
#include "platform/FileSystem.h"

namespace orv {

namespace {

// A tenth of a second of frames per read, which is also how often cancellation is checked; the
// buffer below holds this many frames for every channel.
constexpr uint64_t kChunkFrames = AudioDecoder::kSampleRate / 10;

// ebur128_destroy takes the address of a pointer, so the deleter hands it the address of its own
// parameter copy.
struct StateDeleter {
    void operator()(ebur128_state* state) const { ebur128_destroy(&state); }
};

// Linear amplitude to dBFS, floored at kNoPeakDbfs. For example, 0.5 gives about -6.02. Zero,
// negatives, NaN and anything under 1e-10 (which would fall below -200) all give -200.
double AmplitudeToDb(double amplitude) { return amplitude > 0 ? std::max(kNoPeakDbfs, 20.0 * std::log10(amplitude)) : kNoPeakDbfs; }

// Two decimals, as used in sidecars and reasons; -14.236 becomes "-14.24".
std::string Fixed(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Whole-text parse only. Empty text, trailing characters, a leading '+' or space (from_chars takes
// neither), and inf or nan all give nothing.
std::optional<double> ParseNumber(std::string_view text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<int64_t> ParseInteger(std::string_view text) {
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<uint64_t> ParseUnsigned(std::string_view text) {
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Any category other than "ad" or "content", including an empty one, takes the music offset.
double CategoryOffset(const LoudnessSettings& s, std::string_view category) {
    if (category == "ad") return s.offsetAdDb;
    if (category == "content") return s.offsetContentDb;
    return s.offsetMusicDb;
}

}  // namespace

// Uses the version the linked library reports at run time, so a sidecar written under another
// version fails ParseSidecar's analyser check and is measured again.
std::string LoudnessAnalyserName() {
    int major = 0, minor = 0, patch = 0;
    ebur128_get_version(&major, &minor, &patch);
    return "libebur128 " + std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

// Whenever libebur128 itself fails (state init, adding frames, or global loudness), the status
// stays at its default, AnalyserFailed.
LoudnessAnalysis AnalyseLoudness(const std::string& path, bool truePeak, const std::atomic<bool>* cancel) {
    LoudnessAnalysis result;
    AudioDecoder decoder;
    if (const int r = decoder.Open(path); r != 0) {
        result.status = LoudnessAnalysis::Status::OpenFailed;
        result.code = r;
        return result;
    }
    // The histogram keeps memory flat however long the file (0.01 LU steps).
    const int mode = EBUR128_MODE_I | EBUR128_MODE_HISTOGRAM | (truePeak ? EBUR128_MODE_TRUE_PEAK : EBUR128_MODE_SAMPLE_PEAK);
    std::unique_ptr<ebur128_state, StateDeleter> state(
        ebur128_init(AudioDecoder::kChannels, AudioDecoder::kSampleRate, mode));
    if (!state) return result;
    std::vector<float> chunk(size_t(kChunkFrames) * AudioDecoder::kChannels);
    for (;;) {
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            result.status = LoudnessAnalysis::Status::Cancelled;
            return result;
        }
        uint64_t got = 0;
        if (const int r = decoder.Read(chunk.data(), kChunkFrames, got); r != 0) {
            result.status = LoudnessAnalysis::Status::ReadFailed;
            result.code = r;
            return result;
        }
        // Zero frames marks the end. A short read also ends the loop, but only after its frames
        // have been added.
        if (got == 0) break;
        if (ebur128_add_frames_float(state.get(), chunk.data(), size_t(got)) != EBUR128_SUCCESS) return result;
        if (got < kChunkFrames) break;
    }
    LoudnessMeasurement& m = result.measurement;
    m.analyser = LoudnessAnalyserName();
    // A -HUGE_VAL result leaves integratedLufs empty; +HUGE_VAL or NaN is caught below as
    // unmeasurable.
    double loudness = -HUGE_VAL;
    if (ebur128_loudness_global(state.get(), &loudness) != EBUR128_SUCCESS) return result;
    if (std::isfinite(loudness)) m.integratedLufs = loudness;
    double samplePeak = 0, truePeakValue = 0;
    // Peaks are linear amplitudes per channel, and the loudest channel stands for the file. A
    // channel whose query fails adds nothing.
    for (unsigned channel = 0; channel < AudioDecoder::kChannels; ++channel) {
        double value = 0;
        if (ebur128_sample_peak(state.get(), channel, &value) == EBUR128_SUCCESS) samplePeak = std::max(samplePeak, value);
        if (truePeak && ebur128_true_peak(state.get(), channel, &value) == EBUR128_SUCCESS) {
            truePeakValue = std::max(truePeakValue, value);
        }
    }
    m.samplePeakDbfs = AmplitudeToDb(samplePeak);
    // The oversampled peak is never below the samples themselves.
    if (truePeak) m.truePeakDbfs = std::max(AmplitudeToDb(truePeakValue), m.samplePeakDbfs);
    // A broken sample in a float file: a single spike dominates its gating block, so neither
    // the loudness nor the peak means anything.
    if (std::isnan(loudness) || loudness == HUGE_VAL || !std::isfinite(samplePeak) ||
        (truePeak && !std::isfinite(truePeakValue)) || m.samplePeakDbfs > kMaxPlausiblePeakDbfs) {
        // The measurement is emptied but the analyser name is kept, since ParseSidecar requires
        // it. The status is still Ok, so the result gets stored. Example: a sample of amplitude
        // 4.0 reads +12.04 dBFS, which is over the 6 dBFS limit, so the file lands here.
        m = LoudnessMeasurement{};
        m.analyser = LoudnessAnalyserName();
        m.unmeasurable = true;
    }
    result.status = LoudnessAnalysis::Status::Ok;
    return result;
}

// Magnitudes under 0.05 print as "+0.0"; without this, -0.04 would print as "-0.0".
std::string SignedDb(double db) {
    char text[32];
    std::snprintf(text, sizeof text, "%+.1f", std::abs(db) < 0.05 ? 0.0 : db);
    return text;
}

// -6 dB gives about 0.501, and +12 dB about 3.98.
float DbToAmplitude(double db) { return float(std::pow(10.0, db / 20.0)); }

LoudnessGain ChooseLoudnessGain(const LoudnessSettings& settings, std::string_view category,
                                const LoudnessMeasurement* measurement) {
    LoudnessGain g;
    // Normalisation off means 0 dB, though the measured loudness is still reported.
    if (!settings.enabled) {
        g.why = "loudness normalisation off";
        if (measurement) g.loudnessLufs = measurement->integratedLufs;
        return g;
    }
    if (measurement) g.loudnessLufs = measurement->integratedLufs;
    // Fallback applies when there is no measurement, when the file is unmeasurable, or when
    // integratedLufs is empty.
    if (!measurement || measurement->unmeasurable || !measurement->integratedLufs) {
        // Nothing is known of its peak: the fallback never lifts.
        g.gainDb = std::clamp(settings.fallbackGainDb, -kLoudnessMaxGainDb, 0.0);
        const char* reason = !measurement                ? "not measured yet"
                             : measurement->unmeasurable ? "unmeasurable (not decodable, or samples out of range)"
                                                         : "no loudness (silent or shorter than a gating block)";
        g.why = std::string(reason) + ": fallback " + SignedDb(g.gainDb) + " dB";
    } else {
        // Example: a target of -14 LUFS with a 0 dB offset and a measurement of -20 LUFS wants +6
        // dB, which stands. A measurement of -30 LUFS would want +16 dB, which is clamped to +12.
        const double offset = CategoryOffset(settings, category);
        const double target = settings.targetLufs + offset;
        const double wanted = target - *measurement->integratedLufs;
        g.gainDb = std::clamp(wanted, -kLoudnessMaxGainDb, kLoudnessMaxGainDb);
        g.why = "measured " + Fixed(*measurement->integratedLufs) + " LUFS, target " + Fixed(target) + " LUFS (" +
                Fixed(settings.targetLufs) + " " + std::string(category.empty() ? "music" : category) + " " +
                SignedDb(offset) + " dB)";
        // clamp returns `wanted` unchanged when it is in range, so an exact comparison detects a
        // clamp.
        if (g.gainDb != wanted) g.why += ", " + SignedDb(wanted) + " dB clamped to ±12 dB";
    }
    // Also caps the fallback when a real peak is known; a peak at kNoPeakDbfs skips this. Example:
    // +6 dB with a true peak of -3 dBFS leaves a ceiling of +2 dB, so the gain is held to +2. A
    // true peak of +15 dBFS would need -16 dB, which is held at -12 instead.
    if (measurement && !measurement->unmeasurable && measurement->samplePeakDbfs > kNoPeakDbfs) {
        const bool isTrue = measurement->truePeakDbfs.has_value();
        const double peak = isTrue ? *measurement->truePeakDbfs : measurement->samplePeakDbfs;
        const double ceiling = kLoudnessPeakCeilingDbfs - peak;
        const double held = std::max(ceiling, -kLoudnessMaxGainDb);
        // Only ever lowers the gain; a gain already under the ceiling is left as it is.
        if (g.gainDb > held) {
            g.gainDb = held;
            g.why += ", held to " + SignedDb(held) + " dB by its " + (isTrue ? "true" : "sample") + " peak " +
                     Fixed(peak) + " dBFS (ceiling -1 dBFS" + (held > ceiling ? ", no lower than -12 dB" : "") + ")";
        }
    }
    return g;
}

// One key=value line per field, each ending in the newline ParseSidecar requires. Figures are
// rounded to two decimals, so a read-back measurement may differ from the live one by up to 0.005.
std::string SidecarText(const LoudnessSidecar& s) {
    const LoudnessMeasurement& m = s.measurement;
    std::string text = "sha256=" + s.sha256 + "\nanalyser=" + m.analyser + "\nrate=48000\n";
    text += "integrated_lufs=" + (m.integratedLufs ? Fixed(*m.integratedLufs) : std::string("none")) + "\n";
    text += "sample_peak_dbfs=" + Fixed(m.samplePeakDbfs) + "\n";
    text += "true_peak_dbfs=" + (m.truePeakDbfs ? Fixed(*m.truePeakDbfs) : std::string("none")) + "\n";
    if (m.unmeasurable) text += "unmeasurable=yes\n";
    for (const LoudnessSidecar::Seen& seen : s.seen) {
        // The path last: it may hold anything but a line break, which no seen path can.
        if (seen.path.find('\n') != std::string::npos) continue;
        text += "seen=" + std::to_string(seen.size) + " " + std::to_string(seen.fileId) + " " +
                std::to_string(seen.lastWriteUtcMs) + " " + seen.path + "\n";
    }
    return text;
}

// Every line needs a newline and an '='; the value is everything after the first '='. Any unknown
// key rejects the whole text, and a repeated key overwrites the earlier one. Six keys are
// required, while unmeasurable and seen are optional. Empty text gives nothing.
std::optional<LoudnessSidecar> ParseSidecar(std::string_view text, std::string_view sha256) {
    LoudnessSidecar s;
    bool hasHash = false, hasAnalyser = false, hasRate = false, hasIntegrated = false, hasPeak = false, hasTrue = false;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string_view::npos) return std::nullopt;  // cut short
        const std::string_view line = text.substr(begin, end - begin);
        begin = end + 1;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        const std::string_view key = line.substr(0, eq);
        const std::string_view value = line.substr(eq + 1);
        if (key == "sha256") {
            // The hash must match the one asked for, so a sidecar stored under another name is
            // refused.
            if (value != sha256) return std::nullopt;
            s.sha256 = std::string(value);
            hasHash = true;
        } else if (key == "analyser") {
            s.measurement.analyser = std::string(value);
            hasAnalyser = true;
        } else if (key == "rate") {
            if (value != "48000") return std::nullopt;
            hasRate = true;
        } else if (key == "integrated_lufs" || key == "true_peak_dbfs") {
            std::optional<double> number;
            // The assignment in the condition runs only for values other than "none"; "none"
            // leaves the field empty.
            if (value != "none" && !(number = ParseNumber(value))) return std::nullopt;
            (key == "integrated_lufs" ? s.measurement.integratedLufs : s.measurement.truePeakDbfs) = number;
            (key == "integrated_lufs" ? hasIntegrated : hasTrue) = true;
        } else if (key == "sample_peak_dbfs") {
            const auto number = ParseNumber(value);
            if (!number) return std::nullopt;
            s.measurement.samplePeakDbfs = *number;
            hasPeak = true;
        } else if (key == "unmeasurable") {
            if (value != "yes") return std::nullopt;
            s.measurement.unmeasurable = true;
        } else if (key == "seen") {
            // "<size> <inode> <time> <path>"
            const size_t a = value.find(' ');
            // Once a space is missing, npos carries through to c. Example: "1024 77 1234 /music/a
            // b.mp3" gives size 1024, id 77, time 1234 and the path "/music/a b.mp3", with its
            // space kept.
            const size_t b = a == std::string_view::npos ? a : value.find(' ', a + 1);
            const size_t c = b == std::string_view::npos ? b : value.find(' ', b + 1);
            // The second test also rejects an empty path.
            if (c == std::string_view::npos || c + 1 >= value.size()) return std::nullopt;
            const auto size = ParseUnsigned(value.substr(0, a));
            const auto id = ParseUnsigned(value.substr(a + 1, b - a - 1));
            const auto time = ParseInteger(value.substr(b + 1, c - b - 1));
            if (!size || !id || !time) return std::nullopt;
            s.seen.push_back({std::string(value.substr(c + 1)), *size, *id, *time});
        } else {
            return std::nullopt;
        }
    }
    if (!hasHash || !hasAnalyser || !hasRate || !hasIntegrated || !hasPeak || !hasTrue) return std::nullopt;
    if (s.measurement.analyser != LoudnessAnalyserName()) return std::nullopt;
    // Figures no measurement gives: a sidecar is anyone's to write, and a peak far below the
    // real one would lift the item past the ceiling.
    const LoudnessMeasurement& m = s.measurement;
    // Bounds are inclusive. The true peak must also be no lower than the sample peak, which
    // AnalyseLoudness guarantees for its own results.
    const auto within = [](double v, double low, double high) { return v >= low && v <= high; };
    if (m.integratedLufs && !within(*m.integratedLufs, -100, 30)) return std::nullopt;
    if (!within(m.samplePeakDbfs, kNoPeakDbfs, 30)) return std::nullopt;
    if (m.truePeakDbfs && (!within(*m.truePeakDbfs, kNoPeakDbfs, 30) || *m.truePeakDbfs < m.samplePeakDbfs)) {
        return std::nullopt;
    }
    return s;
}

}  // namespace orv

namespace orv {

std::string LoudnessSidecarDir(const AppConfig& config) { return CombinePath(config.cache_dir, "loudness"); }

// One file per content hash, named by the hash plus kSidecarSuffix.
std::string SidecarPath(const std::string& dir, const std::string& sha256) {
    return CombinePath(dir, sha256 + kSidecarSuffix);
}

std::optional<LoudnessSidecar> ReadSidecar(const std::string& dir, const std::string& sha256) {
    const std::string path = SidecarPath(dir, sha256);
    // Stats the name itself rather than a link target. The size is checked before reading, and
    // ReadFile is capped at the same limit.
    const auto info = platform::LinkStat(path);
    if (!info || !info->isRegular || info->size > kMaxSidecarBytes) return std::nullopt;
    const auto text = platform::ReadFile(path, kMaxSidecarBytes);
    if (!text) return std::nullopt;
    return ParseSidecar(*text, sha256);
}

bool WriteSidecar(const std::string& dir, const LoudnessSidecar& sidecar) {
    // If the folder tree cannot be made, returns false without writing anything.
    if (!EnsureDirectoryTree(dir)) return false;
    const std::string path = SidecarPath(dir, sidecar.sha256);
    // Something that is no file at the name (a folder someone made) goes first.
    if (const auto info = platform::LinkStat(path); info && info->isDirectory) (void)platform::RemoveEmptyDirectory(path);
    // Not flushed: a sidecar lost to a power cut is measured again.
    return platform::WriteFileAtomic(path, SidecarText(sidecar), false);
}

}  // namespace orv
