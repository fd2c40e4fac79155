/*
 * Checks the INI helpers against files written into a fresh temporary folder for each test. Reads
 * match section and key names case-insensitively, trim spaces and one pair of matching quotes, and
 * give nullopt for anything absent. The fixture's Read writes the given text to one path and reads
 * it back, so each table case replaces the previous file. Writes must change only the line they
 * target, add missing keys or sections, and turn line breaks into spaces. Size limits on files and
 * values, integer parsing and garbage input are tested too.
 */
#include <gtest/gtest.h>

#include <climits>

#include "helpers/TempDir.h"
#include "platform/FileSystem.h"
#include "platform/Ini.h"

namespace orv {
namespace {

using test::ReadFileText;
using test::TempDir;
using test::WriteFile;

class IniTest : public ::testing::Test {
protected:
    // Overwrites the fixture file on every call, so table cases never see each other's text.
    std::optional<std::string> Read(const std::string& text, const char* section, const char* key) {
        WriteFile(path, text);
        return platform::IniReadString(path, section, key);
    }

    TempDir tmp;
    // Depends on tmp being declared first: members are initialised in declaration order, so the
    // folder exists before path is built from it.
    std::string path = tmp / "test.ini";
};

TEST_F(IniTest, ReadingRules) {
    struct Case {
        const char* name;
        std::string text;
        const char* section;
        const char* key;
        std::optional<std::string> expected;
    };
    // A nullopt expectation means the key was not found, which differs from the empty string that
    // a present but blank value gives. The 5000-character value is longer than kIniMaxValueChars,
    // so only its first kIniMaxValueChars characters are kept. A quote without its partner is kept
    // as part of the value.
    const Case cases[] = {
        {"plain", "[s]\nk=v\n", "s", "k", "v"},
        {"section case", "[Playout]\nk=v\n", "PLAYOUT", "k", "v"},
        {"key case", "[s]\nStation_ID=v\n", "s", "station_id", "v"},
        {"missing key", "[s]\nother=v\n", "s", "k", std::nullopt},
        {"missing section", "[t]\nk=v\n", "s", "k", std::nullopt},
        {"empty value", "[s]\nk=\n", "s", "k", ""},
        {"blank value", "[s]\nk=   \n", "s", "k", ""},
        {"spaces around", "[s]\n  k  =  a b  \n", "s", "k", "a b"},
        {"double quotes", "[s]\nk=\" a b \"\n", "s", "k", " a b "},
        {"single quotes", "[s]\nk='x'\n", "s", "k", "x"},
        {"unmatched quote", "[s]\nk=\"x\n", "s", "k", "\"x"},
        {"crlf", "[s]\r\nk=v\r\nj=w\r\n", "s", "j", "w"},
        {"utf8 bom", "\xEF\xBB\xBF[s]\nk=v\n", "s", "k", "v"},
        {"utf8 value", "[s]\nk=Привет\n", "s", "k", "Привет"},
        {"comment", "[s]\n;k=v\n", "s", "k", std::nullopt},
        {"equals in value", "[s]\nk=a=b\n", "s", "k", "a=b"},
        {"no final newline", "[s]\nk=v", "s", "k", "v"},
        {"other section's key", "[s]\na=1\n[t]\nk=v\n", "s", "k", std::nullopt},
        {"value cut", "[s]\nk=" + std::string(5000, 'x') + "\n", "s", "k", std::string(platform::kIniMaxValueChars, 'x')},
    };
    // The case name is streamed into the failure message so that a failing row can be told apart
    // within the one test.
    for (const Case& tc : cases) EXPECT_EQ(Read(tc.text, tc.section, tc.key), tc.expected) << tc.name;
}

TEST_F(IniTest, MissingFileReadsAsEmpty) {
    // A missing file, and a folder in its place, read like a file without the key: strings come
    // back nullopt and integers fall back to the default.
    EXPECT_EQ(platform::IniReadString(tmp / "nope.ini", "s", "k"), std::nullopt);
    EXPECT_EQ(platform::IniReadInt(tmp / "nope.ini", "s", "k", 42), 42);
    EXPECT_EQ(platform::IniReadString(tmp.path(), "s", "k"), std::nullopt);  // a folder
}

TEST_F(IniTest, ProfileIntegers) {
    struct Case {
        const char* text;
        int expected;
    };
    // With default 7, blank text gives the default, but text with no leading digits gives 0 and
    // trailing junk is dropped. Values past int wrap around, e.g. 4294967295 reads -1 and
    // 2147483648 reads INT_MIN, while an overlong run of digits gives -1.
    const Case cases[] = {
        {"", 7},          {"   ", 7},         {"0", 0},           {"42", 42},
        {"  42  ", 42},   {"42abc", 42},      {"abc", 0},         {"-5", -5},
        {"+5", 5},        {"-", 0},           {"2147483647", INT_MAX},
        {"2147483648", INT_MIN},              {"4294967295", -1}, {"4294967296", 0},
        {"99999999999999999999999999999999", -1},
    };
    for (const Case& tc : cases) EXPECT_EQ(platform::ParseProfileInt(tc.text, 7), tc.expected) << '"' << tc.text << '"';

    WriteFile(path, "[s]\nn=12\nempty=\n");
    // Section and key match whatever their case, and an empty value yields the default just as a
    // missing key does.
    EXPECT_EQ(platform::IniReadInt(path, "S", "N", 7), 12);
    EXPECT_EQ(platform::IniReadInt(path, "s", "empty", 7), 7);
    EXPECT_EQ(platform::IniReadInt(path, "s", "missing", 7), 7);
}

TEST_F(IniTest, WritingKeepsOtherKeysAndNamesCaseInsensitive) {
    WriteFile(path, "[network]\nplaylist_url=http://x\n[playout]\nstation_id=1\n");
    // The differently cased write must update the existing station_id line rather than add a
    // second spelling of it.
    ASSERT_TRUE(platform::IniWriteString(path, "Playout", "Station_Id", "123456789"));
    ASSERT_TRUE(platform::IniWriteString(path, "playout", "player_session_id", "abc"));
    EXPECT_EQ(platform::IniReadString(path, "playout", "station_id"), "123456789");
    EXPECT_EQ(platform::IniReadString(path, "playout", "player_session_id"), "abc");
    EXPECT_EQ(platform::IniReadString(path, "network", "playlist_url"), "http://x");
    // One key, not two spellings of it.
    const std::string text = ReadFileText(path);
    // find and rfind agree only when the substring occurs exactly once, which shows there is a
    // single line for the key.
    EXPECT_EQ(text.find("tation_"), text.rfind("tation_")) << text;
}

// Files written by hand or by older versions may give a name twice: the first counts, and a
// write touches one line only, keeping every other one (comments, spacing, line ends) as it was.
TEST_F(IniTest, FirstOfADoubleNameCountsAndWritesKeepEveryOtherLine) {
    struct ReadCase {
        const char* name;
        const char* text;
        std::optional<std::string> expected;
    };
    // Reads take the first matching key in the first matching section, so a key that appears only
    // in a later repeat of the section is not found.
    const ReadCase reads[] = {
        {"key twice", "[s]\nk=first\nk=second\n", "first"},
        {"key twice, other case", "[s]\nK=first\nk=second\n", "first"},
        {"section twice", "[s]\nk=first\n[S]\nk=second\n", "first"},
        {"key only in the second of two sections", "[s]\na=1\n[s]\nk=v\n", std::nullopt},
    };
    for (const ReadCase& c : reads) EXPECT_EQ(Read(c.text, "s", "k"), c.expected) << c.name;

    const std::string original =
        "; written by hand\r\n"
        "[network]\r\n"
        "  playlist_url = http://x/{pointId}\r\n"
        "\r\n"
        "[playout]\r\n"
        "; the point\r\n"
        "Station_ID = 111\r\n"
        "station_id=222\r\n"
        "\r\n"
        "[playout]\r\n"
        "station_id=333\r\n";
    WriteFile(path, original);
    // Only the first station_id line of the first [playout] changes; its key spelling, the spaces
    // around '=' and every other line stay as they were.
    ASSERT_TRUE(platform::IniWriteString(path, "playout", "station_id", "123456789"));
    std::string expected = original;
    // "Station_ID = 111" is 16 characters, so only that line's text is swapped for the new value.
    expected.replace(expected.find("Station_ID = 111"), 16, "Station_ID = 123456789");
    EXPECT_EQ(ReadFileText(path), expected);

    ASSERT_TRUE(platform::IniWriteString(path, "PLAYOUT", "player_session_id", "abc"));
    // A new key goes right after the last key line of the first matching section, before the blank
    // line that follows it, and takes the file's CRLF ending. "station_id=222\r\n" is 16
    // characters long.
    expected.insert(expected.find("station_id=222\r\n") + 16, "player_session_id=abc\r\n");
    EXPECT_EQ(ReadFileText(path), expected);

    ASSERT_TRUE(platform::IniWriteString(path, "status", "state", "ok"));
    // A section that does not exist yet is appended at the end of the file with its key, also with
    // CRLF endings.
    expected += "[status]\r\nstate=ok\r\n";
    EXPECT_EQ(ReadFileText(path), expected);
    EXPECT_EQ(platform::IniReadString(path, "playout", "station_id"), "123456789");
    EXPECT_EQ(platform::IniReadString(path, "playout", "player_session_id"), "abc");
}

TEST_F(IniTest, LineBreaksInWrittenValuesBecomeSpaces) {
    // Each CR and each LF becomes one space, so the injected text stays inside the one value and
    // no [playout] section appears.
    ASSERT_TRUE(platform::IniWriteString(path, "s", "name", "a\r\n[playout]\r\nstation_id=999999999"));
    EXPECT_EQ(platform::IniReadString(path, "playout", "station_id"), std::nullopt);
    EXPECT_EQ(platform::IniReadString(path, "s", "name"), "a  [playout]  station_id=999999999");
}

TEST_F(IniTest, WriteSectionReplacesTheWholeFileInOrder) {
    WriteFile(path, "[old]\nx=1\n");
    // IniWriteSection drops the old contents and writes the keys in the order given, keeping an
    // empty value as a key line with nothing after '='.
    ASSERT_TRUE(platform::IniWriteSection(path, "status", {{"b", "2"}, {"a", "1"}, {"c", ""}}));
    EXPECT_EQ(platform::IniReadString(path, "old", "x"), std::nullopt);
    const std::string text = ReadFileText(path);
    EXPECT_LT(text.find("b=2"), text.find("a=1"));
    EXPECT_LT(text.find("a=1"), text.find("c="));
    EXPECT_EQ(platform::IniReadString(path, "status", "c"), "");
    // No temporary files stay behind.
    const auto entries = platform::ListDirectory(tmp.path());
    ASSERT_TRUE(entries);
    // Exactly one entry, test.ini, may remain in the folder.
    EXPECT_EQ(entries->size(), 1u);
}

TEST_F(IniTest, WriteIntoMissingFolderFails) {
    // Writing fails rather than creating the missing parent folders.
    EXPECT_FALSE(platform::IniWriteString(tmp / "no/such/dir.ini", "s", "k", "v"));
}

TEST_F(IniTest, BadFilesNeverCrash) {
    std::string garbage;
    // Fills 64 KiB with varied bytes from a fixed arithmetic sequence, so the input is the same on
    // every run.
    for (unsigned i = 0; i < 65536; ++i) garbage.push_back(static_cast<char>((i * 2654435761u) >> 24));
    std::string manyKeys = "[s]\n";
    for (int i = 0; i < 20000; ++i) manyKeys += "k" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    manyKeys += "k=last\n";
    // Each text goes straight through IniDocument::Load and Get. A key that follows 20000 others
    // is still found, and an overlong key name does not match k.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {garbage, std::nullopt},
        {std::string(50000, '['), std::nullopt},
        {manyKeys, "last"},
        {std::string(100000, '\n'), std::nullopt},
        {std::string(100000, '='), std::nullopt},
        {"[s]\nk" + std::string(100000, 'x') + "=v\n", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        WriteFile(path, text);
        EXPECT_EQ(platform::IniDocument::Load(path).Get("s", "k"), expected) << text.substr(0, 40);
    }
}

TEST_F(IniTest, FilesOverTheLimitAreNotRead) {
    std::string text = "[s]\nk=v\n";
    // Pads the file to exactly kIniMaxFileBytes, which still reads. One more byte leaves the whole
    // file unread, so even the key at its start is not found.
    text.append(platform::kIniMaxFileBytes - text.size(), '\n');
    WriteFile(path, text);
    EXPECT_EQ(platform::IniReadString(path, "s", "k"), "v");
    WriteFile(path, text + "\n");
    EXPECT_EQ(platform::IniReadString(path, "s", "k"), std::nullopt);
}

}  // namespace
}  // namespace orv
