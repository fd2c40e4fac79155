/*
 * Tests LoadPlaylistXml end to end through a real file in a temporary folder. They cover which
 * elements fill each item field and the defaults, sorting and the kept document index, and
 * dropping items that have no source. They also cover the failure path, which empties the playlist
 * and logs errors, text conversion to UTF-8, and limits on nesting, entity expansion and file
 * size. The fixture points the logger at the same folder, so each test can search the log for the
 * exact lines the loader writes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "core/Logger.h"
#include "helpers/TempDir.h"
#include "schedule/Playlist.h"

namespace orv {
namespace {

using test::ReadFileText;
using test::TempDir;
using test::WriteFile;

// Wraps the given elements in an XML declaration and a PLAYLIST root; other tests use other root
// names and still load, so the root name is not checked.
std::string Doc(const std::string& elems) { return "<?xml version=\"1.0\"?>\n<PLAYLIST>" + elems + "</PLAYLIST>"; }

// Loads from a real file, with the log in the same temporary folder.
class PlaylistXmlTest : public ::testing::Test {
protected:
    // A fresh Init per test and a Reset after it keep each test's log apart, so finds and line
    // counts see only that test's output.
    void SetUp() override { Logger::Init(tmp / "logs"); }
    void TearDown() override { Logger::Reset(); }

    // Writes the text to the fixture's file and loads it into the one shared playlist, so each
    // call replaces the previous result; the default date matches the file name.
    bool Load(const std::string& xml, uint32_t date = 20261213) {
        WriteFile(path, xml);
        return LoadPlaylistXml(path, date, playlist);
    }
    std::string Log() const { return ReadFileText(tmp / "logs/Orvantis.log"); }
    size_t LogLines() const {
        const std::string log = Log();
        return static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
    }

    TempDir tmp;
    // tmp is declared above path, and members are initialized in declaration order, so the folder
    // exists before path is built from it.
    std::string path = tmp / "playlist_20261213.xml";
    Playlist playlist;
};

TEST_F(PlaylistXmlTest, ReadsEveryFieldAndSorts) {
    ASSERT_TRUE(Load(Doc(R"(
        <ELEM><ID>B</ID><StartTime>3600000</StartTime><Runtime>180000</Runtime><StopTime>3700000</StopTime>
              <File>https://h/media/b.mp3?t=1</File><Category>Music</Category></ELEM>
        <ELEM><ID> A </ID><StartTime>9</StartTime><PlanStartTime> 1000 </PlanStartTime><Runtime>5000</Runtime>
              <File> ad/spot.mp3 </File><Type>Jingle</Type></ELEM>)")));
    EXPECT_EQ(playlist.date, 20261213u);
    ASSERT_EQ(playlist.items.size(), 2u);
    const PlaylistItem& a = playlist.items[0];
    EXPECT_EQ(a.id, "A");
    // Type supplies the category when Category is absent; the value is lowercased, and a name
    // outside the known set, such as "jingle", is kept as it is.
    EXPECT_EQ(a.category, "jingle");
    EXPECT_EQ(a.source, "ad/spot.mp3");
    EXPECT_EQ(a.localPath, "");
    // PlanStartTime wins over StartTime (1000, not 9), and with no StopTime the stop is start plus
    // runtime, 1000 + 5000 = 6000.
    EXPECT_EQ(a.plannedStartMs, 1000u);
    EXPECT_EQ(a.durationMs, 5000u);
    EXPECT_EQ(a.stopMs, 6000u);
    // The items are sorted by start, but playlistIndex keeps the position in the document: A came
    // second, so it holds 1.
    EXPECT_EQ(a.playlistIndex, 1u);
    const PlaylistItem& b = playlist.items[1];
    EXPECT_EQ(b.id, "B");
    EXPECT_EQ(b.category, "music");
    EXPECT_EQ(b.source, "https://h/media/b.mp3?t=1");
    EXPECT_EQ(b.plannedStartMs, 3600000u);
    EXPECT_EQ(b.durationMs, 180000u);
    // An explicit StopTime is kept even though start plus runtime would be 3780000.
    EXPECT_EQ(b.stopMs, 3700000u);
    EXPECT_EQ(b.playlistIndex, 0u);
    // The summary counts ELEM nodes and playable items separately, and log lines end with "\r\n".
    EXPECT_NE(Log().find("[INFO] Playlist XML parsed: 2 nodes, 2 playable items, date=20261213\r\n"),
              std::string::npos)
        << Log();
}

TEST_F(PlaylistXmlTest, NumberDefaults) {
    struct Case {
        const char* elem;
        uint32_t start, duration, stop;
    };
    // Empty or blank PlanStartTime counts as absent and falls back to StartTime. Any other text is
    // read by its leading digits, so "abc" gives 0 and "12abc" gives 12. Numbers above the
    // uint32_t range clamp to 4294967295. The derived stop is summed in 32 bits, so 4294967295 + 1
    // wraps to 0. A present StopTime of "-5" yields 0 instead of the derived sum.
    const Case cases[] = {
        {"<StartTime>3600000</StartTime>", 3600000, 0, 3600000},
        {"", 0, 0, 0},
        {"<PlanStartTime>1000</PlanStartTime><Runtime>5000</Runtime>", 1000, 5000, 6000},
        {"<StartTime>7</StartTime><PlanStartTime></PlanStartTime>", 7, 0, 7},
        {"<StartTime>7</StartTime><PlanStartTime>  </PlanStartTime>", 7, 0, 7},
        {"<PlanStartTime>abc</PlanStartTime><Runtime>12abc</Runtime>", 0, 12, 12},
        {"<PlanStartTime>99999999999</PlanStartTime><Runtime>1</Runtime>", 4294967295u, 1, 0},  // sum wraps
        {"<PlanStartTime>4294967296</PlanStartTime><StopTime>-5</StopTime>", 4294967295u, 0, 0},
        {"<PlanStartTime>1<b>2</b>3</PlanStartTime>", 123, 0, 123},  // text of the whole element
        {"<x><StartTime>500</StartTime></x>", 0, 0, 0},             // numbers are direct children only
    };
    // Every case adds a File so the item is playable and the test can read the first item.
    for (const Case& tc : cases) {
        ASSERT_TRUE(Load(Doc(std::string("<ELEM><File>a.mp3</File>") + tc.elem + "</ELEM>"))) << tc.elem;
        const PlaylistItem& item = playlist.items.at(0);
        EXPECT_EQ(item.plannedStartMs, tc.start) << tc.elem;
        EXPECT_EQ(item.durationMs, tc.duration) << tc.elem;
        EXPECT_EQ(item.stopMs, tc.stop) << tc.elem;
    }
}

TEST_F(PlaylistXmlTest, SourceAndCategoryLookupOrder) {
    struct Case {
        const char* elem;
        const char* source;
        const char* category;
    };
    // Source elements are found at any depth, and their names are case-sensitive. An empty or
    // blank value is skipped, and the next element of any name is tried. URL wins over FileName
    // and Name, FileName wins over Name, and Path wins over FilePath and AudioFile. CDATA and
    // &amp; decode to plain text. For the category, Type wins over Kind, MaterialType wins over
    // ContentType and Kind, and a blank Category falls through to Kind. Without any category
    // element it stays empty.
    const Case cases[] = {
        {"<x><y><Name>deep.mp3</Name></y></x>", "deep.mp3", ""},
        {"<File></File><URL>http://h/u.mp3</URL>", "http://h/u.mp3", ""},
        {"<Name>n</Name><Url>u</Url><URL>U</URL><FileName>fn</FileName>", "U", ""},
        {"<Name>n</Name><FileName>fn</FileName>", "fn", ""},
        {"<AudioFile>af</AudioFile><FilePath>fp</FilePath><Path>p</Path>", "p", ""},
        {"<x><File> </File></x><File>second</File>", "second", ""},  // every element of a name counts
        {"<file>lower</file><Name>n</Name>", "n", ""},                 // names are case-sensitive
        {"<File><![CDATA[C:\\m\\a&b.mp3]]></File>", "C:\\m\\a&b.mp3", ""},
        {"<File>a &amp; b.mp3</File>", "a & b.mp3", ""},
        {"<File>f</File><Kind>K</Kind><Type>T</Type>", "f", "t"},
        {"<File>f</File><Kind>K</Kind><ContentType>C</ContentType><MaterialType>M</MaterialType>", "f", "m"},
        {"<File>f</File><Category> </Category><Kind>Ad</Kind>", "f", "ad"},
        {"<File>f</File><meta><Category>CONTENT</Category></meta>", "f", "content"},
    };
    for (const Case& tc : cases) {
        ASSERT_TRUE(Load(Doc(std::string("<ELEM>") + tc.elem + "</ELEM>"))) << tc.elem;
        EXPECT_EQ(playlist.items.at(0).source, tc.source) << tc.elem;
        EXPECT_EQ(playlist.items.at(0).category, tc.category) << tc.elem;
    }
}

// Ties on start are sorted by ByStart, so Z (start 4) leads and A10 precedes A9 by bytes.
TEST_F(PlaylistXmlTest, EqualStartsSortByIdBytes) {
    ASSERT_TRUE(Load(Doc("<ELEM><ID>A9</ID><File>9</File><PlanStartTime>5</PlanStartTime></ELEM>"
                         "<ELEM><ID>A10</ID><File>10</File><PlanStartTime>5</PlanStartTime></ELEM>"
                         "<ELEM><ID>Z</ID><File>z</File><PlanStartTime>4</PlanStartTime></ELEM>")));
    ASSERT_EQ(playlist.items.size(), 3u);
    EXPECT_EQ(playlist.items[0].id, "Z");
    EXPECT_EQ(playlist.items[1].id, "A10");
    EXPECT_EQ(playlist.items[2].id, "A9");
}

// An item with no source is logged and skipped on its own while the others load. The gap in
// playlistIndex (0 then 2) shows which node went missing, and the node count of 3 still includes
// it.
TEST_F(PlaylistXmlTest, ItemsWithoutSourceAreDroppedOneByOne) {
    ASSERT_TRUE(Load(Doc("<ELEM><ID>1</ID><File>a</File></ELEM>"
                         "<ELEM><ID>2</ID><Category>ad</Category></ELEM>"
                         "<ELEM><ID>3</ID><File>c</File><PlanStartTime>1</PlanStartTime></ELEM>")));
    ASSERT_EQ(playlist.items.size(), 2u);
    EXPECT_EQ(playlist.items[0].playlistIndex, 0u);
    EXPECT_EQ(playlist.items[1].playlistIndex, 2u);
    const std::string log = Log();
    EXPECT_NE(log.find("[ERROR] Playlist item has no file path, id=2\r\n"), std::string::npos) << log;
    // find and rfind meet at the same offset only when exactly one ERROR line exists.
    EXPECT_EQ(log.find("[ERROR]"), log.rfind("[ERROR]")) << log;
    EXPECT_NE(log.find("Playlist XML parsed: 3 nodes, 2 playable items, date=20261213"), std::string::npos) << log;
}

// ELEM elements are collected at any depth in document order, including one nested in another, and
// both of those count as items.
TEST_F(PlaylistXmlTest, ElemsAnywhereInDocumentOrder) {
    ASSERT_TRUE(Load("<root><a><ELEM><ID>x</ID><File>1</File></ELEM></a><ELEM><ID>y</ID>"
                     "<ELEM><ID>z</ID><File>2</File></ELEM></ELEM></root>"));
    // The outer y has no File of its own but finds its nested ELEM's file among its descendants.
    ASSERT_EQ(playlist.items.size(), 3u);
    EXPECT_EQ(playlist.items[0].id, "x");
    EXPECT_EQ(playlist.items[1].id, "y");
    EXPECT_EQ(playlist.items[1].source, "2");
    EXPECT_EQ(playlist.items[1].playlistIndex, 1u);
    EXPECT_EQ(playlist.items[2].playlistIndex, 2u);
}

// Each case starts from stale content (date 1, three items) and expects false, an empty item list
// and the newly passed date, so a failed load leaves none of the earlier items behind. The listed
// ERROR lines must appear in order, since each search starts where the previous one matched. The
// line total must equal the list's length, so nothing else is logged, not even the summary.
TEST_F(PlaylistXmlTest, FailuresEmptyThePlaylistAndKeepTheNewDate) {
    struct Case {
        const char* name;
        std::string xml;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"no elems", "<PLAYLIST><Item><File>a</File></Item></PLAYLIST>",
         {"Playlist XML has zero ELEM nodes: ", "Playlist XML produced zero playable items: "}},
        {"nothing playable", Doc("<ELEM><ID>1</ID></ELEM>"),
         {"Playlist item has no file path, id=1", "Playlist XML produced zero playable items: "}},
        {"not xml", "this is not xml", {"Could not parse playlist XML: "}},
        {"empty", "", {"Could not parse playlist XML: "}},
        {"unclosed", "<PLAYLIST><ELEM><File>a</File></ELEM>", {"Could not parse playlist XML: "}},
        {"html", "<html><body><p>502 Bad Gateway</body></html>", {"Could not parse playlist XML: "}},
        {"binary", std::string("\0\xff\xfe<ELEM>", 9), {"Could not parse playlist XML: "}},
        // What a strict parser refuses, where a lenient one would load something else.
        {"bare ampersand", Doc("<ELEM><File>a & b.mp3</File></ELEM>"), {"Could not parse playlist XML: "}},
        {"undefined entity", Doc("<ELEM><File>a&nbsp;b.mp3</File></ELEM>"), {"Could not parse playlist XML: "}},
        {"entity in an attribute", Doc("<ELEM k=\"&x;\"><File>a.mp3</File></ELEM>"), {"Could not parse playlist XML: "}},
        {"unterminated reference", Doc("<ELEM><File>a&amp</File></ELEM>"), {"Could not parse playlist XML: "}},
        {"character zero", Doc("<ELEM><File>a&#0;b.mp3</File></ELEM>"), {"Could not parse playlist XML: "}},
        {"character beyond unicode", Doc("<ELEM><File>a&#x110000;</File></ELEM>"), {"Could not parse playlist XML: "}},
        {"control character", Doc("<ELEM><File>a\x01.mp3</File></ELEM>"), {"Could not parse playlist XML: "}},
        {"invalid utf-8", Doc("<ELEM><File>a\xC3(.mp3</File></ELEM>"), {"Could not parse playlist XML: "}},
        {"overlong utf-8", Doc("<ELEM><File>a\xC0\xAF.mp3</File></ELEM>"), {"Could not parse playlist XML: "}},
        {"two roots", Doc("<ELEM><File>a.mp3</File></ELEM>") + "<PLAYLIST/>", {"Could not parse playlist XML: "}},
        {"text after the root", Doc("<ELEM><File>a.mp3</File></ELEM>") + "<html>502", {"Could not parse playlist XML: "}},
        {"text before the root", "502 <PLAYLIST><ELEM><File>a.mp3</File></ELEM></PLAYLIST>", {"Could not parse playlist XML: "}},
        {"unknown encoding", "<?xml version=\"1.0\" encoding=\"x-none\"?><P><ELEM><File>a</File></ELEM></P>",
         {"Could not parse playlist XML: "}},
        {"bytes the encoding lacks", "<?xml version=\"1.0\" encoding=\"windows-1251\"?><P><ELEM><File>\x98</File></ELEM></P>",
         {"Could not parse playlist XML: "}},
    };
    for (const Case& tc : cases) {
        // A separate log folder per case keeps the exact line count from including earlier cases'
        // lines.
        TempDir logs;
        Logger::Init(logs.path());
        playlist.date = 1;
        playlist.items.resize(3);
        EXPECT_FALSE(Load(tc.xml, 20270101)) << tc.name;
        EXPECT_TRUE(playlist.items.empty()) << tc.name;
        EXPECT_EQ(playlist.date, 20270101u) << tc.name;
        const std::string log = ReadFileText(logs / "Orvantis.log");
        size_t at = 0;
        for (const std::string& line : tc.lines) {
            at = log.find("[ERROR] " + line, at);
            EXPECT_NE(at, std::string::npos) << tc.name << ": " << line << "\n" << log;
        }
        EXPECT_EQ(static_cast<size_t>(std::count(log.begin(), log.end(), '\n')), tc.lines.size()) << tc.name << log;
    }
}

// Declared and marked encodings arrive as UTF-8; references decode to what they name.
TEST_F(PlaylistXmlTest, TextArrivesAsUtf8) {
    const std::string cyrillic = "\xD0\x9F\xD0\xB5\xD1\x81\xD0\xBD\xD1\x8F";  // "Песня" in UTF-8
    // Encodes ASCII text as UTF-16 behind the matching byte order mark, placing a zero byte after
    // each character for little-endian and before it for big-endian; this holds only for ASCII,
    // where each character is one 16-bit unit.
    const auto utf16 = [](std::string_view ascii, bool little) {
        std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
        for (char c : ascii) out += little ? std::string{c, '\0'} : std::string{'\0', c};
        return out;
    };
    struct Case {
        const char* name;
        std::string xml;
        std::string id;
        std::string source;
    };
    // The declared single-byte encodings are converted to UTF-8, with encoding names matched
    // case-insensitively and single quotes accepted. A UTF-8 mark without a declaration works, and
    // UTF-16 is detected from the mark in both byte orders. Numeric and predefined references
    // decode, and &#x10FFFF;, the highest code point, becomes four UTF-8 bytes. Comments and
    // processing instructions may surround the root, unlike stray text.
    const Case cases[] = {
        {"windows-1251", "<?xml version=\"1.0\" encoding=\"windows-1251\"?><P><ELEM><ID>\xCF\xE5\xF1\xED\xFF</ID>"
                         "<File>\xCF\xE5\xF1\xED\xFF.mp3</File></ELEM></P>",
         cyrillic, cyrillic + ".mp3"},
        {"koi8-r, single quotes", "<?xml version='1.0' encoding='KOI8-R' ?><P><ELEM><ID>\xF0\xC5\xD3\xCE\xD1</ID>"
                                  "<File>x</File></ELEM></P>",
         cyrillic, "x"},
        {"iso-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><P><ELEM><ID>caf\xE9</ID><File>x</File></ELEM></P>",
         "caf\xC3\xA9", "x"},
        {"utf-8 declared", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><P><ELEM><ID>" + cyrillic + "</ID><File>x</File></ELEM></P>",
         cyrillic, "x"},
        {"utf-8 mark", "\xEF\xBB\xBF<P><ELEM><ID>" + cyrillic + "</ID><File>x</File></ELEM></P>", cyrillic, "x"},
        {"utf-16le mark", utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?><P><ELEM><ID>i</ID><File>x</File></ELEM></P>", true),
         "i", "x"},
        {"utf-16be mark", utf16("<P><ELEM><ID>i</ID><File>x</File></ELEM></P>", false), "i", "x"},
        {"references", Doc("<ELEM><ID>&#x41;&#66;&lt;&gt;&apos;&quot;</ID><File>a&amp;b&#x10FFFF;.mp3</File></ELEM>"),
         "AB<>'\"", "a&b\xF4\x8F\xBF\xBF.mp3"},
        {"comments and instructions beside the root", "<?xml version=\"1.0\"?><!-- a -->\n<P><ELEM><ID>i</ID>"
                                                      "<File>x</File></ELEM></P>\n<?done?><!-- b -->\n",
         "i", "x"},
    };
    for (const Case& tc : cases) {
        ASSERT_TRUE(Load(tc.xml)) << tc.name << "\n" << Log();
        ASSERT_EQ(playlist.items.size(), 1u) << tc.name;
        EXPECT_EQ(playlist.items[0].id, tc.id) << tc.name;
        EXPECT_EQ(playlist.items[0].source, tc.source) << tc.name;
    }
}

// A missing file logs the same parse error as bad XML, followed by its path; a directory fails the
// same way.
TEST_F(PlaylistXmlTest, MissingFileIsReportedWithItsPath) {
    playlist.items.resize(2);
    EXPECT_FALSE(LoadPlaylistXml(tmp / "missing.xml", 20261214, playlist));
    EXPECT_TRUE(playlist.items.empty());
    EXPECT_EQ(playlist.date, 20261214u);
    EXPECT_NE(Log().find("[ERROR] Could not parse playlist XML: " + tmp / "missing.xml"), std::string::npos);
    EXPECT_FALSE(LoadPlaylistXml(tmp.path(), 20261214, playlist));  // a folder
}

// A depth of 100000 must end in a logged parse error; the next test shows that about 203 levels
// still load, so the limit lies between the two.
TEST_F(PlaylistXmlTest, DeepNestingIsRefusedQuickly) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    deep += "<ELEM><File>x</File></ELEM>";
    for (int i = 0; i < 100000; ++i) deep += "</a>";
    EXPECT_FALSE(Load(deep));
    EXPECT_NE(Log().find("Could not parse playlist XML"), std::string::npos);

    // Unclosed as well.
    EXPECT_FALSE(Load(std::string(1000000, '<')));
    std::string unclosed;
    for (int i = 0; i < 100000; ++i) unclosed += "<ELEM>";
    EXPECT_FALSE(Load(unclosed));
}

// root, then 200 levels of a, then ELEM and File make about 203 levels, which must still load.
TEST_F(PlaylistXmlTest, NestingUpToTheLimitLoads) {
    std::string open, close;
    for (int i = 0; i < 200; ++i) {
        open += "<a>";
        close = "</a>" + close;
    }
    ASSERT_TRUE(Load("<root>" + open + "<ELEM><File>x</File></ELEM>" + close + "</root>"));
    EXPECT_EQ(playlist.items.at(0).source, "x");
}

TEST_F(PlaylistXmlTest, EntitiesAreNotExpanded) {
    // No external files are read and no entity expands without bound.
    WriteFile(tmp / "secret.txt", "SECRET");
    const std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE p [<!ENTITY e SYSTEM \"file://" + tmp / "secret.txt" +
                            "\"><!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
                            "<p><ELEM><File>x&e;&b;</File></ELEM></p>";
    // The result is ignored, so either refusing the DOCTYPE or loading without expansion passes.
    // No source may hold the file's text, and none may reach 100 characters, which is the length
    // of b expanded once (10 times the 10 characters of a).
    Load(xml);
    for (const PlaylistItem& item : playlist.items) {
        EXPECT_EQ(item.source.find("SECRET"), std::string::npos);
        EXPECT_LT(item.source.size(), 100u);
    }
}

TEST_F(PlaylistXmlTest, ManyElemsAndHugeValues) {
    std::ostringstream xml;
    xml << "<PLAYLIST>";
    // Item i starts at (19999 - i) * 1000 ms, the reverse of document order, so sorting must turn
    // the whole list around. Item 7's File is a million bytes long.
    for (int i = 0; i < 20000; ++i) {
        xml << "<ELEM><ID>" << i << "</ID><PlanStartTime>" << (19999 - i) * 1000 << "</PlanStartTime><File>"
            << std::string(i == 7 ? 1000000 : 5, 'f') << "</File></ELEM>";
    }
    xml << "</PLAYLIST>";
    ASSERT_TRUE(Load(xml.str()));
    ASSERT_EQ(playlist.items.size(), 20000u);
    EXPECT_EQ(playlist.items.front().id, "19999");
    EXPECT_EQ(playlist.items.back().id, "0");
    EXPECT_TRUE(std::is_sorted(playlist.items.begin(), playlist.items.end(), ByStart));
}

TEST_F(PlaylistXmlTest, FilesOverTheLimitAreRefused) {
    // A valid schedule padded past the limit: only its size refuses it.
    std::string big = Doc("<ELEM><File>a</File></ELEM>");
    // The padding sits after the root, where whitespace is allowed, and brings the text to exactly
    // kMaxPlaylistBytes + 1 bytes, one byte over the limit.
    big.append(kMaxPlaylistBytes + 1 - big.size(), ' ');
    EXPECT_FALSE(Load(big));
    EXPECT_NE(Log().find("[ERROR] Could not parse playlist XML: " + path), std::string::npos);
}

}  // namespace
}  // namespace orv
