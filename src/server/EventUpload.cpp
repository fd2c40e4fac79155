/*
 * Links the event journal to the server. QueueEvent appends, while SendEventBatch reads a batch,
 * posts it, sets damaged lines aside and cuts what it read. FlushEventJournal binds SendEventBatch
 * to PostJson and the configured URL, and EventFlushLogLine turns the resulting report into a log
 * line.
 */
#include "server/EventUpload.h"

#include "net/HttpTransport.h"
#include "server/PlaybackEvents.h"

namespace orv {

bool QueueEvent(EventJournal& journal, const AppConfig& config, std::string_view eventJson) {
    // Without a point the event is not written, yet the call reports success.
    return config.station_id.empty() || journal.Append(eventJson);
}

EventFlushReport SendEventBatch(EventJournal& journal, std::string_view pointId, std::string_view sessionId,
                                const EventBatchPoster& post, size_t maxLines) {
    EventFlushReport report;
    // Each pass cuts what it read, so the journal shrinks until a batch holds events.
    for (;;) {
        const auto batch = journal.ReadBatch(maxLines);
        if (!batch || batch->empty()) return report;
        // A batch of rejected lines only skips the post. A failed post returns before anything is
        // set aside or cut, so the whole batch is read again next time.
        if (!batch->lines.empty() && !post(EventBatchBody(pointId, sessionId, batch->lines))) {
            report.status = EventFlushStatus::PostFailed;
            return report;
        }
        if (!batch->rejected.empty()) {
            // Accumulated across passes, so one failed write keeps the flag true.
            report.setAsideFailed = !journal.SetAside(batch->rejected) || report.setAsideFailed;
            report.setAside += batch->rejected.size();
        }
        // When the cut fails, the rejected lines are already in the side file and will be appended
        // there again on the next read.
        if (!journal.DropFront(*batch)) {
            report.status = EventFlushStatus::CutFailed;
            report.sent = batch->lines.size();
            return report;
        }
        // A pass with only rejected lines loops on to read the next batch after its cut.
        if (!batch->lines.empty()) {
            report.status = EventFlushStatus::Sent;
            report.sent = batch->lines.size();
            return report;
        }
    }
}

EventFlushReport FlushEventJournal(EventJournal& journal, const AppConfig& config) {
    const std::string url = LogUrlFromConfig(config);
    if (url.empty() || config.station_id.empty()) return EventFlushReport{EventFlushStatus::NotConfigured};
    return SendEventBatch(journal, config.station_id, config.player_session_id, [&url](const std::string& body) {
        return PostJson(url, body).ok();
    });
}

std::string EventFlushLogLine(const EventFlushReport& report, const EventJournal& journal) {
    std::string line;
    // Example: 2 damaged lines with a failed side write give "Playback journal: 2 damaged line(s)
    // dropped (could not write <side path>)".
    if (report.setAside > 0) {
        line = "Playback journal: " + std::to_string(report.setAside) + " damaged line(s) " +
               (report.setAsideFailed ? "dropped (could not write " : "set aside (in ") + journal.rejectedPath() + ")";
    }
    if (report.status == EventFlushStatus::CutFailed) {
        if (!line.empty()) line += "; ";
        line += "Playback events sent but not cut from " + journal.path() + "; they will be sent again";
    }
    return line;
}

}  // namespace orv
