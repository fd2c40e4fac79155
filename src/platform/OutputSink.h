#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orv::platform {

// Whether the sound server sends our sound to a real output. The device can play happily into
// a dummy sink or a muted one, so only the server can tell.
enum class SinkVerdict {
    Unknown,  // no sound server reachable: nothing to judge, never a failure
    Real,     // a sink that stands for an output device, not muted, volume above 0
    Dummy,    // a null/dummy sink ("auto_null", device.class "abstract"), or no sink at all
    Muted,    // the sink or our stream is muted or at volume 0
};

struct SinkReading {
    SinkVerdict verdict = SinkVerdict::Unknown;
    std::string sinkName;    // empty when Unknown or when the server has no sink
    bool ownStream = false;  // judged the sink our stream plays to; false: the default sink a new stream would get

    bool operator==(const SinkReading&) const = default;
};

inline const char* SinkVerdictName(SinkVerdict v) {
    switch (v) {
        case SinkVerdict::Real: return "real";
        case SinkVerdict::Dummy: return "dummy";
        case SinkVerdict::Muted: return "muted";
        case SinkVerdict::Unknown: break;
    }
    return "unknown";
}

// Watches the sink that this process's playback stream goes to. Not thread-safe: one thread
// (the agent's supervision loop, about once a second) makes every call, creation and
// destruction included. It starts no thread of its own.
class OutputSinkMonitor {
public:
    virtual ~OutputSinkMonitor() = default;
    // Asks the server when a sink, stream or server event arrived since the last call, when
    // `force`, or when the last answer is 10 s old; otherwise returns the last reading at once.
    // Blocks for at most about 0.5 s. Logs nothing: compare readings to log a change once.
    // While no server answers it tries to connect again at most every second.
    virtual SinkReading Poll(bool force) = 0;
    // Asks the server at once how long audio our playing stream hands it now takes to be played:
    // what it holds for the stream plus its sink's own delay. Nullopt when the last Poll found no
    // server, we have no playing stream, or no answer came within about 0.5 s.
    virtual std::optional<uint64_t> AskStreamLatencyUs() { return std::nullopt; }
};

// The server libpulse finds for this process (PULSE_SERVER, else $XDG_RUNTIME_DIR/pulse/native,
// which PipeWire's pulse server also offers). Connects on the first Poll.
std::unique_ptr<OutputSinkMonitor> CreateOutputSinkMonitor();

}  // namespace orv::platform
