#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DateTime.h"

namespace orv {

// Times of day are milliseconds from local midnight.
struct PlaylistItem {
    std::string id;
    std::string category;   // lower-cased as written; later one of "music", "ad", "content"
    std::string source;     // path or URL as written; never empty in a loaded playlist
    std::string localPath;  // the local file to play, once prepared
    uint32_t plannedStartMs = 0;
    uint32_t durationMs = 0;
    uint32_t stopMs = 0;
    uint32_t playlistIndex = 0;  // position among all ELEM elements, dropped ones included
};

struct Playlist {
    uint32_t date = 0;  // date key; 0 = no playlist
    std::vector<PlaylistItem> items;
};

// Earlier planned start first; equal starts by id, byte by byte.
bool ByStart(const PlaylistItem& a, const PlaylistItem& b);

// Schedules are a few hundred kilobytes; a file far larger is not read (or downloaded) as a
// playlist. Parsing costs memory many times the file's size, so the cap stays well below that.
inline constexpr uint64_t kMaxPlaylistBytes = 16ull * 1024 * 1024;

enum class PlaylistParseStatus { Ok, Unreadable, NotXml, NoElems, NoPlayableItems };

struct PlaylistParseReport {
    PlaylistParseStatus status = PlaylistParseStatus::Unreadable;
    size_t elemCount = 0;
    std::vector<std::string> droppedIds;  // ids of ELEMs without a source, in document order
};

// Empties the playlist, sets its date and loads the items of the document, sorted; logs nothing.
PlaylistParseReport ParsePlaylistXml(std::string_view xml, uint32_t dateKey, Playlist& playlist);

// The same from a file, with one log line per failure and per dropped item; true when at
// least one item was loaded.
bool LoadPlaylistXml(const std::string& path, uint32_t dateKey, Playlist& playlist);
// The same on a document already in memory; `origin` names it in log lines.
bool LoadPlaylistXmlText(std::string_view xml, const std::string& origin, uint32_t dateKey, Playlist& playlist);

uint32_t MillisecondsFromMidnight();
uint32_t DateKey(const platform::DateTime& date);
inline constexpr int64_t kDayMs = 86400000;
// Milliseconds from the midnight that begins date key `from` to the one that begins `to`.
int64_t MidnightsApartMs(uint32_t from, uint32_t to);
// Now, in milliseconds from the midnight that begins date key `date` (one clock reading): past
// 86,400,000 once that day is over, negative before it begins. A playlist's times are on this scale.
int64_t MillisecondsSinceMidnightOf(uint32_t date);
std::string DateFileName(const platform::DateTime& date);

std::string FileNameFromPathOrUrl(std::string_view text);
std::string FileNameFromLocalPath(std::string_view path);
std::string ScheduleMediaIdentity(std::string_view source);
bool IsKnownCategory(std::string_view text);
std::string CategoryFromSource(std::string_view source, std::string_view category);
bool IsDigits(std::string_view text, size_t n);

}  // namespace orv
