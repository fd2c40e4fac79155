#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/AppConfig.h"

// Loudness of whole files (BS.1770 integrated loudness with its gating, sample and true peak,
// through libebur128) and the gain an item plays at because of it. Nothing here rewrites media.
namespace orv {

inline constexpr double kNoPeakDbfs = -200.0;  // what digital silence's peak reads as
inline constexpr double kLoudnessMaxGainDb = 12.0;
inline constexpr double kLoudnessPeakCeilingDbfs = -1.0;
inline constexpr double kMaxPlausiblePeakDbfs = 6.0;

struct LoudnessMeasurement {
    // Integrated loudness; none for silence or a file shorter than one gating block (400 ms).
    std::optional<double> integratedLufs;
    double samplePeakDbfs = kNoPeakDbfs;
    // With 4x oversampling; none until a pass that could afford it.
    std::optional<double> truePeakDbfs;
    std::string analyser;  // LoudnessAnalyserName() of the run that measured it
    // Samples no real master has (not finite, or a peak over kMaxPlausiblePeakDbfs, a float file
    // with a broken sample): its figures say nothing, so it plays at the fallback gain; kept in
    // its sidecar like any measurement so that it is not decoded again at every start.
    bool unmeasurable = false;

    bool operator==(const LoudnessMeasurement&) const = default;
};

// "libebur128 1.2.6" for the library this program runs with.
std::string LoudnessAnalyserName();

struct LoudnessAnalysis {
    enum class Status { Ok, OpenFailed, ReadFailed, Cancelled, AnalyserFailed };
    Status status = Status::AnalyserFailed;
    int code = 0;  // the decoder's result code for OpenFailed and ReadFailed
    LoudnessMeasurement measurement;
};

// Decodes the whole file as the player does (48 kHz stereo float) and measures it; with
// `truePeak` also the true peak. `cancel`, when given, is looked at every 100 ms of audio.
LoudnessAnalysis AnalyseLoudness(const std::string& path, bool truePeak, const std::atomic<bool>* cancel = nullptr);

// The gain an item plays at, and why, in words for the log and the inspect tool.
struct LoudnessGain {
    double gainDb = 0.0;
    std::optional<double> loudnessLufs;  // what it was measured at, when known
    std::string why;
};

// The item's target (the configured target plus its category's offset) minus its measured
// loudness, within ±12 dB and so that its peak (the true peak when known) stays at or under
// -1 dBFS, but never below -12 dB: a peak that would need more is a spike the output clamp
// takes, and levelling by it would silence the whole item. Unmeasured (`measurement` null),
// unmeasurable or without a loudness: the fallback gain, under the same peak ceiling when the
// peak is known. Normalisation off: 0 dB.
LoudnessGain ChooseLoudnessGain(const LoudnessSettings& settings, std::string_view category,
                                const LoudnessMeasurement* measurement);

// "+3.5", "-10.0": one decimal with its sign.
std::string SignedDb(double db);
float DbToAmplitude(double db);

// A measurement kept beside the cache, named by the SHA-256 of the file's content, with where
// that content was seen (so that a later look needs only the file's size and identity).
struct LoudnessSidecar {
    struct Seen {
        std::string path;
        uint64_t size = 0;
        uint64_t fileId = 0;  // the inode: a start touches the file's time, never this
        int64_t lastWriteUtcMs = 0;
        bool operator==(const Seen&) const = default;
    };
    std::string sha256;
    LoudnessMeasurement measurement;
    std::vector<Seen> seen;
};

inline constexpr uint64_t kMaxSidecarBytes = 65536;
inline constexpr const char* kSidecarSuffix = ".loudness";

std::string SidecarText(const LoudnessSidecar& sidecar);
// Nothing for text that is not a sidecar of `sha256` by this program's analyser (another
// analyser's figures are measured again).
std::optional<LoudnessSidecar> ParseSidecar(std::string_view text, std::string_view sha256);

}  // namespace orv

namespace orv {

// The folder of the sidecars: `loudness` in the cache folder.
std::string LoudnessSidecarDir(const AppConfig& config);
std::string SidecarPath(const std::string& dir, const std::string& sha256);
// The sidecar of `sha256` in `dir`; nothing when there is none or it is not one (a link, a
// folder, anything larger than kMaxSidecarBytes, garbage, another analyser's).
std::optional<LoudnessSidecar> ReadSidecar(const std::string& dir, const std::string& sha256);
// Replaces whatever is at its name (a link itself, never its target).
bool WriteSidecar(const std::string& dir, const LoudnessSidecar& sidecar);

}  // namespace orv
