/*
 * Builds a demo folder on disk for the reference server. It creates the directory tree, then
 * renders each item's audio by running ffmpeg as child processes and levels each file toward its
 * target loudness. It writes the cue frame and reads it back, writes the point's JSON, and finally
 * writes today's and tomorrow's playlist XML. The steps run in that order and stop at the first
 * failure, which fills the caller's reason string. Audio comes before planning so that slot times
 * are counted from the moment the files are ready. Slots hold pointers into the caller's item
 * vector, so that vector must outlive them.
 */
#include "DemoFolder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "DemoProgram.h"
#include "audio/AudioCue.h"
#include "audio/Loudness.h"
#include "core/Json.h"
#include "core/Paths.h"
#include "platform/ChildProcess.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "schedule/Playlist.h"

namespace orv::demo {

namespace {

using platform::ChildProcess;

// Flushes after every line so progress appears at once even when stdout is a pipe.
void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// "0.25", "24": seconds without trailing zeros.
std::string Seconds(uint32_t ms) {
    // %g drops trailing zeros and keeps up to six significant digits, e.g. 1500 gives "1.5".
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", ms / 1000.0);
    return buf;
}

// Escapes only &, < and >, which is enough for element text; quotes pass through unchanged, and
// the result is only used in element text and comments here.
std::string XmlText(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// The program's full path from PATH; "" when it is not there.
std::string FindInPath(const std::string& program) {
    // Falls back to a fixed search list when PATH is unset.
    const std::string path = platform::GetEnv("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    size_t begin = 0;
    // Using <= lets the segment after the last colon be read; empty segments are skipped. Once end
    // reaches the string's size, begin passes it and the loop stops.
    while (begin <= path.size()) {
        size_t end = path.find(':', begin);
        if (end == std::string::npos) end = path.size();
        const std::string dir = path.substr(begin, end - begin);
        if (!dir.empty()) {
            const std::string candidate = CombinePath(dir, program);
            const auto info = platform::Stat(candidate);
            // Returns the first entry that exists and is not a directory; whether it can be
            // executed is not checked.
            if (info && !info->isDirectory) return candidate;
        }
        begin = end + 1;
    }
    return "";
}

std::vector<std::string> FfmpegArgs(const DemoItem& item, const std::string& out) {
    // Overwrites any existing output (-y), never reads stdin, and prints only errors.
    std::vector<std::string> args{"-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    // The input is synthesised from the item's aevalsrc expression at 48 kHz for the whole file
    // length, e.g. fileMs 30000 gives d=30.
    args.insert(args.end(), {"-f", "lavfi", "-i", "aevalsrc='" + item.sound + "':s=48000:d=" + Seconds(item.fileMs)});
    // A soft entrance over the content start, and a close after the end point.
    args.insert(args.end(), {"-af", "afade=t=in:d=2.5,afade=t=out:st=" + Seconds(item.fileMs - 1500) + ":d=1.5"});
    args.insert(args.end(), {"-c:a", "libmp3lame", "-b:a", "128k"});
    args.insert(args.end(), {"-metadata", "title=Orvantis demo " + std::to_string(item.number) + ": " + item.title,
                             "-metadata", "artist=Orvantis demo", out});
    return args;
}

// Encodes every item's audio, a few encoders at a time.
bool GenerateAudio(const std::vector<DemoItem>& items, const std::string& mediaDir, std::string& reason) {
    const std::string ffmpeg = FindInPath("ffmpeg");
    if (ffmpeg.empty()) {
        reason = "the ffmpeg tool is not in PATH (scripts/setup.sh installs it)";
        return false;
    }
    // hardware_concurrency may report 0, so at least one encoder always runs.
    const size_t parallel = std::max(1u, std::thread::hardware_concurrency());
    // Children are kept in start order; each entry keeps its item so a failure can name the file.
    std::deque<std::pair<std::unique_ptr<ChildProcess>, const DemoItem*>> running;
    // Waits on the oldest child, not whichever ends first, and drops it from the queue; an empty
    // optional from WaitFor is reported as the two-minute limit passing.
    const auto finishOldest = [&]() {
        auto [child, item] = std::move(running.front());
        running.pop_front();
        const std::optional<int> code = child->WaitFor(120000);
        if (code == 0) return true;
        reason = "ffmpeg could not make media/" + item->source +
                 (code ? " (exit code " + std::to_string(*code) + ")" : " (it took over two minutes)");
        return false;
    };
    for (const DemoItem& item : items) {
        // When the queue is full, a place is freed by waiting on the oldest encoder; its failure
        // stops the run before more are started.
        if (running.size() >= parallel && !finishOldest()) return false;
        auto child = std::make_unique<ChildProcess>();
        if (!child->Start(ffmpeg, FfmpegArgs(item, CombinePath(mediaDir, item.source)), {})) {
            reason = "cannot start " + ffmpeg;
            return false;
        }
        running.emplace_back(std::move(child), &item);
    }
    // Drains the remaining encoders so every file exists before mastering begins.
    while (!running.empty()) {
        if (!finishOldest()) return false;
    }
    return true;
}

// "+12.3": decibels for a filter argument.
std::string Db(double db) {
    // Always signed with two decimals, e.g. 12 gives "+12.00" and -3.456 gives "-3.46".
    char buf[32];
    std::snprintf(buf, sizeof buf, "%+.2f", db);
    return buf;
}

// Brings each item to its master loudness: the generated sound measured, then turned up (a
// limiter keeping the hot ones' peaks under full scale) or down. Twice, as the limiter takes
// some of the level it was given.
bool MasterAudio(const std::vector<DemoItem>& items, const std::string& mediaDir, std::string& reason) {
    // No empty check here: MakeDemoFolder only calls this after GenerateAudio has found ffmpeg.
    const std::string ffmpeg = FindInPath("ffmpeg");
    for (const DemoItem& item : items) {
        const std::string path = CombinePath(mediaDir, item.source);
        const std::string temp = path + ".master.mp3";
        // At most two passes, with no measurement after the second, so the final level is whatever
        // that pass left.
        for (int round = 0; round < 2; ++round) {
            const LoudnessAnalysis measured = AnalyseLoudness(path, false);
            if (measured.status != LoudnessAnalysis::Status::Ok || !measured.measurement.integratedLufs) {
                reason = "media/" + item.source + " could not be measured";
                return false;
            }
            // Example: a -8 LUFS target measured at -20 gives +12.00 dB plus the limiter; a -28
            // target measured at -20 gives -8.00 dB, volume only.
            const double gain = item.masterLufs - *measured.measurement.integratedLufs;
            // Within 0.2 dB of the target the file is left alone, which also ends the loop before
            // a second pass.
            if (std::abs(gain) < 0.2) break;
            std::string filter = "volume=" + Db(gain) + "dB";
            // The limiter is only added when raising the level; limit=0.95 is a linear ceiling
            // just under full scale.
            if (gain > 0) filter += ",alimiter=limit=0.95:level=0:attack=2:release=40";
            ChildProcess child;
            const std::vector<std::string> args{"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", path,
                                                "-af", filter, "-c:a", "libmp3lame", "-b:a", "128k", temp};
            // Output goes to a temporary file that then replaces the source, so input and output
            // are never the same file; on any failure the temporary file is removed.
            if (!child.Start(ffmpeg, args, {}) || child.WaitFor(120000) != 0 || !platform::RenameReplace(temp, path)) {
                reason = "ffmpeg could not master media/" + item.source;
                (void)platform::RemoveFile(temp);
                return false;
            }
        }
    }
    return true;
}

// Writes the item's cue frame and reads it back as the player will.
bool TagAudio(const DemoItem& item, const std::string& path, std::string& reason) {
    // The check covers the five marks and that an end point was found; any difference fails the
    // run.
    if (!WriteAudioCue(path, item.cue, reason)) return false;
    const AudioCue cue = LoadAudioCue(path);
    const CueMarks& m = item.cue;
    if (cue.fadeInMs != m.fadeInMs || cue.startThisMs != m.startThisMs || cue.startNextMs != m.startNextMs ||
        cue.fadeOutMs != m.fadeOutMs || cue.endMs != m.endMs || !cue.hasEnd) {
        reason = "the cue read back from " + path + " differs from the one written";
        return false;
    }
    // This level is only printed: if the measurement fails, the line leaves the mastered part out
    // and the item still succeeds.
    const LoudnessAnalysis level = AnalyseLoudness(path, true);
    const LoudnessMeasurement& l = level.measurement;
    char mastered[96] = "";
    if (level.status == LoudnessAnalysis::Status::Ok && l.integratedLufs && l.truePeakDbfs) {
        std::snprintf(mastered, sizeof mastered, "mastered at %.1f LUFS (true peak %.1f dBTP), ", *l.integratedLufs,
                      *l.truePeakDbfs);
    }
    // The duration comes from the cue read back, the marks from the item.
    Say("media/" + item.source + ": " + item.title + ", " + mastered + Seconds(cue.durationMs) + " s; cue (s): fade-in " +
        Seconds(m.fadeInMs) + ", content " + Seconds(m.startThisMs) + ", next " + Seconds(m.startNextMs) +
        ", fade-out " + Seconds(m.fadeOutMs) + " to end " + Seconds(m.endMs));
    return true;
}

bool WriteText(const std::string& path, const std::string& text, std::string& reason) {
    if (platform::WriteFileAtomic(path, text)) return true;
    reason = "cannot write " + path;
    return false;
}

std::string PlaylistXml(const std::string& pointId, uint32_t dateKey, const std::vector<Slot>& slots) {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    x += "<!-- Orvantis demo playlist of point " + pointId + " for " + std::to_string(dateKey) +
         ". Times are milliseconds from local midnight. -->\n<PLAYLIST>\n";
    for (const Slot& s : slots) {
        const DemoItem& item = *s.item;
        // StartTime and PlanStartTime carry the same milliseconds-from-midnight value.
        const std::string start = std::to_string(s.startMs);
        x += "  <!-- " + ClockText(s.startMs) + " " + XmlText(item.title) + " -->\n";
        x += "  <ELEM>\n    <ID>" + item.id + "</ID>\n";
        x += "    <StartTime>" + start + "</StartTime>\n    <PlanStartTime>" + start + "</PlanStartTime>\n";
        // Runtime is end point minus content start, e.g. 28000 - 1000 = 27000 for a 24 s spacing.
        x += "    <Runtime>" + std::to_string(item.RuntimeMs()) + "</Runtime>\n";
        // Widened before adding, so the stop time is a plain sum: a start of 86,390,000 with a
        // 27,000 runtime gives 86,417,000, past midnight, not wrapped.
        x += "    <StopTime>" + std::to_string(uint64_t(s.startMs) + item.RuntimeMs()) + "</StopTime>\n";
        x += "    <File>" + XmlText(item.source) + "</File>\n";
        x += "    <Category>" + item.category + "</Category>\n";
        x += "    <Title>" + XmlText(item.title) + "</Title>\n  </ELEM>\n";
    }
    return x + "</PLAYLIST>\n";
}

// Keeps one day's slots in plan order.
std::vector<Slot> OnDate(const std::vector<Slot>& slots, uint32_t dateKey) {
    std::vector<Slot> out;
    for (const Slot& s : slots) {
        if (s.dateKey == dateKey) out.push_back(s);
    }
    return out;
}

bool WritePlaylist(const DemoRequest& r, uint32_t dateKey, const std::vector<Slot>& slots, const std::string& what,
                   std::string& reason) {
    // The playlists/<point> directory is created by MakeDemoFolder before this runs.
    const std::string relative = "playlists/" + r.pointId + "/" + std::to_string(dateKey) + ".xml";
    if (!WriteText(CombinePath(r.folder, relative), PlaylistXml(r.pointId, dateKey, slots), reason)) return false;
    Say(relative + ": " + what);
    return true;
}

// One line per planned item: "  HH:MM:SS  music  title".
void SaySchedule(const std::vector<Slot>& slots) {
    for (const Slot& s : slots) {
        // Pads or cuts to five characters so the titles line up, e.g. "ad" becomes "ad   ".
        std::string category = s.item->category;
        category.resize(5, ' ');
        Say("  " + ClockText(s.startMs) + "  " + category + "  " + s.item->title);
    }
}

// Today's playlist holds the items planned today; tomorrow's those planned after midnight,
// or else the same programme at the same times, so that a player left running meets it again.
bool WritePlaylists(const DemoRequest& r, const std::vector<DemoItem>& items, std::string& reason) {
    // The current time is read once so every date decision uses the same instant.
    const platform::DateTime now = platform::CurrentClock().LocalNow();
    const uint32_t today = DateKey(now);
    const uint32_t tomorrow = DateKey(platform::AddMilliseconds(now, 86400000));
    // Example: now 10:15:30.400 with the default 60 s lead gives 10:16:30.400, rounded up to
    // 10:16:31.
    const platform::DateTime first = NextWholeSecond(platform::AddMilliseconds(now, int64_t(r.startInSeconds) * 1000));
    const std::vector<Slot> slots = PlanSlots(items, first);

    const std::vector<Slot> todays = OnDate(slots, today);
    // With a long lead late in the evening, every slot can fall after midnight, leaving today
    // empty.
    if (todays.empty()) {
        Say("no playlist for today: the first item starts after midnight");
    } else {
        const std::string span = ClockText(todays.front().startMs) + " to " + ClockText(todays.back().startMs);
        if (!WritePlaylist(r, today, todays, "today, " + std::to_string(todays.size()) + " items from " + span,
                           reason)) {
            return false;
        }
        SaySchedule(todays);
    }
    std::vector<Slot> tomorrows = OnDate(slots, tomorrow);
    // When the programme crosses midnight, tomorrow gets exactly the slots past it, and its
    // schedule is printed.
    if (!tomorrows.empty()) {
        if (!WritePlaylist(r, tomorrow, tomorrows,
                           "tomorrow, the " + std::to_string(tomorrows.size()) + " items after midnight", reason)) {
            return false;
        }
        SaySchedule(tomorrows);
        return true;
    }
    // Otherwise the same plan is shifted by 24 hours and its part on tomorrow's date is written;
    // slots landing on a later date are dropped, and this schedule is not printed.
    tomorrows = OnDate(PlanSlots(items, platform::AddMilliseconds(first, 86400000)), tomorrow);
    return WritePlaylist(r, tomorrow, tomorrows, "tomorrow, the same items at the same times", reason);
}

}  // namespace

bool MakeDemoFolder(const DemoRequest& r, std::string& reason) {
    const std::string media = CombinePath(r.folder, "media");
    // Creates media/music, media/ad, points and the point's playlist directory before anything is
    // written into them.
    for (const std::string& dir : {CombinePath(media, "music"), CombinePath(media, "ad"),
                                   CombinePath(r.folder, "points"), CombinePath(r.folder, "playlists/" + r.pointId)}) {
        if (!EnsureDirectoryTree(dir)) {
            reason = "cannot create the folder " + dir;
            return false;
        }
    }
    const std::vector<DemoItem> items = DemoItems(r.items);
    // Short-circuits, so mastering never runs when generation failed.
    if (!GenerateAudio(items, media, reason) || !MasterAudio(items, media, reason)) return false;
    for (const DemoItem& item : items) {
        if (!TagAudio(item, CombinePath(media, item.source), reason)) return false;
    }

    const std::string point = "points/" + r.pointId + ".json";
    // The password is JSON-escaped; the shop name is fixed.
    const std::string json = "{\"password\":\"" + EscapeJson(r.password) + "\",\"name\":\"Orvantis demo shop\"}\n";
    if (!WriteText(CombinePath(r.folder, point), json, reason)) return false;
    Say(point + ": point " + r.pointId + " with its password");

    // Planned from now, once the audio exists, so that the first item is the full lead time away.
    return WritePlaylists(r, items, reason);
}

}  // namespace orv::demo
