#pragma once

#include <string>

#include "Faults.h"
#include "Folder.h"
#include "HttpServer.h"
#include "PointState.h"
#include "Records.h"

namespace orv::refserver {

// Everything the handlers share; lives as long as the server.
struct ServerContext {
    ServerContext(const std::string& root, std::string baseUrl)
        : folder(root), records(folder.RecordsDir()), publicUrl(std::move(baseUrl)) {}

    Folder folder;
    Records records;
    PointState points;
    FaultTable faults;
    std::string publicUrl;  // origin written into the URLs handed to players, no trailing "/"
    std::string updateKeyPem;  // signs offered updates; "" when none was given
};

void SendJson(httplib::Response& res, int status, const Json& doc);

// GET /api/player/auth, /api/playlists/{pointId}/{yyyyMMdd}.xml, /media/..., /updates/...;
// POST /api/player/heartbeat, /api/player/logs.
void RegisterPlayerApi(HttpServer& server, ServerContext& ctx);
// /admin/commands/{pointId}, /admin/faults, /admin/health.
void RegisterAdminApi(HttpServer& server, ServerContext& ctx);
// Applies armed faults to every request outside /admin/.
void InstallFaultHook(HttpServer& server, ServerContext& ctx);

}  // namespace orv::refserver
