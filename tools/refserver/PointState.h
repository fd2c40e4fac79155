#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "RefJson.h"

namespace orv::refserver {

// What the server keeps in memory per point: the session of its latest authentication, the
// commands waiting for its next heartbeat, the operator's desired state, the latest log
// upload and the audio output its heartbeats last reported. Lost when the server stops.
class PointState {
public:
    // Issues a new random session and makes it the point's current one.
    std::string NewSession(const std::string& pointId);
    // Whether a heartbeat's session is stale: another one was issued since. A session the
    // server has not seen (for instance after a restart) becomes the current one.
    bool IsSupersededSession(const std::string& pointId, const std::string& sessionId);

    // The desired state an operator set here ("stopped", "playing"), which overrides the point
    // file's; "" clears it.
    void SetDesiredState(const std::string& pointId, const std::string& state);
    // The override when one is set, else `fromFile`.
    std::string DesiredState(const std::string& pointId, const std::string& fromFile) const;

    // The messages of the point's latest diagnostic log upload, oldest first.
    void SetLatestLogs(const std::string& pointId, std::vector<std::string> messages);
    std::optional<std::vector<std::string>> LatestLogs(const std::string& pointId) const;

    // The update offered to the point: an update command that every heartbeat reply carries
    // while the player reports another version. A null command withdraws it.
    void SetUpdateOffer(const std::string& pointId, Json command);
    std::optional<Json> UpdateOffer(const std::string& pointId) const;

    // The `audio` object of the point's latest heartbeat that carried one, with when it came.
    void SetLatestAudio(const std::string& pointId, const std::string& receivedAt, Json audio);
    // {"receivedAt":...,"audio":{...}}, or null before any heartbeat of the point carried one.
    Json LatestAudio(const std::string& pointId) const;

    void QueueCommand(const std::string& pointId, Json command);
    // The queued commands, removed from the queue.
    std::vector<Json> TakeCommands(const std::string& pointId);
    Json PendingCommands(const std::string& pointId) const;
    void ClearCommands(const std::string& pointId);

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> sessions_;
    std::map<std::string, std::vector<Json>> commands_;
    std::map<std::string, std::string> desiredStates_;
    std::map<std::string, std::vector<std::string>> latestLogs_;
    std::map<std::string, Json> updateOffers_;
    std::map<std::string, Json> latestAudio_;
};

}  // namespace orv::refserver
