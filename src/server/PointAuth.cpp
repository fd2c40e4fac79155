/*
 * Builds the authentication request, classifies its HTTP status and picks the configured values
 * out of its body. RequestAuthentication does one GET and returns status, body and class together,
 * and ReadAuthReply reads such a body separately.
 */
#include "server/PointAuth.h"

#include <utility>

#include "core/Json.h"
#include "core/Text.h"

namespace orv {

AuthClass ClassifyAuthStatus(bool responded, uint32_t status) {
    // A reply that did not complete counts as unavailable whatever its status, so a partial reply
    // is never taken as accepted or denied.
    if (!responded || status == 0) return AuthClass::Unavailable;
    if (status >= 200 && status <= 299) return AuthClass::Accepted;
    // Only these two mean the credentials were refused; 401, 404 and 5xx all fall to ServerError.
    if (status == 400 || status == 403) return AuthClass::Denied;
    return AuthClass::ServerError;
}

std::string AuthUrlFromPlaylistUrl(std::string_view playlistUrl) {
    // Cuts at the first "/api/", so "<base>/api/a/b" gives "<base>/api/player/auth".
    const size_t api = playlistUrl.find("/api/");
    if (api == std::string_view::npos) return {};
    return std::string(playlistUrl.substr(0, api)) + "/api/player/auth";
}

std::string AuthRequestUrl(std::string_view authUrl, std::string_view pointId, std::string_view password) {
    return std::string(authUrl) + "?pointId=" + UrlEncode(pointId) + "&password=" + UrlEncode(password);
}

AuthReply ReadAuthReply(std::string_view body) {
    AuthReply r;
    r.name = ExtractJsonString(body, "name");
    r.playlistUrl = ExtractJsonString(body, "playlistUrl");
    r.audioBaseUrl = ExtractJsonString(body, "audioBaseUrl");
    r.heartbeatUrl = ExtractJsonString(body, "heartbeatUrl");
    r.desiredState = ExtractJsonString(body, "desiredState");
    r.sessionId = ExtractJsonString(body, "sessionId");
    r.managerName = ExtractJsonString(body, "managerName");
    r.managerPhone = ExtractJsonString(body, "managerPhone");
    r.managerEmail = ExtractJsonString(body, "managerEmail");
    r.supportPhone = ExtractJsonString(body, "supportPhone");
    r.supportEmail = ExtractJsonString(body, "supportEmail");
    return r;
}

AuthResponse RequestAuthentication(std::string_view authUrl, std::string_view pointId, std::string_view password,
                                   uint32_t timeoutMs) {
    HttpReply reply = HttpGetText(AuthRequestUrl(authUrl, pointId, password), timeoutMs);
    AuthResponse response;
    response.status = reply.status;
    response.body = std::move(reply.body);
    // The body is kept for every class, so it can still be read when the status is not 2xx.
    response.result = ClassifyAuthStatus(reply.complete, reply.status);
    return response;
}

}  // namespace orv
