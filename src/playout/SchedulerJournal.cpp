/*
 * Turns playback and lifecycle events into JSON entries queued in the scheduler's event journal,
 * and flushes that journal, logging any line the flush summary yields. Each entry point checks
 * that it runs on the scheduler thread, and nothing is queued while no station id is configured.
 */
#include "core/Logger.h"
#include "playout/Scheduler.h"
#include "server/EventUpload.h"
#include "server/PlaybackEvents.h"

namespace orv {

void Scheduler::QueuePlaybackEvent(const std::string& event, const PlaylistItem& item, uint32_t playlistDate,
                                   uint32_t positionMs, const std::string& status, const std::string& reason,
                                   bool started) {
    thread_.Check();
    if (config.station_id.empty()) return;
    // The stored play level is attached only to an item that started while loudness is enabled;
    // otherwise playLevel stays null.
    const auto level = started && config.loudness.enabled ? levels_.find(item.localPath) : levels_.end();
    const PlayLevel* playLevel = level != levels_.end() ? &level->second : nullptr;
    if (!QueueEvent(journal_, config, PlaybackEventJson(event, item, playlistDate, positionMs, status, reason, playLevel))) {
        Logger::Error("Could not record playback event " + event + " in " + journal_.path());
    }
}

void Scheduler::QueueLifecycleEvent(const std::string& event, const std::string& status, const std::string& reason) {
    thread_.Check();
    if (config.station_id.empty()) return;
    if (!QueueEvent(journal_, config, LifecycleEventJson(event, status, reason))) {
        Logger::Error("Could not record lifecycle event " + event + " in " + journal_.path());
    }
}

void Scheduler::FlushPlaybackEvents() {
    thread_.Check();
    const std::string line = EventFlushLogLine(FlushEventJournal(journal_, config), journal_);
    if (!line.empty()) Logger::Error(line);
}

}  // namespace orv
