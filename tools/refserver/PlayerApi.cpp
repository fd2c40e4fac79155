/*
 * Registers the player-facing HTTP routes and their handlers. Each handler reads the request and
 * consults ServerContext: its Folder for files and point descriptions, its PointState for
 * sessions, commands and desired state, and its Records for the append-only logs. It then answers
 * with JSON through SendJson or with a file. Heartbeats and log uploads share one POST route and
 * are told apart by the fields of the body. Unknown points get 403, malformed bodies 400 and
 * missing files 404.
 */
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "ServerContext.h"
#include "platform/FileSystem.h"

namespace orv::refserver {
namespace {

// Size of each read when streaming media and update files.
constexpr size_t kMediaChunkBytes = 256 * 1024;

void SendError(httplib::Response& res, int status, const std::string& message) {
    Json doc;
    doc["error"] = message;
    SendJson(res, status, doc);
}

void HandleAuth(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
    const std::string pointId = req.get_param_value("pointId");
    // has_param lets an empty password through this check; it then fails below.
    if (pointId.empty() || !req.has_param("password")) {
        SendError(res, 400, "pointId and password are required");
        return;
    }
    const auto point = ctx.folder.LoadPoint(pointId);
    // A point whose file has an empty or missing password can never authenticate.
    if (!point || point->password.empty() || point->password != req.get_param_value("password")) {
        SendError(res, 403, "invalid credentials");
        return;
    }
    const std::string& base = ctx.publicUrl;
    Json doc;
    doc["name"] = point->name;
    // The braces are sent literally for the player to fill in. The playlist route matches a point
    // ID and a date in their places.
    doc["playlistUrl"] = base + "/api/playlists/{pointId}/{yyyyMMdd}.xml";
    doc["audioBaseUrl"] = base + "/media/";
    doc["heartbeatUrl"] = base + "/api/player/heartbeat";
    // Example: with no operator override and a file without desiredState, this is "", which is
    // sent as "playing".
    const std::string desired = ctx.points.DesiredState(pointId, point->desiredState);
    doc["desiredState"] = desired.empty() ? "playing" : desired;
    // Each authentication replaces the point's session, so a player still using the previous one
    // is told duplicate_login on its next heartbeat.
    doc["sessionId"] = ctx.points.NewSession(pointId);
    doc["managerName"] = point->managerName;
    doc["managerPhone"] = point->managerPhone;
    doc["managerEmail"] = point->managerEmail;
    doc["supportPhone"] = point->supportPhone;
    doc["supportEmail"] = point->supportEmail;
    SendJson(res, 200, doc);
}

void HandlePlaylist(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
    const auto path = ctx.folder.PlaylistFile(req.matches[1].str(), req.matches[2].str());
    // With no valid path, a failure value is built so that one branch answers 404 both for bad
    // input and for unreadable files.
    const auto text = path ? platform::ReadFile(*path, 64ull * 1024 * 1024) : platform::Failure{ENOENT};
    if (!text) {
        SendError(res, 404, "no playlist for this point and date");
        return;
    }
    res.status = 200;
    res.set_content(*text, "application/xml; charset=utf-8");
}

void SendFile(const std::optional<std::string>& path, httplib::Response& res) {
    const auto info = path ? platform::Stat(*path) : std::nullopt;
    std::shared_ptr<std::FILE> file;
    // The deleter closes the file when the last copy of the provider lambda that holds it goes
    // away.
    if (info) file.reset(std::fopen(path->c_str(), "rb"), [](std::FILE* f) { if (f) std::fclose(f); });
    if (!file || !file.get()) {
        SendError(res, 404, "no such file");
        return;
    }
    res.status = 200;
    // Streamed in chunks with its length announced, never held in memory whole.
    auto buffer = std::make_shared<std::vector<char>>(kMediaChunkBytes);
    // The announced length is the size at Stat time. httplib asks for the rest in calls, and each
    // call reads at most kMediaChunkBytes.
    res.set_content_provider(
        static_cast<size_t>(info->size), "application/octet-stream",
        [file, buffer](size_t, size_t length, httplib::DataSink& sink) {
            const size_t want = std::min(length, buffer->size());
            const size_t n = std::fread(buffer->data(), 1, want, file.get());
            if (n == 0) return false;  // the file shrank under us
            return sink.write(buffer->data(), n);
        });
}

// An upload is an envelope {pointId, sessionId, version, platform, logs:[...]}; entries
// with an eventId are playback events, the others log lines.
void HandleLogs(ServerContext& ctx, const Json& doc, httplib::Response& res) {
    const std::string pointId = StringField(doc, "pointId");
    // An empty or invalid pointId also fails LoadPoint and is refused here.
    if (!ctx.folder.LoadPoint(pointId)) {
        SendError(res, 403, "unknown point");
        return;
    }
    auto logs = doc.find("logs");
    if (logs == doc.end() || !logs->is_array()) {
        SendError(res, 400, "logs must be an array");
        return;
    }
    int events = 0, duplicates = 0;
    std::vector<std::string> messages;
    for (const auto& entry : *logs) {
        // Example: [{"eventId":"e1"},{"eventId":"e1"},{"message":"x"}] on a fresh server counts 1
        // event, 1 duplicate and 1 log line.
        if (entry.is_object() && entry.contains("eventId")) {
            if (ctx.records.AddEvent(pointId, entry)) ++events;
            else ++duplicates;
        } else {
            ctx.records.AddLogEntry(pointId, doc, entry);
            messages.push_back(StringField(entry, "message"));
        }
    }
    const size_t lines = messages.size();
    // An upload holding only events keeps the point's previous latest logs.
    if (!messages.empty()) ctx.points.SetLatestLogs(pointId, std::move(messages));
    Json reply;
    reply["ok"] = true;
    reply["events"] = events;
    reply["duplicateEvents"] = duplicates;
    reply["logLines"] = lines;
    SendJson(res, 200, reply);
}

void HandleHeartbeat(ServerContext& ctx, const Json& doc, httplib::Response& res) {
    const std::string pointId = StringField(doc, "pointId");
    const auto point = ctx.folder.LoadPoint(pointId);
    if (!point) {
        SendError(res, 403, "unknown point");
        return;
    }
    Json reply;
    reply["ok"] = true;
    // An empty sessionId is never treated as superseded.
    if (ctx.points.IsSupersededSession(pointId, StringField(doc, "sessionId"))) {
        reply["type"] = "duplicate_login";
        reply["reason"] = "duplicate_login";
    }
    if (const std::string desired = ctx.points.DesiredState(pointId, point->desiredState); !desired.empty()) {
        reply["desiredState"] = desired;
    }
    Json commands = Json::array();
    // The offer repeats on every heartbeat until the reported version equals its updateVersion.
    if (auto offer = ctx.points.UpdateOffer(pointId); offer && StringField(doc, "version") != StringField(*offer, "updateVersion")) {
        commands.push_back(std::move(*offer));
    }
    // Queued commands are drained, so each reaches only one heartbeat reply.
    for (auto& c : ctx.points.TakeCommands(pointId)) commands.push_back(std::move(c));
    reply["commands"] = commands;

    Json record;
    record["receivedAt"] = UtcTimestamp();
    record["pointId"] = pointId;
    record["request"] = doc;
    record["reply"] = reply;
    // Written before the audio update, with the full request and the reply as sent.
    ctx.records.AddHeartbeat(record);
    // The update service's heartbeats carry none and leave the player's last report standing.
    if (const auto audio = doc.find("audio"); audio != doc.end() && audio->is_object()) {
        ctx.points.SetLatestAudio(pointId, record["receivedAt"].get<std::string>(), *audio);
    }
    SendJson(res, 200, reply);
}

bool ParseBody(const httplib::Request& req, httplib::Response& res, Json& doc) {
    doc = ParseJson(req.body);
    if (doc.is_object()) return true;
    SendError(res, 400, "body must be a JSON object");
    return false;
}

}  // namespace

void SendJson(httplib::Response& res, int status, const Json& doc) {
    res.status = status;
    res.set_content(DumpLine(doc), "application/json; charset=utf-8");
}

void RegisterPlayerApi(HttpServer& server, ServerContext& ctx) {
    server.Get("/api/player/auth",
               [&ctx](const httplib::Request& req, httplib::Response& res) { HandleAuth(ctx, req, res); });
    server.Get(R"(/api/playlists/([^/]+)/([^/]+)\.xml)",
               [&ctx](const httplib::Request& req, httplib::Response& res) { HandlePlaylist(ctx, req, res); });
    server.Get(R"(/media/(.+))", [&ctx](const httplib::Request& req, httplib::Response& res) {
        SendFile(ctx.folder.MediaFile(req.matches[1].str()), res);
    });
    server.Get(R"(/updates/(.+))", [&ctx](const httplib::Request& req, httplib::Response& res) {
        SendFile(ctx.folder.UpdateFile(req.matches[1].str()), res);
    });
    server.Post("/api/player/heartbeat", [&ctx](const httplib::Request& req, httplib::Response& res) {
        Json doc;
        if (!ParseBody(req, res, doc)) return;
        // A player without a separate log URL posts its uploads here.
        if (doc.contains("logs") && !doc.contains("status")) HandleLogs(ctx, doc, res);
        else HandleHeartbeat(ctx, doc, res);
    });
    server.Post("/api/player/logs", [&ctx](const httplib::Request& req, httplib::Response& res) {
        Json doc;
        if (ParseBody(req, res, doc)) HandleLogs(ctx, doc, res);
    });
}

}  // namespace orv::refserver
