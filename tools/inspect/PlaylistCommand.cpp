/*
 * Parses a playlist XML file and prints what the schedule lookup makes of it at a time of day: the
 * element count, dropped IDs, the current and next item indexes, and every playable item with its
 * timing. ParseTimeOfDay turns the --at argument into milliseconds from midnight; without --at the
 * current time is used.
 */
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "InspectCommands.h"
#include "platform/FileSystem.h"
#include "schedule/Playlist.h"
#include "schedule/ScheduleLookup.h"

namespace orv::inspect {

std::optional<uint32_t> ParseTimeOfDay(std::string_view text) {
    unsigned h = 0, m = 0, s = 0, ms = 0;
    const auto digits = [&](size_t pos, size_t count, unsigned& out) {
        if (pos + count > text.size()) return false;
        out = 0;
        for (size_t i = pos; i < pos + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            out = out * 10 + static_cast<unsigned>(text[i] - '0');
        }
        return true;
    };
    // Only these two exact lengths are accepted, so "1:02:03" or "01:02:03.5" fail.
    if (text.size() != 8 && text.size() != 12) return std::nullopt;
    if (!digits(0, 2, h) || text[2] != ':' || !digits(3, 2, m) || text[5] != ':' || !digits(6, 2, s)) {
        return std::nullopt;
    }
    if (text.size() == 12 && (text[8] != '.' || !digits(9, 3, ms))) return std::nullopt;
    // Ranges are checked after parsing, so "24:00:00" or "12:60:00" is rejected. "01:02:03.250"
    // gives 3723 s, which is 3723000 ms, plus 250, for 3723250; "23:59:59.999" gives the largest
    // value, 86399999.
    if (h > 23 || m > 59 || s > 59) return std::nullopt;
    return ((h * 60 + m) * 60 + s) * 1000 + ms;
}

namespace {

const char* Reason(PlaylistParseStatus status) {
    switch (status) {
        case PlaylistParseStatus::Unreadable: return "the file cannot be read";
        case PlaylistParseStatus::NotXml: return "the file is not a well-formed XML document";
        case PlaylistParseStatus::NoElems: return "the document has no ELEM elements";
        case PlaylistParseStatus::NoPlayableItems: return "no ELEM element names an audio file";
        case PlaylistParseStatus::Ok: break;
    }
    // Ok has no reason, so it maps to an empty string.
    return "";
}

}  // namespace

int RunPlaylistCommand(int argc, char** argv) {
    const char* file = nullptr;
    std::optional<uint32_t> at;
    for (int i = 0; i < argc; ++i) {
        // A trailing "--at" with no value falls through to the usage branch, because it starts
        // with '-'.
        if (std::strcmp(argv[i], "--at") == 0 && i + 1 < argc) {
            at = ParseTimeOfDay(argv[++i]);
            if (!at) {
                std::fprintf(stderr, "orvantis-inspect: --at wants HH:MM:SS or HH:MM:SS.mmm, not '%s'\n", argv[i]);
                return 1;
            }
        } else if (!file && argv[i][0] != '-') {
            file = argv[i];
        } else {
            std::fputs("usage: orvantis-inspect playlist FILE [--at HH:MM:SS[.mmm]]\n", stderr);
            return 1;
        }
    }
    if (!file) {
        std::fputs("usage: orvantis-inspect playlist FILE [--at HH:MM:SS[.mmm]]\n", stderr);
        return 1;
    }
    const uint32_t atMs = at ? *at : MillisecondsFromMidnight();

    Playlist playlist;
    PlaylistParseReport report;
    // Reading is capped at kMaxPlaylistBytes, and the XML is parsed only when the read succeeds.
    // Any status other than Ok ends the command with exit code 1.
    if (const auto xml = platform::ReadFile(file, kMaxPlaylistBytes)) report = ParsePlaylistXml(*xml, 0, playlist);
    if (report.status != PlaylistParseStatus::Ok) {
        std::fprintf(stderr, "orvantis-inspect: nothing playable in %s: %s\n", file, Reason(report.status));
        return 1;
    }

    nlohmann::ordered_json j;
    j["file"] = file;
    j["elemCount"] = report.elemCount;
    j["droppedIds"] = report.droppedIds;
    j["at"] = atMs;
    // Both indexes are looked up at atMs, which is the --at time or now.
    j["currentIndex"] = FindCurrentIndex(playlist, atMs);
    j["nextIndex"] = FindNextIndexAfter(playlist, atMs);
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const PlaylistItem& item : playlist.items) {
        items.push_back({{"id", item.id},
                         {"category", item.category},
                         {"source", item.source},
                         {"localPath", item.localPath},
                         {"plannedStartMs", item.plannedStartMs},
                         {"durationMs", item.durationMs},
                         {"stopMs", item.stopMs},
                         {"playlistIndex", item.playlistIndex}});
    }
    j["items"] = std::move(items);
    std::printf("%s\n", j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    return 0;
}

}  // namespace orv::inspect
