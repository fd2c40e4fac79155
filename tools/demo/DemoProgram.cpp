/*
 * Builds the demo programme in memory without touching files. DemoItems turns a count into items:
 * one chime ad at index count / 2, and music arpeggios whose root note, chord, direction and speed
 * rotate through fixed tables. Each item's cue marks and file length are derived from its spacing.
 * PlanSlots then places the items one spacing apart from a first instant, recording each one's
 * date and time of day. Small helpers format the numbers that the ffmpeg expressions, file names
 * and console lines need.
 */
#include "DemoProgram.h"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "schedule/Playlist.h"

namespace orv::demo {

namespace {

// Roots of the music items, in the order they are used: twelve different notes first.
struct Note {
    const char* name;
    // Semitones from A3, which DemoItems takes as 220 Hz; negative values lie below it.
    int semitonesFromA3;
};
// clang-format off
constexpr std::array<Note, 19> kMusicRoots{{
    {"A", 0}, {"D", 5}, {"F", 8}, {"C", 3}, {"G", 10}, {"E", 7}, {"B", 2}, {"B flat", 1}, {"E flat", 6},
    {"C sharp", 4}, {"F sharp", 9}, {"A flat", 11}, {"low E", -5}, {"low F", -4}, {"low F sharp", -3},
    {"low G", -2}, {"low G sharp", -1}, {"high A", 12}, {"high B flat", 13},
}};
// clang-format on
static_assert(kMusicRoots.size() + 1 >= kMaxItems);

struct Chord {
    const char* quality;
    // ArpeggioSound picks one ratio per note step, in this order or reversed.
    std::array<double, 4> ratios;  // the arpeggio's notes over the root
};
// Music item k uses chord k mod 4, so the four chords repeat every four music items.
constexpr std::array<Chord, 4> kChords{{
    {"major", {1, 1.25, 1.5, 2}},
    {"minor", {1, 1.2, 1.5, 2}},
    {"major seventh", {1, 1.25, 1.5, 1.875}},
    {"suspended", {1, 4.0 / 3.0, 1.5, 2}},
}};
// Notes per second of music item k, chosen by k mod 4.
constexpr std::array<int, 4> kNotesPerSecond{4, 3, 5, 6};
// Spacing of item i, the ad included, chosen by i mod 10.
constexpr std::array<uint32_t, 10> kSpacingSeconds{24, 21, 27, 22, 29, 25, 20, 30, 23, 26};

constexpr double kAdRootHz = 659.25;  // E5

// Cue layout in the file: a short roll-in with the fade-in, the content from 1 s, the fade-out
// from one second before the next item starts until 3 s after it, then 2 s that the end cuts.
constexpr uint32_t kFadeInMs = 250;
// Example for a 24 s spacing: fade-in 250, content 1000, fade-out 24000, next 25000, end 28000,
// file 30000 ms.
constexpr uint32_t kContentStartMs = 1000;
constexpr uint32_t kFadeLeadMs = 1000;
constexpr uint32_t kOverlapMs = 3000;
constexpr uint32_t kTailMs = 2000;

// Four significant digits, e.g. 293.66 gives "293.7" and 4 gives "4".
std::string Num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4g", v);
    return buf;
}

// Spaces become hyphens and letters become lower case, e.g. "B flat major" gives "b-flat-major";
// nothing is removed.
std::string Slug(const std::string& text) {
    std::string s;
    for (char c : text) s.push_back(c == ' ' ? '-' : char(std::tolower(static_cast<unsigned char>(c))));
    return s;
}

std::string TwoDigits(int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", n);
    return buf;
}

// A steady root with its fifth, and a plucked arpeggio an octave up.
std::string ArpeggioSound(double root, const Chord& chord, bool descending, int notesPerSecond) {
    const std::string t = Num(notesPerSecond);
    // Counts note steps 0, 1, 2, 3, 0, ... at notesPerSecond.
    const std::string step = "mod(floor(t*" + t + "),4)";
    std::string ratio;
    // Built from the last step inward, giving
    // if(eq(step,0),r0,if(eq(step,1),r1,if(eq(step,2),r2,r3))); descending reads the ratios back
    // to front.
    for (int i = 3; i >= 0; --i) {
        const double r = chord.ratios[size_t(descending ? 3 - i : i)];
        ratio = i == 3 ? Num(r) : "if(eq(" + step + "," + std::to_string(i) + ")," + Num(r) + "," + ratio + ")";
    }
    // Each pluck restarts at its step and decays by exp(-3 times the elapsed part of the step),
    // sounding an octave above the root times that step's ratio.
    return "0.22*sin(2*PI*" + Num(root) + "*t)+0.07*sin(2*PI*" + Num(root * 1.5) + "*t)+0.2*exp(-3*mod(t*" + t +
           ",1))*sin(2*PI*" + Num(root * 2) + "*" + ratio + "*t)";
}

// A pulsing bed under a "ding-dong" chime, twice a second.
std::string ChimeSound(double root) {
    // The bed wavers between 0.6 and 1.0 of its level five times a second. Each half-second chime
    // decays from its start, at 1.5 times the root in the first half of a second and 1.2 times in
    // the second.
    return "0.22*(0.8+0.2*sin(2*PI*5*t))*sin(2*PI*" + Num(root) + "*t)+0.25*exp(-4*mod(t*2,1))*sin(2*PI*" + Num(root) +
           "*if(lt(mod(t,1),0.5),1.5,1.2)*t)";
}

}  // namespace

