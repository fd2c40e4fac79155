#pragma once

#include <optional>
#include <string>
#include <vector>

#include "audio/AudioCue.h"
#include "schedule/Playlist.h"

namespace orv {

// What the inspection tool's "cue" command is asked: FILE [--start MS] [--stop MS] [--runtime MS].
// The three times are a playlist item's planned start, stop and runtime; any of them makes
// the report apply the item's timing to the cue.
struct CueReportRequest {
    std::string path;
    std::optional<uint32_t> startMs;
    std::optional<uint32_t> stopMs;
    std::optional<uint32_t> runtimeMs;

    bool HasTiming() const { return startMs || stopMs || runtimeMs; }
    PlaylistItem Item() const;
};

// False with a reason for the user when the arguments do not make a request.
bool ParseCueReportArgs(const std::vector<std::string>& args, CueReportRequest& out, std::string& reason);

// The report as a JSON document: the file, whether it carries our cue frame and the values
// in it, the timing applied, and the resulting cue.
// `cue`, when given, receives the cue reported.
std::string CueReportJson(const CueReportRequest& request, AudioCue* cue = nullptr);

}  // namespace orv
