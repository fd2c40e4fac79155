#pragma once

// The words the status file carries: written by the playing process and the window, read by
// the window's panel (which translates the ones it knows) and by the server.
namespace orv::status {

inline constexpr const char* kPlaying = "playing";
inline constexpr const char* kFallbackMusic = "fallback music";
inline constexpr const char* kNotPlaying = "not playing";
inline constexpr const char* kStopped = "stopped";
inline constexpr const char* kNotConfigured = "not configured";
// The window's own view while the status file is missing.
inline constexpr const char* kServiceRunning = "service running";
inline constexpr const char* kServiceStopped = "service stopped";
inline constexpr const char* kServiceNotInstalled = "service not installed";
inline constexpr const char* kServiceMasked = "service masked";
// The service runs, but its agent's file is missing, unreadable or no longer kept current.
inline constexpr const char* kNoPlayerData = "no player data";

inline constexpr const char* kConnected = "connected";
inline constexpr const char* kNotConnected = "not connected";

// Shown as the playback status when another player took this point over and the server refused
// a new session; the window shows it as it stands.
inline constexpr const char* kDuplicateLogin =
    "зафиксирован повторный вход в систему для этого ID. Обратитесь к вашему менеджеру";

}  // namespace orv::status
