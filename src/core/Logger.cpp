#include "core/Logger.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include "core/Paths.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"

namespace orv {

namespace {

struct LoggerState {
    std::mutex mutex;
    std::string logDir;
    std::string logPath;
    uint64_t lastHousekeepingTick = 0;  // 0 = never
    bool writeFailing = false;  // said on stderr (a service's journal) once per spell
    std::vector<std::string> secrets;
};

LoggerState& State() {
    // Never destroyed: a thread still logging while the process exits finds it.
    static LoggerState* const state = new LoggerState;
    return *state;
}

bool IsWordByte(char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b >= 0x80;
}

bool IsHexByte(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Whether the `n` bytes at `at` stand as a token of their own: not run together with letters
// or digits on a side where they begin or end with one. A percent escape ("%3D") before them
// separates as the character it encodes would.
bool StandsAlone(std::string_view text, size_t at, size_t n) {
    if (IsWordByte(text[at]) && at > 0 && IsWordByte(text[at - 1]) &&
        !(at >= 3 && text[at - 3] == '%' && IsHexByte(text[at - 2]) && IsHexByte(text[at - 1]))) {
        return false;
    }
    const size_t end = at + n;
    return !(IsWordByte(text[end - 1]) && end < text.size() && IsWordByte(text[end]));
}

// Replaces each whole-token occurrence of `secret` with "***".
std::string MaskSecret(std::string_view text, std::string_view secret) {
    std::string out;
    size_t copied = 0;
    for (size_t at = text.find(secret); at != std::string_view::npos;) {
        if (!StandsAlone(text, at, secret.size())) {
            at = text.find(secret, at + 1);
            continue;
        }
        out.append(text.substr(copied, at - copied)).append("***");
        copied = at + secret.size();
        at = text.find(secret, copied);
    }
    out.append(text.substr(copied));
    return out;
}

std::string MaskLocked(const LoggerState& s, std::string_view text) {
    std::string masked(text);
    for (const auto& secret : s.secrets) masked = MaskSecret(masked, secret);
    return masked;
}

bool MatchesLogPattern(const std::string& name) {
    // "Orvantis*.log"
    return name.size() >= 12 && name.compare(0, 8, "Orvantis") == 0 &&
           name.compare(name.size() - 4, 4, ".log") == 0;
}

void DeleteExpiredLogs(const std::string& dir, int64_t nowUtcMs) {
    const auto entries = platform::ListDirectory(dir);
    if (!entries) return;
    for (const auto& e : *entries) {
        if (e.info.isDirectory || !MatchesLogPattern(e.name)) continue;
        if (nowUtcMs - e.info.lastWriteUtcMs > Logger::kRetentionMs) platform::RemoveFile(CombinePath(dir, e.name));
    }
}

// Renames `path` to "Orvantis_<local time><tag>[_N].log" in `dir`; the new path, or empty.
std::string RenameStamped(const std::string& dir, const std::string& path, const char* tag) {
    const platform::DateTime t = platform::CurrentClock().LocalNow();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04u%02u%02u_%02u%02u%02u", unsigned(t.year), unsigned(t.month),
                  unsigned(t.day), unsigned(t.hour), unsigned(t.minute), unsigned(t.second));
    // Another process may have rotated within the same second: never overwrite its file.
    for (int n = 1; n <= 100; ++n) {
        const std::string suffix = n == 1 ? "" : "_" + std::to_string(n);
        const std::string target = CombinePath(dir, std::string("Orvantis_") + stamp + tag + suffix + ".log");
        if (platform::RenameNoReplace(path, target)) return target;
        if (!platform::LinkStat(target)) return {};  // failed for another reason, or the log is gone
    }
    return {};
}

void RotateIfLarge(const std::string& dir, const std::string& path) {
    const auto info = platform::Stat(path);
    if (!info || info->size <= Logger::kRotateAboveBytes) return;
    RenameStamped(dir, path, "");
}

std::string LinePrefix(std::string_view level) {
    const platform::DateTime t = platform::CurrentClock().LocalNow();
    char prefix[64];
    const int n = std::snprintf(prefix, sizeof prefix, "%04u-%02u-%02u %02u:%02u:%02u [%.*s] ", unsigned(t.year),
                                unsigned(t.month), unsigned(t.day), unsigned(t.hour), unsigned(t.minute),
                                unsigned(t.second), static_cast<int>(level.size()), level.data());
    return std::string(prefix, static_cast<size_t>(n) < sizeof prefix ? static_cast<size_t>(n) : sizeof prefix - 1);
}

// A link, named pipe or folder at the log's path would swallow every line, or send them
// elsewhere, or block the writer: it is renamed aside (never followed or opened) so that a new
// log begins, which says so first. True when something was moved.
bool MoveAsideIfNotRegular(const LoggerState& s) {
    const auto info = platform::LinkStat(s.logPath);
    if (!info || info->isRegular) return false;
    const std::string aside = RenameStamped(s.logDir, s.logPath, "_moved");
    if (aside.empty()) return false;
    platform::AppendToFile(s.logPath,
                           LinePrefix("ERROR") + "Log path was not a regular file; moved it aside to " + aside + "\r\n");
    return true;
}

void HousekeepingLocked(LoggerState& s, bool force) {
    const uint64_t now = platform::CurrentClock().TickMs();
    if (!force && s.lastHousekeepingTick != 0 && now - s.lastHousekeepingTick < Logger::kHousekeepingPeriodMs) {
        return;
    }
    s.lastHousekeepingTick = now;
    if (!s.logDir.empty()) DeleteExpiredLogs(s.logDir, platform::CurrentClock().UtcNowMs());
    if (!s.logPath.empty()) {
        MoveAsideIfNotRegular(s);
        RotateIfLarge(s.logDir, s.logPath);
    }
}

}  // namespace

void Logger::Init(const std::string& dir) {
    EnsureDirectoryTree(dir);
    LoggerState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.logDir = dir;
    s.logPath = CombinePath(dir, kLogFileName);
    s.writeFailing = false;
    HousekeepingLocked(s, true);
}

void Logger::Info(std::string_view text) { Write("INFO", text); }
void Logger::Error(std::string_view text) { Write("ERROR", text); }

void Logger::Write(std::string_view level, std::string_view text) {
    LoggerState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.logPath.empty()) return;
    HousekeepingLocked(s, false);

