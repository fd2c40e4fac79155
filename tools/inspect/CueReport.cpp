/*
 * Parses the cue command's arguments into a request and builds its JSON report: the raw values of
 * the file's cue frame, the cue the loader makes of the file, and that cue after a playlist item's
 * timing is applied when any time was given.
 */
#include "inspect/CueReport.h"

#include <nlohmann/json.hpp>

#include "playout/PlaylistTiming.h"

namespace orv {

namespace {

bool ParseMs(const std::string& text, uint32_t& out) {
    // At most 10 digits keeps v far below uint64 overflow; "4294967295" is the largest accepted,
    // and "4294967296" fails the range check below.
    if (text.empty() || text.size() > 10) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint64_t(c - '0');
    }
    if (v > 4294967295u) return false;
    out = uint32_t(v);
    return true;
}

}  // namespace

// Times that were not given become 0 in the item.
PlaylistItem CueReportRequest::Item() const {
    PlaylistItem item;
    item.source = path;
    item.localPath = path;
    item.plannedStartMs = startMs.value_or(0);
    item.stopMs = stopMs.value_or(0);
    item.durationMs = runtimeMs.value_or(0);
    return item;
}

bool ParseCueReportArgs(const std::vector<std::string>& args, CueReportRequest& out, std::string& reason) {
    // Resets out so that nothing from an earlier request stays in this one.
    out = CueReportRequest{};
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::optional<uint32_t>* target = a == "--start" ? &out.startMs
                                          : a == "--stop"   ? &out.stopMs
                                          : a == "--runtime" ? &out.runtimeMs
                                                             : nullptr;
        if (target) {
            uint32_t ms = 0;
            // A flag with no word after it, or with a non-numeric word, fails, e.g. "--start 1.5"
            // or a trailing "--stop".
            if (i + 1 >= args.size() || !ParseMs(args[i + 1], ms)) {
                reason = a + " needs a number of milliseconds";
                return false;
            }
            *target = ms;
            ++i;
        } else if (a.size() > 1 && a[0] == '-') {
            reason = "unknown option " + a;
            return false;
        } else if (out.path.empty()) {
            out.path = a;
        } else {
            reason = "more than one file given";
            return false;
        }
    }
    if (out.path.empty()) {
        reason = "no file given";
        return false;
    }
    return true;
}

std::string CueReportJson(const CueReportRequest& request, AudioCue* cueOut) {
    nlohmann::ordered_json doc;
    doc["file"] = request.path;

    std::string bytes;
    std::string_view payload;
    // cueFrame is true only when the tag bytes were read and the blob was found in them; otherwise
    // values stays an empty object.
    const bool found = ReadCueTagBytes(request.path, bytes) && FindCueBlob(bytes, payload);
    doc["cueFrame"] = found;
    nlohmann::ordered_json values = nlohmann::ordered_json::object();
    if (found) {
        for (const auto& [name, value] : ParseCueBlob(payload)) values[name] = value;
    }
    doc["values"] = values;

    // The cue is loaded from the file on its own, whatever the frame search found.
    AudioCue cue = LoadAudioCue(request.path);
    if (request.HasTiming()) {
        const PlaylistItem item = request.Item();
        doc["timing"] = {{"plannedStartMs", item.plannedStartMs}, {"stopMs", item.stopMs}, {"durationMs", item.durationMs}};
        ApplyPlaylistTiming(item, cue);
    } else {
        doc["timing"] = nullptr;
    }
    doc["cue"] = {{"durationMs", cue.durationMs},     {"startThisMs", cue.startThisMs}, {"startNextMs", cue.startNextMs},
                  {"endMs", cue.endMs},               {"fadeInMs", cue.fadeInMs},       {"fadeOutMs", cue.fadeOutMs},
                  {"hasDuration", cue.hasDuration},   {"hasStartNext", cue.hasStartNext}, {"hasEnd", cue.hasEnd}};
    if (cueOut) *cueOut = cue;
    return doc.dump(2);
}

}  // namespace orv
