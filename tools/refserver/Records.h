#pragma once

#include <mutex>
#include <string>
#include <unordered_set>

#include "RefJson.h"

namespace orv::refserver {

// Appends what the server received to newline-delimited JSON files under records/:
// heartbeats.ndjson, events.ndjson (one line per eventId) and logs.ndjson.
class Records {
public:
    explicit Records(std::string dir);

    // Creates the folder and learns the event IDs already recorded; false when it cannot.
    bool Open();

    void AddHeartbeat(const Json& record);
    // False when the event's eventId was recorded before (the line is not written again).
    bool AddEvent(const std::string& pointId, const Json& event);
    void AddLogEntry(const std::string& pointId, const Json& upload, const Json& entry);

private:
    void Append(const std::string& file, const Json& line);

    std::string dir_;
    std::mutex mutex_;
    std::unordered_set<std::string> eventIds_;
};

// UTC now as "yyyy-MM-ddTHH:mm:ss.fffZ".
std::string UtcTimestamp();

}  // namespace orv::refserver
