#pragma once

#include <cstdint>
#include <string>

// What the shop hears, in the one vocabulary the status file, the heartbeat, the journal and the
// window share.
namespace orv {

namespace status::output {
inline constexpr const char* kOk = "ok";
inline constexpr const char* kSilent = "silent";        // something should sound and nothing does
inline constexpr const char* kNoDevice = "no_device";   // the playback device is lost or cannot open
inline constexpr const char* kNoSink = "no_sink";       // the sound server plays to a dummy or null sink
inline constexpr const char* kMuted = "muted";          // the sink or our stream is muted or at volume 0
inline constexpr const char* kIdle = "idle";            // nothing should play
}  // namespace status::output

// The output's state as the heartbeat's `audio` object reports it.
struct AudioOutputReport {
    std::string output = status::output::kIdle;
    std::string lastAudibleAt;  // UTC, ISO 8601 with milliseconds; "" when nothing was heard yet
    uint32_t deviceReopens = 0;  // since the process started
    uint32_t silentSeconds = 0;  // of the current silent spell; 0 when the output is ok or idle
};

}  // namespace orv
