/*
 * Checks the cache naming helpers: `CacheFileNameFromUrl` builds the SHA-256 hex of the URL cut at
 * the first "?" or "#", plus an extension taken from the last path segment; `HasCacheFileNameForm`
 * recognises such names; `IsDecodableAudioFile` judges audio by extension; and
 * `ContainedRelativePath` normalises a relative source or refuses it when it could leave its
 * folder.
 */
#include <gtest/gtest.h>

#include <optional>

#include "media/CacheNames.h"
#include "platform/Sha256.h"

namespace orv {
namespace {

// The hex digest that a cache name should start with.
std::string Hex(const std::string& text) { return platform::Sha256Hex(*platform::Sha256Of(text)); }

TEST(CacheFileNameFromUrl, HashOfTheUrlWithoutQueryOrFragment) {
    const std::string base = "http://h.example/media/music/a.mp3";
    const std::string expected = Hex(base) + ".mp3";
    // The URL is cut at whichever of "?" or "#" comes first, so "#f?x=1" and "?x=1#f" both give
    // the plain URL's name.
    for (const char* url : {"http://h.example/media/music/a.mp3", "http://h.example/media/music/a.mp3?x=1",
                            "http://h.example/media/music/a.mp3#frag", "http://h.example/media/music/a.mp3#f?x=1",
                            "http://h.example/media/music/a.mp3?x=1#f"}) {
        EXPECT_EQ(CacheFileNameFromUrl(url), expected) << url;
    }
    // Nothing else is normalised.
    EXPECT_NE(CacheFileNameFromUrl("http://h.example/media/music/A.mp3"), expected);
    EXPECT_NE(CacheFileNameFromUrl("http://h.example/media/music/a%2Emp3"), expected);
}

TEST(CacheFileNameFromUrl, ExtensionRules) {
    struct Case {
        const char* url;
        const char* extension;
    };
    // The extension is taken after the last dot of the last segment and is at most 12 characters
    // counting the dot; a ":" in it becomes "_", a dot in a folder name gives no extension, and a
    // trailing dot gives none.
    const Case cases[] = {
        {"http://h/a/track.abcdefghijkl", ""},  // 13 characters with the dot: too long
        {"http://h/a/track.abcdefghijk", ".abcdefghijk"},  // 12: kept
        {"http://h/a/track.mpeg4audio", ".mpeg4audio"},
        {"http://h/a/a.b.mp3", ".mp3"},
        {"http://h/a/x.", ""},
        {"http://h/a/x", ""},
        {"http://h/a/", ""},
        {"http://h/a/x.m:3", ".m_3"},
        {"http://h/a\\b.wav", ".wav"},
        {"http://h/a.d/x", ""},
    };
    // None of these URLs has a query or fragment, so the hash covers the whole URL.
    for (const Case& c : cases) EXPECT_EQ(CacheFileNameFromUrl(c.url), Hex(c.url) + c.extension) << c.url;
}

TEST(CacheNames, CacheFileNameForm) {
    const std::string hex64(64, 'a');
    EXPECT_TRUE(HasCacheFileNameForm(hex64 + ".mp3"));
    // Hex digits are accepted in either case.
    EXPECT_TRUE(HasCacheFileNameForm(std::string(32, 'F') + std::string(32, '0') + ".wav"));
    EXPECT_FALSE(HasCacheFileNameForm(std::string(63, 'a') + ".mp3"));
    EXPECT_FALSE(HasCacheFileNameForm(std::string(65, 'a') + ".mp3"));
    // Exactly one extension may follow the 64 digits.
    EXPECT_FALSE(HasCacheFileNameForm(hex64 + ".tar.mp3"));
    EXPECT_FALSE(HasCacheFileNameForm(std::string(63, 'a') + "g.mp3"));
    EXPECT_FALSE(HasCacheFileNameForm(hex64));
}

TEST(CacheNames, AudioFileByItsExtension) {
    for (const char* name : {"a.mp3", "A.WAV", "x.Wma", "b.flac", "c.ogg", "d.OPUS", "e.m4a", "f.aiff"}) {
        EXPECT_TRUE(IsDecodableAudioFile(name)) << name;
    }
    // A bare ".mp3" has no name before its dot, and "mp3" has no dot, so neither counts as audio.
    for (const char* name : {".mp3", "a.mp3.download", "notes.txt", "mp3"}) {
        EXPECT_FALSE(IsDecodableAudioFile(name)) << name;
    }
}

TEST(CacheNames, RelativeSourcesStayInsideTheirFolder) {
    struct Case {
        const char* source;
        std::optional<std::string> expected;
    };
    // Backslashes become slashes and "." and empty segments are dropped. Anything that climbs out
    // with "..", is absolute, uses UNC, carries a drive letter, or names the folder itself gives
    // no path; "..." is an ordinary name.
    const Case cases[] = {
        {"jingles/x.mp3", "jingles/x.mp3"},
        {"jingles\\x.mp3", "jingles/x.mp3"},
        {"./a//b.mp3", "a/b.mp3"},
        {"x.mp3", "x.mp3"},
        {"...", "..."},
        {"../x.mp3", std::nullopt},
        {"a/../../x.mp3", std::nullopt},
        {"a\\..\\x.mp3", std::nullopt},
        {"a/..", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"\\\\server\\share\\x.mp3", std::nullopt},
        {"C:\\music\\x.mp3", std::nullopt},
        {"c:x.mp3", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"./", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ContainedRelativePath(c.source), c.expected) << c.source;
}

}  // namespace
}  // namespace orv
