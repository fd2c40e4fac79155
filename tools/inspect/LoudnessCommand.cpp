/*
 * For each named file, gets its loudness measurement from the stored sidecar keyed by the file's
 * SHA-256, or by decoding the file now. It then asks ChooseLoudnessGain what gain the configured
 * normalization would give, and prints one JSON object per file in an array. A file that cannot be
 * stat'ed, read or decoded is reported on standard error, sets exit code 1 and is left out of the
 * array, while the other files go on.
 */
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "InspectCommands.h"
#include "audio/Loudness.h"
#include "core/AppConfig.h"
#include "core/Paths.h"
#include "platform/FileSystem.h"
#include "platform/Sha256.h"

namespace orv::inspect {

namespace {

constexpr const char* kLoudnessUsage =
    "usage: orvantis-inspect loudness FILE... [--category music|ad|content] [--measure]\n";

nlohmann::ordered_json Decibels(std::optional<double> value) {
    // Absent, NaN or infinite values print as null; other values are rounded to two decimals, e.g.
    // -14.236 becomes -14.24.
    if (!value || !std::isfinite(*value)) return nullptr;
    return std::round(*value * 100.0) / 100.0;
}

// The category the player gives a file of a cache folder: its folder's name.
std::string CategoryOfPath(const std::string& path) {
    // E.g. "cache/ad/x.mp3" gives folder "ad". "x.mp3" and "/x.mp3" have no folder before the name
    // and give "music", as does any folder other than ad or content.
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "music";
    const size_t before = path.find_last_of('/', slash - 1);
    const std::string folder = path.substr(before == std::string::npos ? 0 : before + 1,
                                           slash - (before == std::string::npos ? 0 : before + 1));
    return folder == "ad" || folder == "content" ? folder : "music";
}

}  // namespace

int RunLoudnessCommand(int argc, char** argv) {
    std::vector<std::string> files;
    std::string category;
    bool measure = false;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--measure") == 0) {
            measure = true;
        } else if (std::strcmp(argv[i], "--category") == 0 && i + 1 < argc) {
            category = argv[++i];
            if (category != "music" && category != "ad" && category != "content") {
                std::fprintf(stderr, "orvantis-inspect loudness: unknown category '%s'\n%s", category.c_str(), kLoudnessUsage);
                return 1;
            }
        } else if (argv[i][0] == '-' && argv[i][1] == '-') {
            std::fprintf(stderr, "orvantis-inspect loudness: unknown option '%s'\n%s", argv[i], kLoudnessUsage);
            return 1;
        } else {
            files.emplace_back(argv[i]);
        }
    }
    if (files.empty()) {
        std::fputs(kLoudnessUsage, stderr);
        return 1;
    }
    // Looking changes nothing: a file without a sidecar is measured here, not stored.
    ConfigEnvironment env = ConfigEnvironment::System();
    env.createFolders = false;
    const AppConfig config = AppConfig::Load(env);
    const std::string sidecarDir = LoudnessSidecarDir(config);
    int exitCode = 0;
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const std::string& file : files) {
        const auto info = platform::Stat(file);
        if (!info || !info->isRegular) {
            std::fprintf(stderr, "orvantis-inspect loudness: not a file: %s\n", file.c_str());
            exitCode = 1;
            continue;
        }
        const auto digest = platform::Sha256OfFile(file);
        if (!digest) {
            std::fprintf(stderr, "orvantis-inspect loudness: cannot read %s\n", file.c_str());
            exitCode = 1;
            continue;
        }
        const std::string hash = platform::Sha256Hex(*digest);
        // --measure skips the sidecar, so the file is always decoded in this run.
        std::optional<LoudnessSidecar> stored = measure ? std::nullopt : ReadSidecar(sidecarDir, hash);
        LoudnessMeasurement m;
        if (stored) {
            m = stored->measurement;
        } else {
            const LoudnessAnalysis analysis = AnalyseLoudness(file, true);
            if (analysis.status != LoudnessAnalysis::Status::Ok) {
                std::fprintf(stderr, "orvantis-inspect loudness: %s could not be decoded (result %d)\n", file.c_str(),
                             analysis.code);
                exitCode = 1;
                continue;
            }
            m = analysis.measurement;
        }
        // A given --category overrides the folder-derived category for every file.
        const std::string itsCategory = category.empty() ? CategoryOfPath(file) : category;
        const LoudnessGain gain = ChooseLoudnessGain(config.loudness, itsCategory, &m);
        nlohmann::ordered_json j;
        j["file"] = file;
        j["sha256"] = hash;
        // Tells a value read from a sidecar, named by its path, from one decoded in this run.
        j["measurement"] = stored ? "stored " + SidecarPath(sidecarDir, hash) : std::string("measured now");
        j["analyser"] = m.analyser;
        j["integratedLufs"] = Decibels(m.integratedLufs);
        // A sample peak at or below kNoPeakDbfs prints as null.
        j["samplePeakDbfs"] = Decibels(m.samplePeakDbfs > kNoPeakDbfs ? std::optional<double>(m.samplePeakDbfs) : std::nullopt);
        j["truePeakDbfs"] = Decibels(m.truePeakDbfs);
        j["category"] = itsCategory;
        j["normalization"] = config.loudness.enabled;
        // Gain is rounded to one decimal, e.g. -3.46 becomes -3.5.
        j["gainDb"] = std::round(gain.gainDb * 10.0) / 10.0;
        j["why"] = gain.why;
        out.push_back(std::move(j));
    }
    std::printf("%s\n", out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    return exitCode;
}

}  // namespace orv::inspect
