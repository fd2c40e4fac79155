#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orv {

inline constexpr const char* kLogFileName = "Orvantis.log";

// The process-wide log, "Orvantis.log" in the log directory, shared by every process of the
// player. Each line reaches the file with one append, so lines of threads and processes never
// interleave. Lines before Init, or whose file cannot be opened, are dropped.
//
// Threads: every method may be called from any thread at any time, also while another thread
// runs Init or Reset; the audio callback never logs.
class Logger {
public:
    static constexpr uint64_t kRotateAboveBytes = 2097152;
    static constexpr int64_t kRetentionMs = 7LL * 24 * 3600 * 1000;
    static constexpr uint64_t kHousekeepingPeriodMs = 60000;

    // Creates the folder, sets the paths and runs housekeeping at once.
    static void Init(const std::string& dir);
    static void Info(std::string_view text);
    static void Error(std::string_view text);
    static void Write(std::string_view level, std::string_view text);

    // Every later line has `secret` replaced by "***" where it stands as a token of its own, not
    // inside a longer run of letters or digits (empty texts are ignored).
    static void AddSecret(std::string_view secret);
    // `text` as a log line would carry it, every secret replaced by "***".
    static std::string MaskSecrets(std::string_view text);

    static std::string LogDir();
    static std::string LogPath();

    // Retention and rotation; unforced runs happen at most once a minute.
    static void RunHousekeeping(bool force);
    // Back to the state before Init (tests).
    static void Reset();
};

}  // namespace orv
