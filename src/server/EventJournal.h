#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/RegularFile.h"

// The playback event journal: one JSON object per line, appended at the end, sent
// from the front in batches, the sent lines cut off the front. It lives in the shared,
// group-writable log folder, so every open refuses links, pipes and anything but a regular file.
namespace orv {

inline constexpr const char* kEventJournalFileName = "playback_events_pending.ndjson";
// Beside the journal: lines that are not JSON objects, moved out so that they never reach the
// server (one damaged line would make it refuse every batch it is in).
inline constexpr const char* kRejectedEventsFileName = "playback_events_rejected.ndjson";
inline constexpr size_t kEventBatchLines = 100;
// An event is well under 4 KiB; a longer line is damage and is set aside (its first bytes only).
inline constexpr size_t kMaxEventLineBytes = 64 * 1024;

struct EventBatch {
    std::vector<std::string> lines;     // JSON objects as written, without CR and LF, in file order
    std::vector<std::string> rejected;  // lines read that are not JSON objects
    uint64_t consumedBytes = 0;         // through the LF of the last line read, blank lines included
    platform::FileId file;              // the journal file the batch was read from

    bool empty() const { return lines.empty() && rejected.empty(); }
};

enum class JournalRecovery {
    Clean,      // no journal, or it ends with a whole line
    Completed,  // the torn last line was a whole JSON object and got its LF
    SetAside,   // the torn last line was moved to the side file
    Failed,     // the journal could not be opened or repaired
};

// Every operation runs on the caller's thread (the scheduler's); several processes may work on
// the same journal: appends and cuts take the file's lock, and a cut checks that the journal is
// still the file its batch was read from.
class EventJournal {
public:
    explicit EventJournal(std::string path);
    // The journal in the log folder.
    static std::string PathFor(const std::string& logDir);

    const std::string& path() const { return path_; }
    const std::string& rejectedPath() const { return rejectedPath_; }

    // After a crash while appending: a last line without its LF gets the LF when it is a whole
    // JSON object, and is moved to the side file otherwise. Runs by itself before the first
    // Append or ReadBatch of this object.
    JournalRecovery Recover();

    // Appends one event (a JSON object on one line) and its LF with one write, flushed to disk
    // before it returns true. A failed append leaves nothing of the line behind.
    bool Append(std::string_view jsonObjectLine);

    // The front of the journal: up to `maxLines` lines, kept or rejected, blank lines skipped
    // (but consumed). A last line without its LF is left for later (another process may be
    // appending it). nullopt when there is no journal or it cannot be read.
    std::optional<EventBatch> ReadBatch(size_t maxLines = kEventBatchLines);

    // Appends the lines to the side file (flushed to disk); false when that failed.
    bool SetAside(const std::vector<std::string>& lines);

    // Cuts the batch's consumed bytes off the front (the file is deleted when nothing is left),
    // durably. False when the journal stays as it was (it is no longer the file the batch was
    // read from, or a step failed): the batch is then read and sent again.
    bool DropFront(const EventBatch& batch);

private:
    void RecoverOnce();

    std::string path_;
    std::string rejectedPath_;
    bool recovered_ = false;
};

}  // namespace orv
