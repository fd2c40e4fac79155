/*
 * Table-driven tests of the path helpers (joining, absolute-path checks, making folder trees,
 * executable location) and the text helpers (replace, trim, lowercase, URL checks and encoding,
 * date tokens, byte sizes, saturating number prefixes, error messages). Most tests list input and
 * expected output side by side, so each edge case reads as one row.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>

#include "core/Paths.h"
#include "core/Text.h"
#include "helpers/TempDir.h"
#include "platform/FileSystem.h"

namespace orv {
namespace {

using test::TempDir;
using test::WriteFile;

// A trailing '/' or '\' on the base is reused instead of doubling; an empty base or name yields
// the other part; a name starting with '/' replaces the base, while a leading '\' is not absolute
// and is joined after '/'.
TEST(PathsTest, CombinePath) {
    struct Case {
        const char* base;
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"/data", "cache", "/data/cache"},
        {"/data/", "cache", "/data/cache"},
        {"/data\\", "cache", "/data\\cache"},
        {"", "cache", "cache"},
        {"/data", "", "/data"},
        {"/data", "/abs/x", "/abs/x"},  // an absolute name stands alone
        {"/data", "\\x", "/data/\\x"},
        {"rel", "a/b", "rel/a/b"},
    };
    for (const Case& tc : cases) EXPECT_EQ(CombinePath(tc.base, tc.name), tc.expected) << tc.base << " + " << tc.name;
}

// Only a leading '/' makes a path absolute; a drive-letter path such as E:\data does not.
TEST(PathsTest, IsAbsolutePath) {
    EXPECT_TRUE(IsAbsolutePath("/"));
    EXPECT_TRUE(IsAbsolutePath("/var/lib"));
    EXPECT_FALSE(IsAbsolutePath(""));
    EXPECT_FALSE(IsAbsolutePath("data"));
    EXPECT_FALSE(IsAbsolutePath("./data"));
    EXPECT_FALSE(IsAbsolutePath("E:\\data"));
}

// True when the whole tree exists afterwards, including when it already did or has a trailing
// separator; false for an empty path, or when a regular file sits at the path or in the way.
TEST(PathsTest, EnsureDirectoryTreeAndFileExists) {
    TempDir tmp;
    EXPECT_FALSE(EnsureDirectoryTree(""));
    EXPECT_TRUE(EnsureDirectoryTree(tmp / "a/b/c"));
    EXPECT_TRUE(platform::IsDirectory(tmp / "a/b/c"));
    EXPECT_TRUE(EnsureDirectoryTree(tmp / "a/b/c/"));  // existing, trailing separator
    // FileExists is false for a folder, a missing path and an empty path.
    EXPECT_FALSE(FileExists(tmp / "a"));             // a directory is not a file

    WriteFile(tmp / "f", "x");
    EXPECT_TRUE(FileExists(tmp / "f"));
    EXPECT_FALSE(FileExists(tmp / "missing"));
    EXPECT_FALSE(FileExists(""));
    EXPECT_FALSE(EnsureDirectoryTree(tmp / "f/sub"));  // a file blocks the way
    EXPECT_FALSE(EnsureDirectoryTree(tmp / "f"));
}

// An existing '/' or '\' at the end is kept and an empty string stays empty. GetExeDirectory cuts
// at the last separator of either kind, and a bare name yields ".".
TEST(PathsTest, TrailingSlashAndExeDirectory) {
    EXPECT_EQ(EnsureTrailingSlash(""), "");
    EXPECT_EQ(EnsureTrailingSlash("http://h/m"), "http://h/m/");
    EXPECT_EQ(EnsureTrailingSlash("http://h/m/"), "http://h/m/");
    EXPECT_EQ(EnsureTrailingSlash("C:\\m\\"), "C:\\m\\");

    EXPECT_EQ(GetExeDirectory("/opt/orvantis/orvantis"), "/opt/orvantis");
    EXPECT_EQ(GetExeDirectory("C:\\x\\Orvantis.exe"), "C:\\x");
    EXPECT_EQ(GetExeDirectory("orvantis"), ".");

    EXPECT_TRUE(IsAbsolutePath(ExePath()));
    // ExeDirectory followed by '/' must be a prefix of ExePath.
    EXPECT_EQ(ExeDirectory() + "/", ExePath().substr(0, ExeDirectory().size() + 1));
    EXPECT_TRUE(platform::IsDirectory(ExeDirectory()));
}

// Matches are replaced left to right without rescanning the inserted text, so "aaa" with "a" to
// "aa" gives six letters and does not loop; an empty pattern leaves the input unchanged.
TEST(TextTest, ReplaceAll) {
    EXPECT_EQ(ReplaceAll("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(ReplaceAll("abcabc", "bc", ""), "aa");
    EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
    EXPECT_EQ(ReplaceAll("", "a", "x"), "");
    EXPECT_EQ(ReplaceAll("{x}{x}", "{x}", "{x}{x}"), "{x}{x}{x}{x}");
}

TEST(TextTest, TrimLowerHttp) {
    // Leading and trailing space, tab, CR, LF, VT and FF are removed, while inner spaces stay;
    // ToLower changes only ASCII letters, so "Ä" is kept.
    EXPECT_EQ(Trim(" \t\r\n\v\fa b\f\v\n\r\t "), "a b");
    EXPECT_EQ(Trim("   "), "");
    EXPECT_EQ(Trim(""), "");
    EXPECT_EQ(ToLower("MuSiC Ä 1"), "music Ä 1");

    // The scheme check ignores case, needs the full "://", and fails on a leading space.
    EXPECT_TRUE(StartsWithHttp("HTTP://x"));
    EXPECT_TRUE(StartsWithHttp("https://x"));
    EXPECT_FALSE(StartsWithHttp("http:/x"));
    EXPECT_FALSE(StartsWithHttp("ftp://x"));
    EXPECT_FALSE(StartsWithHttp(""));
    EXPECT_FALSE(StartsWithHttp(" http://x"));
}

// Only the three listed layouts produce text; any other pattern, even "yyyy" alone, gives an empty
// string.
TEST(TextTest, FormatDateToken) {
    const platform::DateTime d{2027, 1, 2};
    EXPECT_EQ(FormatDateToken(d, "yyyyMMdd"), "20270102");
    EXPECT_EQ(FormatDateToken(d, "yyyy-MM-dd"), "2027-01-02");
    EXPECT_EQ(FormatDateToken(d, "ddMMyyyy"), "02012027");
    EXPECT_EQ(FormatDateToken(d, "yyyy"), "");
    EXPECT_EQ(FormatDateToken(d, ""), "");
}

// The value is divided by 1024 while a larger unit exists, up to TB, and shown with one decimal;
// for example 1536 / 1024 gives "1.5 KB", and UINT64_MAX / 2^40 rounds to 16777216.0 TB.
TEST(TextTest, FormatBytes) {
    struct Case {
        uint64_t bytes;
        const char* expected;
    };
    const Case cases[] = {
        {0, "0.0 B"},
        {1023, "1023.0 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048576, "1.0 MB"},
        {536870912, "512.0 MB"},
        {10737418240ull, "10.0 GB"},
        {1099511627776ull, "1.0 TB"},
        {1024ull * 1099511627776ull, "1024.0 TB"},
        {UINT64_MAX, "16777216.0 TB"},
    };
    for (const Case& tc : cases) EXPECT_EQ(FormatBytes(tc.bytes), tc.expected) << tc.bytes;
}

// Letters, digits and "-._~" pass through; every other byte, NUL included, becomes %XX in
// uppercase hex.
TEST(TextTest, UrlEncode) {
    EXPECT_EQ(UrlEncode("1234567"), "1234567");
    EXPECT_EQ(UrlEncode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(UrlEncode("a+b c"), "a%2Bb%20c");
    EXPECT_EQ(UrlEncode("\xD0\x90"), "%D0%90");  // U+0410
    EXPECT_EQ(UrlEncode(std::string("\0/?&=%\xff", 7)), "%00%2F%3F%26%3D%25%FF");
    EXPECT_EQ(UrlEncode(""), "");
}

// The URL is cut at the first '?' or '#', whichever comes first.
TEST(TextTest, UrlWithoutQuery) {
    EXPECT_EQ(UrlWithoutQuery("https://h/api/player/auth?id=1&password=7654321"), "https://h/api/player/auth");
    EXPECT_EQ(UrlWithoutQuery("https://h/x#frag?y"), "https://h/x");
    EXPECT_EQ(UrlWithoutQuery("https://h/x"), "https://h/x");
}

// Leading digits are read until the first non-digit and capped at 4294967295; a sign or leading
// space gives 0.
TEST(TextTest, ParseUInt32Prefix) {
    struct Case {
        const char* text;
        uint32_t expected;
    };
    const Case cases[] = {
        {"", 0},           {"abc", 0},        {"12", 12},        {"12abc", 12},
        {"007", 7},        {"4294967295", 4294967295u},          {"4294967296", 4294967295u},
        {"99999999999999999999999", 4294967295u},              {"-1", 0},
        {" 5", 0},  // callers trim first
    };
    for (const Case& tc : cases) EXPECT_EQ(ParseUInt32Prefix(tc.text), tc.expected) << tc.text;
}

// Unlike the unsigned parser, this one skips leading spaces and takes a sign, and it caps at
// INT64_MAX or INT64_MIN.
TEST(TextTest, ParseInt64Prefix) {
    struct Case {
        const char* text;
        int64_t expected;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 0},
        {"  42x", 42},
        {"-42", -42},
        {"+42", 42},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", INT64_MAX},
        {"18446744073709551615", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"-99999999999999999999", INT64_MIN},
    };
    for (const Case& tc : cases) EXPECT_EQ(ParseInt64Prefix(tc.text), tc.expected) << tc.text;
}

TEST(TextTest, ErrorCodeMessage) {
    const auto read = platform::ReadFile("/nonexistent/orvantis/x", 16);
    ASSERT_FALSE(read);
    // The message is the given prefix, ", error=" and the number of the code; a missing file gives
    // ENOENT.
    EXPECT_EQ(ErrorCodeMessage("Could not read", read.error()), "Could not read, error=" + std::to_string(ENOENT));
}

}  // namespace
}  // namespace orv
