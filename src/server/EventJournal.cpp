#include "server/EventJournal.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/Paths.h"
#include "platform/FileSystem.h"
#include "platform/RegularFile.h"

namespace orv {

using platform::RegularFile;

namespace {

constexpr size_t kReadChunkBytes = 64 * 1024;

// Offset just past the last LF before `end`, 0 when there is none.
std::optional<uint64_t> StartOfLastLine(const RegularFile& file, uint64_t end) {
    char buf[kReadChunkBytes];
    while (end > 0) {
        const uint64_t from = end > sizeof buf ? end - sizeof buf : 0;
        const auto n = file.ReadAt(from, buf, static_cast<size_t>(end - from));
        if (!n || *n != end - from) return std::nullopt;
        const std::string_view chunk(buf, *n);
        const size_t lf = chunk.rfind('\n');
        if (lf != std::string_view::npos) return from + lf + 1;
        end = from;
    }
    return 0;
}

// Is `line` one JSON object (white space around it allowed)?
bool IsJsonObject(std::string_view line) {
    const size_t first = line.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && line[first] == '{' && nlohmann::json::accept(line.begin(), line.end());
}

// Sorts one whole line (LF removed; `fullBytes` its length in the file, `line` at most its
// first kMaxEventLineBytes + 1 bytes) into the batch.
void TakeLine(EventBatch& batch, std::string& line, uint64_t fullBytes) {
    if (fullBytes > kMaxEventLineBytes) {
        line.resize(kMaxEventLineBytes);
        batch.rejected.push_back(std::move(line));
        return;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) return;
    (IsJsonObject(line) ? batch.lines : batch.rejected).push_back(std::move(line));
}

}  // namespace

EventJournal::EventJournal(std::string path)
    : path_(std::move(path)), rejectedPath_(CombinePath(GetExeDirectory(path_), kRejectedEventsFileName)) {}

std::string EventJournal::PathFor(const std::string& logDir) { return CombinePath(logDir, kEventJournalFileName); }

void EventJournal::RecoverOnce() {
    if (!recovered_) Recover();
}

JournalRecovery EventJournal::Recover() {
    recovered_ = true;
    // Locked: an append another process has under way is finished before the tail is judged.
    auto file = RegularFile::Open(path_, RegularFile::Mode::Write, true);
    if (!file) return platform::Stat(path_) ? JournalRecovery::Failed : JournalRecovery::Clean;
    const auto size = file->Size();
    if (!size) return JournalRecovery::Failed;
    if (*size == 0) return JournalRecovery::Clean;
    char last = 0;
    if (file->ReadAt(*size - 1, &last, 1) != size_t{1}) return JournalRecovery::Failed;
    if (last == '\n') return JournalRecovery::Clean;

    const auto start = StartOfLastLine(*file, *size);
    if (!start) return JournalRecovery::Failed;
    std::string tail(static_cast<size_t>(std::min<uint64_t>(*size - *start, kMaxEventLineBytes)), '\0');
    if (file->ReadAt(*start, tail.data(), tail.size()) != tail.size()) return JournalRecovery::Failed;
    if (*size - *start <= kMaxEventLineBytes && IsJsonObject(tail)) {
        return file->Append("\n") && file->Sync() ? JournalRecovery::Completed : JournalRecovery::Failed;
    }
    // Never acknowledged (the append did not finish): kept aside for inspection, whether or
    // not the side file takes it, so that the journal goes on.
    SetAside({tail});
    return file->Truncate(*start) && file->Sync() ? JournalRecovery::SetAside : JournalRecovery::Failed;
}

bool EventJournal::Append(std::string_view jsonObjectLine) {
    RecoverOnce();
    std::string line;
    line.reserve(jsonObjectLine.size() + 1);
    line.append(jsonObjectLine).push_back('\n');
    return platform::AppendDurably(path_, line, true);
}

std::optional<EventBatch> EventJournal::ReadBatch(size_t maxLines) {
    RecoverOnce();
    const auto file = RegularFile::Open(path_, RegularFile::Mode::Read, false);
    if (!file) return std::nullopt;
    EventBatch batch;
    batch.file = file->id();
    std::string line;        // the line being read, cut at kMaxEventLineBytes + 1 bytes
    uint64_t lineBytes = 0;  // its whole length so far
    std::string buf(kReadChunkBytes, '\0');
    for (uint64_t offset = 0; batch.lines.size() + batch.rejected.size() < maxLines;) {
        const auto n = file->ReadAt(offset, buf.data(), buf.size());
        if (!n) return std::nullopt;
        if (*n == 0) break;  // the rest, if any, is a line still without its LF
        const std::string_view chunk(buf.data(), *n);
        for (size_t pos = 0; pos < chunk.size() && batch.lines.size() + batch.rejected.size() < maxLines;) {
            const size_t lf = chunk.find('\n', pos);
            const size_t end = lf == std::string_view::npos ? chunk.size() : lf;
            line.append(chunk.substr(pos, std::min(end - pos, kMaxEventLineBytes + 1 - line.size())));
            lineBytes += end - pos;
            if (lf == std::string_view::npos) break;
            pos = lf + 1;
            batch.consumedBytes += lineBytes + 1;
            TakeLine(batch, line, lineBytes);
            line.clear();
            lineBytes = 0;
        }
        offset += *n;
    }
    return batch;
}

bool EventJournal::SetAside(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text.append(line).push_back('\n');
    return text.empty() || platform::AppendDurably(rejectedPath_, text, true);
}

bool EventJournal::DropFront(const EventBatch& batch) {
    return batch.consumedBytes == 0 || platform::DropFilePrefix(path_, batch.consumedBytes, batch.file);
}

}  // namespace orv
