#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/AppConfig.h"
#include "server/EventJournal.h"

// Queueing events for the point and sending the journal's front to the server.
namespace orv {

// Appends the event to the journal when the point is known (`station_id` not empty); true
// when it was recorded or there is no point, false when the append failed.
bool QueueEvent(EventJournal& journal, const AppConfig& config, std::string_view eventJson);

enum class EventFlushStatus {
    NotConfigured,  // no upload URL or no point: the journal was not touched
    NothingToSend,  // no journal, or no event in it
    Sent,           // one batch went and was cut off the journal
    PostFailed,     // the server did not take it: the journal stays for the next flush
    CutFailed,      // the server took it, but the journal could not be cut: it goes again
};

struct EventFlushReport {
    EventFlushStatus status = EventFlushStatus::NothingToSend;
    size_t sent = 0;              // events in the batch the server took
    size_t setAside = 0;          // damaged lines moved out of the journal to the side file
    bool setAsideFailed = false;  // the side file refused them (they left the journal all the same)
};

// Sends one batch of up to `maxLines` lines through `post` (true when the server took the body)
// and cuts it off the journal; a batch of damaged lines only is set aside without a post, and
// the next one read.
using EventBatchPoster = std::function<bool(const std::string& body)>;
EventFlushReport SendEventBatch(EventJournal& journal, std::string_view pointId, std::string_view sessionId,
                                const EventBatchPoster& post, size_t maxLines = kEventBatchLines);

// FlushPlaybackEvents: SendEventBatch with PostJson to LogUrlFromConfig(config), when there is
// such a URL and a point.
EventFlushReport FlushEventJournal(EventJournal& journal, const AppConfig& config);

// The log line a flush deserves ("" when none: an unreachable server is reported by the heartbeat).
std::string EventFlushLogLine(const EventFlushReport& report, const EventJournal& journal);

}  // namespace orv
