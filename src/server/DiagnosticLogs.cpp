/*
 * Reads at most kDiagnosticLogTailBytes from the end of the log and splits them into at most
 * kDiagnosticLogMaxLines lines. Each line becomes a JSON event with its secrets masked, and the
 * batch is posted to the log URL. UploadDiagnosticLogs calls ReadLogTail, DiagnosticLogLines,
 * DiagnosticLogBody and PostJson in that order. The cut flag from the read tells the splitter to
 * drop the partial first line.
 */
#include "server/DiagnosticLogs.h"

#include <deque>

#include "core/Logger.h"
#include "core/Paths.h"
#include "net/HttpTransport.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/RegularFile.h"
#include "server/JsonObjectText.h"
#include "server/PlaybackEvents.h"

namespace orv {
namespace {

// The last kDiagnosticLogTailBytes of the file; "" when it cannot be read. Only a regular file
// is opened, so a pipe planted at the log's path cannot hold the scheduler.
std::string ReadLogTail(const std::string& path, bool& cut) {
    // Reset first, so every early return reports an uncut tail.
    cut = false;
    auto file = platform::RegularFile::Open(path, platform::RegularFile::Mode::Read, false);
    const auto size = file ? file->Size() : std::nullopt;
    if (!size) return {};
    // Example: a 200000-byte file gives from = 3392 and a 196608-byte tail.
    const uint64_t from = *size > kDiagnosticLogTailBytes ? *size - kDiagnosticLogTailBytes : 0;
    cut = from > 0;
    std::string tail(size_t(*size - from), '\0');
    size_t have = 0;
    while (have < tail.size()) {
        const auto n = file->ReadAt(from + have, tail.data() + have, tail.size() - have);
        // A failed or empty read stops the loop, and the bytes read so far are kept, so a file
        // that shrinks midway gives a shorter tail.
        if (!n || *n == 0) break;
        have += *n;
    }
    tail.resize(have);
    return tail;
}

}  // namespace

std::vector<std::string> DiagnosticLogLines(std::string_view tail, bool cut) {
    if (cut) {
        // Drops the partial line the cut began in; when there is no line feed at all, the piece is
        // kept whole.
        const size_t firstBreak = tail.find('\n');
        if (firstBreak != std::string_view::npos) tail.remove_prefix(firstBreak + 1);
    }
    std::deque<std::string> kept;
    while (!tail.empty()) {
        const size_t end = tail.find('\n');
        std::string_view line = tail.substr(0, end);
        tail.remove_prefix(end == std::string_view::npos ? tail.size() : end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
        if (line.empty()) continue;
        kept.emplace_back(line);
        // A sliding window: once 301 lines are held the oldest leaves, so the last 300 remain in
        // file order.
        if (kept.size() > kDiagnosticLogMaxLines) kept.pop_front();
    }
    return {std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end())};
}

// Every entry gets the same ts, the upload time. A line containing "[ERROR]" is sent with level
// error, any other with level info.
std::string DiagnosticLogBody(std::string_view pointId, std::string_view sessionId,
                              const std::vector<std::string>& lines, uint64_t ts) {
    std::vector<std::string> entries;
    entries.reserve(lines.size());
    for (const auto& line : lines) {
        entries.push_back(JsonObjectText()
                              .Number("ts", ts)
                              .Text("level", line.find("[ERROR]") != std::string::npos ? "error" : "info")
                              .Text("event", "diagnostic_log")
                              .Text("message", Logger::MaskSecrets(line))
                              .Finish());
    }
    return EventBatchBody(pointId, sessionId, entries);
}

void UploadDiagnosticLogs(const AppConfig& config, const std::function<bool()>& stopRequested) {
    const std::string url = LogUrlFromConfig(config);
    if (url.empty() || config.station_id.empty()) return;
    // Written before the file is read, so that the upload shows it too.
    Logger::Info("Diagnostic log upload requested by server");
    bool cut = false;
    const std::string tail = ReadLogTail(CombinePath(config.log_dir, kLogFileName), cut);
    const std::vector<std::string> lines = DiagnosticLogLines(tail, cut);
    // A missing or unreadable file also ends here, because ReadLogTail returns "" for it.
    if (lines.empty()) {
        Logger::Error("Diagnostic log upload skipped: log file is empty");
        return;
    }
    const std::string body =
        DiagnosticLogBody(config.station_id, config.player_session_id, lines, platform::CurrentClock().TickMs());
    if (PostJson(url, body, stopRequested).ok()) {
        Logger::Info("Diagnostic logs uploaded");
    } else {
        Logger::Error("Diagnostic log upload failed");
    }
}

}  // namespace orv
