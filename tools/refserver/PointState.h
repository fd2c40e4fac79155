#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "RefJson.h"

namespace orv::refserver {

// What the server keeps in memory per point: the session of its latest authentication
// and the commands waiting for its next heartbeat. Lost when the server stops.
class PointState {
public:
    // Issues a new random session and makes it the point's current one.
    std::string NewSession(const std::string& pointId);
    // Whether a heartbeat's session is stale: another one was issued since. A session the
    // server has not seen (for instance after a restart) becomes the current one.
    bool IsSupersededSession(const std::string& pointId, const std::string& sessionId);

    void QueueCommand(const std::string& pointId, Json command);
    // The queued commands, removed from the queue.
    std::vector<Json> TakeCommands(const std::string& pointId);
    Json PendingCommands(const std::string& pointId) const;
    void ClearCommands(const std::string& pointId);

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> sessions_;
    std::map<std::string, std::vector<Json>> commands_;
};

}  // namespace orv::refserver
