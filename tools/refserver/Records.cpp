/*
 * Appends what the server receives to NDJSON files under one directory, one JSON object per line,
 * with a shared mutex serializing the writes. Open must run first. It creates the directory and
 * reloads the event IDs already stored, so AddEvent's duplicate check holds across restarts.
 */
#include "Records.h"

#include <cstdio>
#include <fstream>

#include "core/FileHelpers.h"
#include "core/Paths.h"
#include "platform/Clock.h"

namespace orv::refserver {

// Formats the current UTC time as ISO 8601 with milliseconds and a Z suffix.
std::string UtcTimestamp() {
    const platform::DateTime t = platform::FromEpochMs(platform::CurrentClock().UtcNowMs());
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", unsigned(t.year), unsigned(t.month),
                  unsigned(t.day), unsigned(t.hour), unsigned(t.minute), unsigned(t.second), unsigned(t.millisecond));
    return text;
}

Records::Records(std::string dir) : dir_(std::move(dir)) {}

bool Records::Open() {
    if (!EnsureDirectoryTree(dir_)) return false;
    // A missing file fails to open and the loop reads nothing. Lines that are not objects with a
    // string event.eventId are skipped.
    std::ifstream in(dir_ + "/events.ndjson", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        const Json doc = ParseJson(line);
        if (!doc.is_object()) continue;
        auto ev = doc.find("event");
        if (ev == doc.end() || !ev->is_object()) continue;
        auto id = ev->find("eventId");
        if (id != ev->end() && id->is_string()) eventIds_.insert(id->get<std::string>());
    }
    return true;
}

void Records::Append(const std::string& file, const Json& line) {
    // One write per line, so lines from concurrent requests never interleave.
    AppendUtf8Line(dir_ + "/" + file, DumpLine(line));
}

void Records::AddHeartbeat(const Json& record) {
    std::lock_guard lock(mutex_);
    Append("heartbeats.ndjson", record);
}

bool Records::AddEvent(const std::string& pointId, const Json& event) {
    std::lock_guard lock(mutex_);
    auto id = event.find("eventId");
    // The ID is inserted before the line is written. An event without a string eventId is always
    // recorded and never counted as a duplicate.
    if (id != event.end() && id->is_string() && !eventIds_.insert(id->get<std::string>()).second) return false;
    Json line;
    line["receivedAt"] = UtcTimestamp();
    line["pointId"] = pointId;
    line["event"] = event;
    Append("events.ndjson", line);
    return true;
}

void Records::AddLogEntry(const std::string& pointId, const Json& upload, const Json& entry) {
    std::lock_guard lock(mutex_);
    Json line;
    line["receivedAt"] = UtcTimestamp();
    line["pointId"] = pointId;
    // Session and version come from the envelope, so every line of one upload carries the same
    // values.
    line["sessionId"] = StringField(upload, "sessionId");
    line["version"] = StringField(upload, "version");
    line["entry"] = entry;
    Append("logs.ndjson", line);
}

}  // namespace orv::refserver
