#pragma once

// The engine's log lines. They keep the name of an audio library this player does not use:
// operators' log searches and the server's log readers look for these exact texts, so the name
// stays on purpose, whatever decodes and plays the audio.
namespace orv::logtext {

inline constexpr const char* kDeviceInitFailed = "miniaudio device init failed - ";
inline constexpr const char* kDeviceStartFailed = "miniaudio device start failed - ";
inline constexpr const char* kDeviceStarted = "miniaudio playback device started";
inline constexpr const char* kDeviceNotReady = "miniaudio playback device is not ready";
inline constexpr const char* kOpenFailed = "miniaudio open failed: ";
inline constexpr const char* kSeekFailed = "miniaudio seek failed: ";
inline constexpr const char* kDurationOpenFailed = "miniaudio duration open failed: ";
// Followed by the decoder's or device's result code.
inline constexpr const char* kResultPrefix = "miniaudio error ";

}  // namespace orv::logtext
