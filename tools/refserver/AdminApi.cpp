/*
 * Serves the reference server's admin routes, through which a client sets what the server tells
 * each point: queued commands, a desired state, a superseded session, an update offer, and
 * injected faults. Handlers take the point ID from the route's capture group, parse the JSON body
 * and change shared state in ctx.points or ctx.faults. They answer in JSON, with an error object
 * on failure. RegisterAdminApi binds the routes. InstallFaultHook runs before routing on every
 * non-admin path, where an armed fault can delay, truncate, drop or replace the answer.
 */
#include <chrono>
#include <thread>

#include "platform/Clock.h"
#include "platform/ExecutableFormat.h"
#include "update/UpdateManifest.h"
#include "ServerContext.h"
#include "platform/Base64.h"
#include "platform/FileSystem.h"
#include "platform/Sha256.h"
#include "platform/Signature.h"

namespace orv::refserver {
namespace {

// Every error answer has the shape {"error": message}.
void SendError(httplib::Response& res, int status, const std::string& message) {
    Json doc;
    doc["error"] = message;
    SendJson(res, status, doc);
}

// False (answered with 400) when the route's point ID cannot name a point.
bool CheckPointId(const std::string& pointId, httplib::Response& res) {
    if (Folder::IsValidPointId(pointId)) return true;
    SendError(res, 400, "invalid point id");
    return false;
}

// The command document: one object, or an array of objects queued in order.
void HandleQueueCommands(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
    const std::string pointId = req.matches[1].str();
    if (!CheckPointId(pointId, res)) return;
    const Json doc = ParseJson(req.body);
    // A single object is wrapped in a one-item array, so both forms take the same path.
    Json list = doc.is_array() ? doc : Json::array({doc});
    // Every item is checked before any is queued, so one bad item in an array queues none of them.
    for (const auto& c : list) {
        if (!c.is_object()) {
            SendError(res, 400, "a command is a JSON object (or an array of them)");
            return;
        }
    }
    for (auto& c : list) ctx.points.QueueCommand(pointId, c);
    Json reply;
    reply["queued"] = list.size();
    // The reply gives how many commands were added and the whole queue now pending for the point.
    reply["pending"] = ctx.points.PendingCommands(pointId);
    SendJson(res, 200, reply);
}

// {"desiredState":"stopped"} or "playing" (or any word the player may be sent); "" or null
// goes back to the point file's.
void HandleDesiredState(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
    const std::string pointId = req.matches[1].str();
    if (!CheckPointId(pointId, res)) return;
    const Json doc = ParseJson(req.body);
    // find is called only on an object; for anything else state is end(), and the body is refused.
    const auto state = doc.is_object() ? doc.find("desiredState") : doc.end();
    if (!doc.is_object() || state == doc.end() || !(state->is_string() || state->is_null())) {
        SendError(res, 400, R"(the body is {"desiredState":"stopped"|"playing"|null})");
        return;
    }
    // A null value is stored as the empty string.
    ctx.points.SetDesiredState(pointId, state->is_string() ? state->get<std::string>() : "");
    Json reply;
    reply["pointId"] = pointId;
    // The reply reads the state back, with "" as the fallback.
    reply["desiredState"] = ctx.points.DesiredState(pointId, "");
    SendJson(res, 200, reply);
}

// A second login as the point: the session the player holds is superseded.
void HandleNewSession(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
    const std::string pointId = req.matches[1].str();
    // This handler checks that the point exists and answers an unknown one with 404, not with the
    // 400 of CheckPointId.
    if (!ctx.folder.LoadPoint(pointId)) {
        SendError(res, 404, "unknown point");
        return;
    }
    ctx.points.NewSession(pointId);
    Json reply;
    reply["pointId"] = pointId;
    reply["superseded"] = true;
    SendJson(res, 200, reply);
}

// An absent key passes; a present one must be a JSON string, so e.g. "version": 2 is refused.
bool IsTextOrAbsent(const Json& doc, const char* key) { return !doc.contains(key) || doc[key].is_string(); }

// {"file":"orvantis-new","version":"0.2.36","applyNow":true}: offers updates/<file> with a
// manifest made and signed here (updateManifest) for the CPU the payload program is built for
// (this machine's when it is no program), valid 30 days: a fleet of two CPUs is offered one
// payload per point, each from its own file;
// "manifest":{...} replaces fields of it before signing ("version", "arch", "product", "channel",
// "sha256", "length", "issued_at", "expires_at"; tests send wrong ones), "manifest":"" sends none,
// as an older server does, and "manifest":"<signed manifest>" sends that one (signed elsewhere). "sha256" or "signature" replace the old fields' computed hash and
// payload signature, "signature":"" sends none. Without a signing key the offer goes unsigned.
void HandleOfferUpdate(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
    const std::string pointId = req.matches[1].str();
    if (!CheckPointId(pointId, res)) return;
    const Json doc = ParseJson(req.body);
    if (!doc.is_object() || !doc.contains("file") || !doc["file"].is_string() || !IsTextOrAbsent(doc, "version") ||
        !IsTextOrAbsent(doc, "sha256") || !IsTextOrAbsent(doc, "signature") ||
        (doc.contains("manifest") && !doc["manifest"].is_object() && !doc["manifest"].is_string()) ||
        (doc.contains("applyNow") && !doc["applyNow"].is_boolean())) {
        SendError(res, 400, R"(the body is {"file":NAME,"version":TEXT,"applyNow":BOOL})");
        return;
    }
    const std::string file = doc["file"].get<std::string>();
    // With no path, the read is skipped and the request gets the same 404 as a missing file.
    // Payloads are read up to 1 GiB (1024^3 bytes).
    const auto path = ctx.folder.UpdateFile(file);
    const auto bytes = path ? platform::ReadFile(*path, 1024ull * 1024 * 1024) : platform::Failure{ENOENT};
    if (!bytes) {
        SendError(res, 404, "no such file under updates/");
        return;
    }
    std::string signature;
    // The payload signature covers the file's bytes. A key that cannot sign fails the request with
    // 500 before anything is offered.
    if (!ctx.updateKeyPem.empty()) {
        const auto raw = platform::SignEd25519(ctx.updateKeyPem, *bytes);
        if (!raw) {
            SendError(res, 500, "the update key given with --update-key cannot sign");
            return;
        }
        signature = platform::Base64Encode(*raw);
    }
    Json command;
    command["type"] = "update_player";
    command["updateUrl"] = ctx.publicUrl + "/updates/" + file;
    command["updateVersion"] = StringField(doc, "version");
    // A given "sha256" is sent as is; otherwise the hex SHA-256 of the file's bytes is sent.
    command["updateSha256"] =
        doc.contains("sha256") ? StringField(doc, "sha256") : platform::Sha256Hex(*platform::Sha256Of(*bytes));
    // A given "signature" replaces the computed one, and an empty one leaves updateSignature out.
    if (doc.contains("signature")) signature = StringField(doc, "signature");
    if (!signature.empty()) command["updateSignature"] = signature;
    // applyNow defaults to true when the body omits it.
    command["applyNow"] = doc.value("applyNow", true);
    // A string manifest is passed through unchanged, and an empty one sends no manifest. A
    // manifest is built here only when "manifest" is an object or is absent, and only with a key;
    // without a key an object manifest has no effect.
    if (doc.contains("manifest") && doc["manifest"].is_string()) {
        if (!StringField(doc, "manifest").empty()) command["updateManifest"] = StringField(doc, "manifest");
    } else if (!ctx.updateKeyPem.empty()) {
        orv::UpdateManifest m;
        m.product = orv::kUpdateProduct;
        // The architecture is read from the payload's executable format. A payload it cannot
        // recognise as a program gets this machine's architecture.
        const std::string payloadArch = platform::ExecutableArchitecture(*bytes);
        m.arch = payloadArch.empty() ? platform::NativeArchitecture() : payloadArch;
        m.channel = orv::kUpdateChannel;
        m.version = StringField(doc, "version");
        m.sha256 = platform::Sha256Hex(*platform::Sha256Of(*bytes));
        m.length = bytes->size();
        // Truncated to a whole second, e.g. 12345 ms becomes 12000. The manifest expires 30 days,
        // 2592000000 ms, later.
        m.issuedAtMs = platform::CurrentClock().UtcNowMs() / 1000 * 1000;
        m.expiresAtMs = m.issuedAtMs + 30ll * 86400000;
        std::string text = orv::ManifestText(m);
        if (doc.contains("manifest")) {
            // Field by field in the signed text, so that a test can make any one of them wrong.
            for (const auto& [key, value] : doc["manifest"].items()) {
                // Each override is matched as "\nkey=" in the manifest text, and its value is
                // replaced up to the next newline. A key that is not found is appended as a new
                // "key=value" line. Non-string values are written as JSON text, e.g. 5 as "5".
                const std::string line = "\n" + key + "=";
                const size_t at = text.find(line);
                const std::string given = value.is_string() ? value.get<std::string>() : value.dump();
                if (at == std::string::npos) {
                    text += key + "=" + given + "\n";
                } else {
                    const size_t end = text.find('\n', at + 1);
                    text.replace(at + line.size(), end - at - line.size(), given);
                }
            }
        }
        const auto raw = platform::SignEd25519(ctx.updateKeyPem, text);
        // If signing fails, the command goes out without a manifest.
        if (raw) command["updateManifest"] = orv::EncodeSignedManifest(text, *raw);
    }
    // The offer is stored for the point and echoed back as the reply.
    ctx.points.SetUpdateOffer(pointId, command);
    SendJson(res, 200, command);
}

void HandleLatestLogs(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
    const auto lines = ctx.points.LatestLogs(req.matches[1].str());
    if (!lines) {
        SendError(res, 404, "no log upload from this point since the server started");
        return;
    }
    std::string text;
    // Each stored line gets a trailing newline; 404 is answered when the point has made no upload.
    for (const auto& line : *lines) text += line + "\n";
    res.status = 200;
    res.set_content(text, "text/plain; charset=utf-8");
}

void HandleAddFault(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
    const Json doc = ParseJson(req.body);
    Fault fault;
    std::string error;
    bool ok = false;
    // A std::exception from ParseFault, such as a field of the wrong JSON type, is answered with
    // 400 as well.
    try {
        ok = ParseFault(doc, fault, error);
    } catch (const std::exception&) {
        error = "a field has the wrong type";
    }
    if (!ok) {
        SendError(res, 400, error);
        return;
    }
    ctx.faults.Add(fault);
    Json reply;
    // The reply echoes the fault as armed.
    reply["armed"] = FaultToJson(fault);
    SendJson(res, 200, reply);
}

}  // namespace

// Routes capture the point ID as one path segment, ([^/]+), read as req.matches[1]. Each lambda
// keeps a reference to ctx, so ctx must outlive the server.
void RegisterAdminApi(HttpServer& server, ServerContext& ctx) {
    server.Get("/admin/health", [](const httplib::Request&, httplib::Response& res) {
        Json doc;
        doc["ok"] = true;
        SendJson(res, 200, doc);
    });
    server.Post(R"(/admin/commands/([^/]+))", [&ctx](const httplib::Request& req, httplib::Response& res) {
        HandleQueueCommands(ctx, req, res);
    });
    server.Get(R"(/admin/commands/([^/]+))", [&ctx](const httplib::Request& req, httplib::Response& res) {
        // Returns the pending queue as JSON; the DELETE route below empties it and answers with an
        // empty array.
        SendJson(res, 200, ctx.points.PendingCommands(req.matches[1].str()));
    });
    server.Delete(R"(/admin/commands/([^/]+))", [&ctx](const httplib::Request& req, httplib::Response& res) {
        ctx.points.ClearCommands(req.matches[1].str());
        SendJson(res, 200, Json::array());
    });
    server.Post(R"(/admin/points/([^/]+)/desired-state)",
                [&ctx](const httplib::Request& req, httplib::Response& res) { HandleDesiredState(ctx, req, res); });
    server.Post(R"(/admin/points/([^/]+)/session)",
                [&ctx](const httplib::Request& req, httplib::Response& res) { HandleNewSession(ctx, req, res); });
    server.Post(R"(/admin/points/([^/]+)/update)",
                [&ctx](const httplib::Request& req, httplib::Response& res) { HandleOfferUpdate(ctx, req, res); });
    server.Get(R"(/admin/points/([^/]+)/update)", [&ctx](const httplib::Request& req, httplib::Response& res) {
        // With no offer stored, the answer is JSON null.
        SendJson(res, 200, ctx.points.UpdateOffer(req.matches[1].str()).value_or(Json()));
    });
    server.Delete(R"(/admin/points/([^/]+)/update)", [&ctx](const httplib::Request& req, httplib::Response& res) {
        // Storing a null Json withdraws the offer.
        ctx.points.SetUpdateOffer(req.matches[1].str(), Json());
        SendJson(res, 200, Json());
    });
    server.Get(R"(/admin/points/([^/]+)/audio)", [&ctx](const httplib::Request& req, httplib::Response& res) {
        SendJson(res, 200, ctx.points.LatestAudio(req.matches[1].str()));
    });
    server.Get(R"(/admin/logs/([^/]+))",
               [&ctx](const httplib::Request& req, httplib::Response& res) { HandleLatestLogs(ctx, req, res); });
    server.Post("/admin/faults", [&ctx](const httplib::Request& req, httplib::Response& res) {
        HandleAddFault(ctx, req, res);
    });
    server.Get("/admin/faults",
               [&ctx](const httplib::Request&, httplib::Response& res) { SendJson(res, 200, ctx.faults.List()); });
    server.Delete("/admin/faults", [&ctx](const httplib::Request&, httplib::Response& res) {
        ctx.faults.Clear();
        SendJson(res, 200, Json::array());
    });
}

// The pre-routing handler runs before any route handler. Unhandled lets normal routing go on;
// Handled ends the request with res as set.
void InstallFaultHook(HttpServer& server, ServerContext& ctx) {
    server.set_pre_routing_handler([&ctx](const httplib::Request& req, httplib::Response& res) {
        // Admin paths are never faulted, so a client can always arm, list and clear faults.
        if (req.path.rfind("/admin/", 0) == 0) return httplib::Server::HandlerResponse::Unhandled;
        // Take gives the fault armed for this exact path, if there is one.
        const auto fault = ctx.faults.Take(req.path);
        if (!fault) return httplib::Server::HandlerResponse::Unhandled;
        switch (fault->kind) {
            case FaultKind::Delay:
                // Sleeps on the thread handling this request, then lets it be answered normally.
                std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
                return httplib::Server::HandlerResponse::Unhandled;
            case FaultKind::Truncate:
                // The route's own handler still runs, and its answer is cut to bodyBytes.
                HttpServer::TruncateCurrentAnswer(fault->bodyBytes);
                return httplib::Server::HandlerResponse::Unhandled;
            case FaultKind::Drop:
                // The connection is dropped; setting status 500 and returning Handled stops
                // routing here.
                HttpServer::DropCurrentConnection();
                res.status = 500;
                return httplib::Server::HandlerResponse::Handled;
            case FaultKind::Status:
                break;
        }
        // Status faults answer with the armed status and an error body in place of the route's
        // answer.
        SendError(res, fault->status, "injected fault");
        return httplib::Server::HandlerResponse::Handled;
    });
}

}  // namespace orv::refserver
