#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/AppConfig.h"

// Sending the tail of the live log to the server when support asks for it.
namespace orv {

inline constexpr uint64_t kDiagnosticLogTailBytes = 196608;
inline constexpr size_t kDiagnosticLogMaxLines = 300;

// The lines to send from the log's last bytes: when `tail` was cut from a longer file
// (`cut`), the piece before its first line feed is dropped; line ends are stripped, empty lines
// skipped, and only the last kDiagnosticLogMaxLines kept, oldest first.
std::vector<std::string> DiagnosticLogLines(std::string_view tail, bool cut);

// The upload envelope {pointId, sessionId, version, platform, logs:[{ts, level, event, message}]}.
std::string DiagnosticLogBody(std::string_view pointId, std::string_view sessionId,
                              const std::vector<std::string>& lines, uint64_t ts);

// Reads the live log's tail and posts it to the log URL; the outcome goes to the log only.
// Nothing happens without a log URL or a point. `stopRequested` ends the post at once, so that a
// server that answers slowly cannot hold a stopping service.
void UploadDiagnosticLogs(const AppConfig& config, const std::function<bool()>& stopRequested = {});

}  // namespace orv