    std::string line = LinePrefix(level);
    line.reserve(line.size() + text.size() + 2);
    const size_t messageStart = line.size();
    line.append(text);
    if (!s.secrets.empty()) line.replace(messageStart, std::string::npos, MaskLocked(s, text));
    // Text from outside (playlist ids, file names, server replies) must not start lines of its own.
    for (size_t i = messageStart; i < line.size(); ++i) {
        if (line[i] == '\r' || line[i] == '\n') line[i] = ' ';
    }
    line.append("\r\n");
    const bool written = platform::AppendToFile(s.logPath, line) ||
                         (MoveAsideIfNotRegular(s) && platform::AppendToFile(s.logPath, line));
    // A log folder a user swapped for a link is refused, as is one that cannot be written.
    if (!written && !s.writeFailing) {
        std::fprintf(stderr, "orvantis: cannot write the log %s; its lines are lost until it can be written\n",
                     s.logPath.c_str());
    }
    s.writeFailing = !written;
}

void Logger::AddSecret(std::string_view secret) {
    if (secret.empty()) return;
    LoggerState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (const auto& known : s.secrets) {
        if (known == secret) return;
    }
    s.secrets.emplace_back(secret);
}

std::string Logger::MaskSecrets(std::string_view text) {
    LoggerState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return MaskLocked(s, text);
}

std::string Logger::LogDir() {
    std::lock_guard<std::mutex> lock(State().mutex);
    return State().logDir;
}

std::string Logger::LogPath() {
    std::lock_guard<std::mutex> lock(State().mutex);
    return State().logPath;
}

void Logger::RunHousekeeping(bool force) {
    std::lock_guard<std::mutex> lock(State().mutex);
    HousekeepingLocked(State(), force);
}

void Logger::Reset() {
    LoggerState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.logDir.clear();
    s.logPath.clear();
    s.lastHousekeepingTick = 0;
    s.writeFailing = false;
    s.secrets.clear();
}

}  // namespace orv
