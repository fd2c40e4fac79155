/*
 * Implements the per-point in-memory state. Each map is keyed by point ID, and every accessor
 * takes the one mutex, so concurrent request threads always see whole updates. Getters return
 * copies, and TakeCommands reads and empties a queue in one locked step.
 */
#include "PointState.h"

#include <openssl/rand.h>

#include <cstdio>

namespace orv::refserver {
namespace {

// Returns 32 lowercase hex characters from 16 random bytes, or "" when the random generator fails.
std::string RandomSessionId() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
    std::string id;
    char hex[3];
    for (unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        id += hex;
    }
    return id;
}

}  // namespace

std::string PointState::NewSession(const std::string& pointId) {
    // Generated before taking the lock, so the random draw does not hold up other requests.
    const std::string id = RandomSessionId();
    std::lock_guard lock(mutex_);
    sessions_[pointId] = id;
    return id;
}

bool PointState::IsSupersededSession(const std::string& pointId, const std::string& sessionId) {
    if (sessionId.empty()) return false;
    std::lock_guard lock(mutex_);
    // try_emplace adopts an unseen session as the current one. Example: auth issues A, then B; a
    // heartbeat with A then returns true and one with B returns false.
    auto [it, inserted] = sessions_.try_emplace(pointId, sessionId);
    return !inserted && it->second != sessionId;
}

void PointState::SetDesiredState(const std::string& pointId, const std::string& state) {
    std::lock_guard lock(mutex_);
    // An empty state clears the override, so DesiredState falls back to the point file's value.
    if (state.empty()) desiredStates_.erase(pointId);
    else desiredStates_[pointId] = state;
}

std::string PointState::DesiredState(const std::string& pointId, const std::string& fromFile) const {
    std::lock_guard lock(mutex_);
    auto it = desiredStates_.find(pointId);
    return it == desiredStates_.end() ? fromFile : it->second;
}

void PointState::SetLatestLogs(const std::string& pointId, std::vector<std::string> messages) {
    std::lock_guard lock(mutex_);
    latestLogs_[pointId] = std::move(messages);
}

std::optional<std::vector<std::string>> PointState::LatestLogs(const std::string& pointId) const {
    std::lock_guard lock(mutex_);
    auto it = latestLogs_.find(pointId);
    if (it == latestLogs_.end()) return std::nullopt;
    return it->second;
}

void PointState::SetLatestAudio(const std::string& pointId, const std::string& receivedAt, Json audio) {
    // Built before locking; only the map assignment happens under the mutex.
    Json latest;
    latest["receivedAt"] = receivedAt;
    latest["audio"] = std::move(audio);
    std::lock_guard lock(mutex_);
    latestAudio_[pointId] = std::move(latest);
}

Json PointState::LatestAudio(const std::string& pointId) const {
    std::lock_guard lock(mutex_);
    const auto it = latestAudio_.find(pointId);
    // A default Json is null, the value returned for a point with no report yet.
    return it == latestAudio_.end() ? Json() : it->second;
}

void PointState::QueueCommand(const std::string& pointId, Json command) {
    std::lock_guard lock(mutex_);
    commands_[pointId].push_back(std::move(command));
}

std::vector<Json> PointState::TakeCommands(const std::string& pointId) {
    std::lock_guard lock(mutex_);
    auto it = commands_.find(pointId);
    if (it == commands_.end()) return {};
    // Moving out and erasing leaves no empty entry behind, so the next call returns {} straight
    // away.
    std::vector<Json> taken = std::move(it->second);
    commands_.erase(it);
    return taken;
}

// Copies the queue without removing it, unlike TakeCommands.
Json PointState::PendingCommands(const std::string& pointId) const {
    std::lock_guard lock(mutex_);
    Json list = Json::array();
    auto it = commands_.find(pointId);
    if (it != commands_.end())
        for (const auto& c : it->second) list.push_back(c);
    return list;
}

void PointState::ClearCommands(const std::string& pointId) {
    std::lock_guard lock(mutex_);
    commands_.erase(pointId);
}

void PointState::SetUpdateOffer(const std::string& pointId, Json command) {
    std::lock_guard lock(mutex_);
    // A null command withdraws the offer rather than storing null.
    if (command.is_null()) updateOffers_.erase(pointId);
    else updateOffers_[pointId] = std::move(command);
}

std::optional<Json> PointState::UpdateOffer(const std::string& pointId) const {
    std::lock_guard lock(mutex_);
    const auto it = updateOffers_.find(pointId);
    if (it == updateOffers_.end()) return std::nullopt;
    return it->second;
}

}  // namespace orv::refserver