std::vector<DemoItem> DemoItems(int count) {
    std::vector<DemoItem> items;
    // Example: count 6 puts the ad at index 3, item demo-04; count 2 makes the second item the ad.
    const int adIndex = count / 2;
    int musicIndex = 0;
    for (int i = 0; i < count; ++i) {
        DemoItem item;
        item.number = i + 1;
        item.id = "demo-" + TwoDigits(item.number);
        if (i == adIndex) {
            item.category = "ad";
            item.title = "ding-dong chime";
            item.source = "ad/" + TwoDigits(item.number) + "-chime.mp3";
            item.rootHz = kAdRootHz;
            item.sound = ChimeSound(item.rootHz);
        } else {
            // musicIndex skips the ad, so the 19 roots cover up to 20 items.
            const Note& note = kMusicRoots[size_t(musicIndex)];
            const Chord& chord = kChords[size_t(musicIndex) % kChords.size()];
            item.category = "music";
            item.title = std::string(note.name) + " " + chord.quality + " arpeggio";
            item.source =
                "music/" + TwoDigits(item.number) + "-" + Slug(std::string(note.name) + " " + chord.quality) + ".mp3";
            // With A3 at 220 Hz, "D" at 5 semitones up gives about 293.7 Hz.
            item.rootHz = 220.0 * std::pow(2.0, note.semitonesFromA3 / 12.0);
            item.sound = ArpeggioSound(item.rootHz, chord, musicIndex % 2 == 1,
                                       kNotesPerSecond[size_t(musicIndex) % kNotesPerSecond.size()]);
            ++musicIndex;
        }
        // Alternates by position with the ad counted, so hot and quiet items follow each other.
        item.masterLufs = i % 2 == 0 ? kHotMasterLufs : kQuietMasterLufs;
        item.spacingMs = kSpacingSeconds[size_t(i) % kSpacingSeconds.size()] * 1000;
        item.cue.fadeInMs = kFadeInMs;
        item.cue.startThisMs = kContentStartMs;
        // The fade-out starts one second before the next item's content, and the end point falls
        // three seconds into it.
        item.cue.fadeOutMs = kContentStartMs + item.spacingMs - kFadeLeadMs;
        item.cue.startNextMs = kContentStartMs + item.spacingMs;
        item.cue.endMs = item.cue.startNextMs + kOverlapMs;
        item.fileMs = item.cue.endMs + kTailMs;
        items.push_back(std::move(item));
    }
    return items;
}

std::vector<Slot> PlanSlots(const std::vector<DemoItem>& items, const platform::DateTime& first) {
    std::vector<Slot> slots;
    // offset sums spacings: with 24 s and 21 s, the third item starts 45 s after the first.
    int64_t offset = 0;
    for (const DemoItem& item : items) {
        const platform::DateTime at = platform::AddMilliseconds(first, offset);
        // The time of day comes from the shifted instant, so an item after midnight gets the new
        // date and a small value.
        const uint32_t ms = ((uint32_t(at.hour) * 60 + at.minute) * 60 + at.second) * 1000 + at.millisecond;
        slots.push_back({&item, DateKey(at), ms});
        offset += item.spacingMs;
    }
    return slots;
}

platform::DateTime NextWholeSecond(const platform::DateTime& first) {
    // Example: millisecond 400 adds 600 ms; an exact second is returned unchanged.
    return first.millisecond ? platform::AddMilliseconds(first, 1000 - first.millisecond) : first;
}

std::string ClockText(uint32_t msOfDay) {
    const uint32_t s = msOfDay / 1000;
    char buf[16];
    // Hours wrap at 24, so a time past midnight still prints as a clock time.
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", s / 3600 % 24, s / 60 % 60, s % 60);
    return buf;
}

}  // namespace orv::demo
