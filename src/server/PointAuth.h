#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/HttpTransport.h"

// The point's authentication exchange, shared by the scheduler and the operator window: one GET
// whose reply says whether the credentials hold, what the point is configured with, whether it
// may play, and which session it now has.
namespace orv {

enum class AuthClass {
    Unavailable,  // no response, or status 0
    Accepted,     // 2xx
    Denied,       // 400 or 403
    ServerError,  // any other status
};

AuthClass ClassifyAuthStatus(bool responded, uint32_t status);

// Everything before the first "/api/" of the playlist URL, followed by "/api/player/auth";
// empty when the playlist URL has no "/api/".
std::string AuthUrlFromPlaylistUrl(std::string_view playlistUrl);

// The auth URL with the point ID and password in its query, both percent-encoded. It carries the
// password: never log it, store it or pass it on a command line (UrlWithoutQuery may be logged).
std::string AuthRequestUrl(std::string_view authUrl, std::string_view pointId, std::string_view password);

// The reply's fields, each the first quoted value of its key; an absent key gives "".
struct AuthReply {
    std::string name;
    std::string playlistUrl;
    std::string audioBaseUrl;
    std::string heartbeatUrl;
    std::string desiredState;
    std::string sessionId;
    std::string managerName;
    std::string managerPhone;
    std::string managerEmail;
    std::string supportPhone;
    std::string supportEmail;
};
AuthReply ReadAuthReply(std::string_view body);

struct AuthResponse {
    AuthClass result = AuthClass::Unavailable;
    uint32_t status = 0;  // 0 when no response arrived
    std::string body;
};

// One authentication GET with the given connect and send/receive time-outs. Logs nothing.
AuthResponse RequestAuthentication(std::string_view authUrl, std::string_view pointId, std::string_view password,
                                   uint32_t timeoutMs = kHttpControlTimeoutMs);

}  // namespace orv
