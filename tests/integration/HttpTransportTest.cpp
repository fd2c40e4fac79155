/*
 * Tests HttpGetText, PostJson and DownloadFile against RawHttpServer, whose handler writes raw
 * bytes on each connection and records every request head, and against a TLS server whose
 * certificate is self-signed. Time-outs and budgets are tested without waiting: a ManualClock
 * installed through ScopedClock becomes the program clock, and the server handler advances it
 * between parts of an answer. Each test builds its own servers, and DownloadTest gives each test a
 * temporary folder and a target path that is removed between cases.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "helpers/Downloads.h"
#include "helpers/RawHttpServer.h"
#include "helpers/TempDir.h"
#include "helpers/TlsTestServer.h"
#include "core/Paths.h"
#include "net/HttpTransport.h"
#include "platform/FileSystem.h"
#include "helpers/ManualClock.h"

namespace orv {
namespace {

using test::DownloadWithDeadline;
using test::RawConnection;
using test::RawHttpServer;

// Every GET here uses the control time-out; tests that need another value call HttpGetText
// directly.
HttpReply Get(const std::string& url) { return HttpGetText(url, kHttpControlTimeoutMs); }

// Ends in the blank line that closes the head; Connection: close lets a body without a length end
// when the connection closes. The reason text X is never checked.
std::string Head(int status, const std::string& extra = "") {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nConnection: close\r\n" + extra + "\r\n";
}

// A port nothing listens on: a server that was started and stopped.
int ClosedPort() {
    // The server is destroyed on return, so its port has just stopped listening.
    RawHttpServer gone([](RawConnection&, const std::string&) {});
    return gone.port();
}

TEST(HttpGetText, ReturnsStatusAndBodyWhateverTheStatus) {
    struct Case {
        int status;
        std::string body;
    };
    // Each case gets its own server; the body comes back whatever the status, and among these only
    // 200 makes ok() true.
    for (const Case& c : {Case{200, "hello"}, Case{404, "<h1>not here</h1>"}, Case{500, "boom"}}) {
        RawHttpServer server([&](RawConnection& conn, const std::string&) { conn.Respond(c.status, c.body); });
        const HttpReply reply = Get(server.Url("/x"));
        EXPECT_TRUE(reply.complete) << c.status;
        EXPECT_EQ(reply.status, static_cast<uint32_t>(c.status));
        EXPECT_EQ(reply.body, c.body);
        EXPECT_EQ(reply.bytes, c.body.size());
        EXPECT_EQ(reply.ok(), c.status == 200) << c.status;
    }
}

TEST(HttpGetText, NoResponseLeavesStatusZero) {
    const HttpReply refused = Get("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x");
    EXPECT_FALSE(refused.complete);
    EXPECT_EQ(refused.status, 0u);
    // A refused connection gives the library's text after the prefix and a colon.
    EXPECT_EQ(HttpErrorMessage("x", refused.errorCode), "x: Couldn't connect to server");

    // Answer closed without a status line.
    RawHttpServer silent([](RawConnection&, const std::string&) {});
    // The handler returns without writing anything, so no status line arrives.
    const HttpReply closed = Get(silent.Url("/x"));
    EXPECT_FALSE(closed.complete);
    EXPECT_EQ(closed.status, 0u);
    EXPECT_TRUE(closed.body.empty());
}

// A server that accepts and then says nothing must not hold the caller for ever.
TEST(HttpGetText, SilentServerEndsAtTheReceiveTimeout) {
    RawHttpServer mute([](RawConnection& conn, const std::string&) { conn.WaitForPeerClose(); });
    // WaitForPeerClose keeps the connection open until the client gives up, which the 1000 ms
    // receive time-out passed here makes it do.
    const HttpReply reply = HttpGetText(mute.Url("/x"), 1000);
    EXPECT_FALSE(reply.complete);
    EXPECT_EQ(reply.status, 0u);
}

// Each byte comes well within the receive time-out, but the answer would take 100 seconds of the
// program clock: the overall deadline ends the call, GET and POST alike.
TEST(HttpGetText, DrippingServerEndsAtTheOverallDeadline) {
    ManualClock clock(platform::DateTime{2026, 12, 13, 10, 0, 0, 0});
    platform::ScopedClock installed(clock);
    RawHttpServer dripping([&](RawConnection& conn, const std::string& head) {
        std::string request;
        conn.ReadBody(head, request);
        if (!conn.Send(Head(200, "Content-Length: 1000\r\n"))) return;
        // Each byte moves the program clock 100 ms, so 1000 bytes would take 100000 ms while only
        // about 1 ms passes in real time; the loop stops once Send fails because the client has
        // closed.
        for (int i = 0; i < 1000 && conn.Send("x"); ++i) {
            clock.Advance(100);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const HttpReply got = Get(dripping.Url("/x"));
    EXPECT_FALSE(got.complete);
    EXPECT_LT(got.bytes, 1000u);
    // The same server answers the POST; ReadBody takes the request body before the drip starts.
    const HttpReply posted = PostJson(dripping.Url("/x"), "{}");
    EXPECT_FALSE(posted.ok());
    EXPECT_LT(posted.bytes, 1000u);
}

// The deadline of the public calls runs on the program clock: the server moves a manual clock
// between two parts of the answer.
TEST(HttpGetText, PublicCallsEndAtSixtySeconds) {
    struct Case {
        uint64_t advanceMs;
        bool ok;
    };
    // 59000 ms stays inside the deadline; kHttpTextDeadlineMs + 1 passes it, so both calls fail on
    // the second half of the 8-byte body.
    for (const Case& c : {Case{59000, true}, Case{kHttpTextDeadlineMs + 1, false}}) {
        ManualClock clock(platform::DateTime{2026, 12, 13, 10, 0, 0, 0});
        platform::ScopedClock installed(clock);
        RawHttpServer server([&](RawConnection& conn, const std::string& head) {
            std::string request;
            conn.ReadBody(head, request);
            // Only 4 of the 8 announced bytes go out before the clock moves.
            conn.Send(Head(200, "Content-Length: 8\r\n") + "1234");
            clock.Advance(c.advanceMs);
            conn.Send("5678");
        });
        EXPECT_EQ(Get(server.Url("/x")).complete, c.ok) << c.advanceMs;
        EXPECT_EQ(PostJson(server.Url("/x"), "{}").ok(), c.ok) << c.advanceMs;
    }
}

TEST(HttpGetText, SendsAgentCacheBypassAndTheQueryUnchanged) {
    RawHttpServer server([](RawConnection& conn, const std::string&) { conn.Respond(200, "ok"); });
    // The already escaped %20, %2B and %2F must reach the server as written, neither decoded nor
    // escaped again.
    const std::string pathAndQuery = "/api/player/auth?pointId=123456789&password=12%2034%2B5&x=a%2Fb";
    ASSERT_TRUE(Get(server.Url(pathAndQuery)).complete);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& head = requests[0];
    // rfind from position 0 tests that the head starts with this request line.
    EXPECT_EQ(head.rfind("GET " + pathAndQuery + " HTTP/1.1\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("\r\nUser-Agent: Orvantis\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nCache-Control: no-cache\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nPragma: no-cache\r\n"), std::string::npos) << head;
}

// Playlists name files with blanks and Cyrillic letters; only such bytes are escaped.
TEST(HttpGetText, EscapesBytesThatCannotStandInARequestLine) {
    RawHttpServer server([](RawConnection& conn, const std::string&) { conn.Respond(200, "ok"); });
    // Blanks and non-ASCII bytes are escaped in the path and the query alike, while the existing
    // %41 stays as it is.
    ASSERT_TRUE(Get(server.Url("/media/my song \xd0\x9f.mp3?q=a b&r=%41")).complete);
    test::TempDir dir;
    // The download call escapes its path the same way.
    ASSERT_TRUE(DownloadWithDeadline(server.Url("/media/my song.mp3"), dir / "a"));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].rfind("GET /media/my%20song%20%D0%9F.mp3?q=a%20b&r=%41 HTTP/1.1\r\n", 0), 0u) << requests[0];
    EXPECT_EQ(requests[1].rfind("GET /media/my%20song.mp3 HTTP/1.1\r\n", 0), 0u) << requests[1];
}

TEST(HttpGetText, RejectsUrlsThatDoNotSplitOrDoNotFit) {
    RawHttpServer server([](RawConnection& conn, const std::string&) { conn.Respond(200, "ok"); });
    // 2048 bytes, one more than the longest path that is accepted.
    const std::string longPath = "/" + std::string(2047, 'a');  // 2048 with the slash
    // The first URL does not split, ftp is refused, the path is too long and the 256-byte host is
    // too long; none of them reaches the server.
    for (const std::string& url : {std::string("not a url"), std::string("ftp://127.0.0.1/x"),
                                   server.Url(longPath), "http://" + std::string(256, 'h') + "/x"}) {
        const HttpReply reply = Get(url);
        EXPECT_FALSE(reply.complete) << url.substr(0, 40);
        EXPECT_EQ(reply.status, 0u);
    }
    EXPECT_TRUE(server.Requests().empty());

    EXPECT_TRUE(Get(server.Url("/" + std::string(2046, 'a'))).complete);  // exactly 2047

    // Measured as written, not escaped: 2047 bytes of Cyrillic letters go out as 6,139.
    std::string cyrillic;
    // 1023 two-byte sequences plus the slash make 2047 bytes and pass; escaped, each byte becomes
    // three, so 2046 × 3 + 1 = 6139. One more sequence makes 2049 and is refused.
    for (int i = 0; i < 1023; ++i) cyrillic += "\xd0\x9f";
    EXPECT_TRUE(Get(server.Url("/" + cyrillic)).complete);
    EXPECT_FALSE(Get(server.Url("/" + cyrillic + "\xd0\x9f")).complete);
    EXPECT_EQ(server.Requests().size(), 2u);
}

TEST(HttpGetText, BodyCutShortOrOverTheCapFails) {
    RawHttpServer cut([](RawConnection& conn, const std::string&) {
        // Sends 50 of 100 announced bytes and closes: the 200 status is kept, but complete is
        // false.
        conn.Send(Head(200, "Content-Length: 100\r\n") + std::string(50, 'x'));
    });
    const HttpReply cutShort = Get(cut.Url("/x"));
    EXPECT_FALSE(cutShort.complete);
    EXPECT_EQ(cutShort.status, 200u);

    // An answer that never ends stops being read at the cap.
    RawHttpServer endless([](RawConnection& conn, const std::string&) {
        if (!conn.Send(Head(200))) return;
        // Sends 64 KiB pieces with no length until Send fails, which happens once the client stops
        // at kMaxReplyBytes and closes.
        const std::string chunk(64 * 1024, 'z');
        while (conn.Send(chunk)) {
        }
    });
    const HttpReply got = Get(endless.Url("/x"));
    EXPECT_FALSE(got.complete);
    EXPECT_LE(got.body.size(), kMaxReplyBytes);
    const HttpReply posted = PostJson(endless.Url("/x"), "{}");
    EXPECT_FALSE(posted.ok());
    EXPECT_LE(posted.body.size(), kMaxReplyBytes);
}

TEST(PostJson, SucceedsOnlyOn2xxAndKeepsEveryBody) {
    struct Case {
        int status;
        std::string body;
        bool ok;
    };
    // Any 2xx, including a bodiless 204 and 299, is a success; the 302 is not followed by
    // PostJson, which keeps its status and reports failure.
    for (const Case& c : {Case{200, "{\"type\":\"stop\"}", true}, Case{204, "", true}, Case{299, "x", true},
                          Case{500, "server error page", false}, Case{404, "nope", false}, Case{302, "", false}}) {
        std::string received;
        RawHttpServer server([&](RawConnection& conn, const std::string& head) {
            conn.ReadBody(head, received);
            // The 204 is sent as a bare head, so its body is empty.
            if (c.status == 204) conn.Send(Head(204));
            else conn.Respond(c.status, c.body, c.status == 302 ? "Location: /elsewhere\r\n" : "");
        });
        // The non-ASCII bytes in the JSON must reach the server unchanged.
        const std::string json = "{\"pointId\":\"123456789\",\"text\":\"\xd0\x9f\xd1\x80\xd0\xb8\"}";
        const HttpReply reply = PostJson(server.Url("/api/player/heartbeat"), json);
        EXPECT_EQ(reply.ok(), c.ok) << c.status;
        EXPECT_TRUE(reply.complete) << c.status;
        EXPECT_EQ(reply.status, static_cast<uint32_t>(c.status));
        EXPECT_EQ(reply.body, c.body) << c.status;
        EXPECT_EQ(received, json);
        const std::string head = server.Requests().at(0);
        EXPECT_EQ(head.rfind("POST /api/player/heartbeat HTTP/1.1\r\n", 0), 0u);
        EXPECT_NE(head.find("\r\nContent-Type: application/json; charset=utf-8\r\n"), std::string::npos) << head;
        EXPECT_NE(head.find("\r\nUser-Agent: Orvantis\r\n"), std::string::npos);
        // With no Expect header the server never has to answer 100 Continue before the body
        // arrives.
        EXPECT_EQ(head.find("Expect:"), std::string::npos) << head;
    }
}

TEST(PostJson, LargeBodyGoesOutWhole) {
    std::string received;
    RawHttpServer server([&](RawConnection& conn, const std::string& head) {
        conn.ReadBody(head, received);
        conn.Respond(200, "{}");
    });
    // 300 KiB of payload inside the JSON must arrive at its exact length.
    const std::string json = "{\"logs\":[\"" + std::string(300 * 1024, 'l') + "\"]}";
    EXPECT_TRUE(PostJson(server.Url("/api/player/logs"), json).ok());
    EXPECT_EQ(received.size(), json.size());
}

class DownloadTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string target = dir / "file.mp3.1.2.3.download";
};

TEST_F(DownloadTest, OutcomesByAnswer) {
    const std::string payload(100000, 'p');
    struct Case {
        const char* name;
        std::string answer;
        bool ok;
        std::string stored = {};
    };
    // Only a non-empty 200 body that is read to its end succeeds; an empty 200, a 404 page and a
    // 206 partial answer all fail and leave no file.
    const Case cases[] = {
        {"complete", Head(200, "Content-Length: 100000\r\n") + payload, true, payload},
        {"no length, ends at close", Head(200) + payload, true, payload},
        {"chunked", Head(200, "Transfer-Encoding: chunked\r\n") + "5\r\nabcde\r\n0\r\n\r\n", true, "abcde"},
        {"cut at half its length", Head(200, "Content-Length: 100000\r\n") + payload.substr(0, 50000), false},
        {"empty 200", Head(200, "Content-Length: 0\r\n"), false},
        {"empty 200 without length", Head(200), false},
        {"404 with a page", Head(404, "Content-Length: 9\r\n") + "not found", false},
        {"206 partial", Head(206, "Content-Length: 5\r\n") + "abcde", false},
    };
    for (const Case& c : cases) {
        RawHttpServer server([&](RawConnection& conn, const std::string&) { conn.Send(c.answer); });
        EXPECT_EQ(DownloadWithDeadline(server.Url("/media/a.mp3"), target), c.ok) << c.name;
        EXPECT_EQ(FileExists(target), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(test::ReadFileText(target), c.stored) << c.name;
        }
        // Removes the result so the next case starts with no file at the target.
        if (FileExists(target)) std::remove(target.c_str());
    }
}

TEST_F(DownloadTest, OverwritesAnOldFileAndRemovesItOnFailureAfterAnAnswer) {
    // The old content is longer than "new", so the check shows the file was replaced, not partly
    // overwritten.
    test::WriteFile(target, "old content that is longer");
    RawHttpServer good([](RawConnection& conn, const std::string&) { conn.Respond(200, "new"); });
    ASSERT_TRUE(DownloadWithDeadline(good.Url("/a"), target));
    EXPECT_EQ(test::ReadFileText(target), "new");

    RawHttpServer missing([](RawConnection& conn, const std::string&) { conn.Respond(404, "gone"); });
    EXPECT_FALSE(DownloadWithDeadline(missing.Url("/a"), target));
    // A 404 answer removes the file that was already at the target.
    EXPECT_FALSE(FileExists(target));
}

TEST_F(DownloadTest, NoAnswerLeavesThePathAlone) {
    test::WriteFile(target, "untouched");
    const HttpReply reply =
        DownloadFile("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/a", target, kDownloadBudgetMs, UINT64_MAX);
    EXPECT_FALSE(reply.complete);
    EXPECT_EQ(reply.status, 0u);
    EXPECT_EQ(test::ReadFileText(target), "untouched");
    EXPECT_EQ(HttpErrorMessage("Download failed", reply.errorCode), "Download failed: Couldn't connect to server");
}

// The caller tells a file that could not be made from a failed transfer.
TEST_F(DownloadTest, FileThatCannotBeMadeIsToldApart) {
    RawHttpServer server([](RawConnection& conn, const std::string&) { conn.Respond(200, "body"); });
    // The missing subfolder stops the file from being created: status 200 is kept, bytes stays 0,
    // fileError holds ENOENT, and the error is not a size refusal.
    const HttpReply reply = DownloadFile(server.Url("/a.mp3"), dir / "missing/a.mp3", kDownloadBudgetMs, UINT64_MAX);
    EXPECT_FALSE(reply.complete);
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.fileError, ENOENT);
    EXPECT_EQ(reply.bytes, 0u);
    EXPECT_FALSE(IsDownloadTooLarge(reply.errorCode));
}

// The budget runs on the program clock; the server moves a manual clock between two
// parts of the body, so the call sees the time pass without waiting for it.
TEST_F(DownloadTest, BudgetIsTestedBetweenReads) {
    struct Case {
        uint64_t advanceMs;
        bool ok;
    };
    // 59000 ms between the two halves stays within the budget; 60001 passes it, and the check
    // after the next read ends the download.
    for (const Case& c : {Case{59000, true}, Case{60001, false}}) {
        ManualClock clock(platform::DateTime{2026, 12, 13, 10, 0, 0, 0});
        platform::ScopedClock installed(clock);
        RawHttpServer server([&](RawConnection& conn, const std::string&) {
            conn.Send(Head(200, "Content-Length: 8192\r\n") + std::string(4096, 'a'));
            clock.Advance(c.advanceMs);
            conn.Send(std::string(4096, 'b'));
        });
        EXPECT_EQ(DownloadWithDeadline(server.Url("/slow.mp3"), target), c.ok) << c.advanceMs;
        EXPECT_EQ(FileExists(target), c.ok);
        if (FileExists(target)) std::remove(target.c_str());
    }
}

// A transfer that stalls once the budget is spent ends there, without waiting for the
// receive time-out or for more data.
TEST_F(DownloadTest, StalledTransferEndsWhenTheBudgetIsSpent) {
    ManualClock clock(platform::DateTime{2026, 12, 13, 10, 0, 0, 0});
    platform::ScopedClock installed(clock);
    RawHttpServer server([&](RawConnection& conn, const std::string&) {
        conn.Send(Head(200, "Content-Length: 8192\r\n") + std::string(4096, 'a'));
        // The budget is spent while half the body is still missing; WaitForPeerClose then keeps
        // the connection open, so only the budget can end the call.
        clock.Advance(kDownloadBudgetMs + 1);
        conn.WaitForPeerClose();
    });
    EXPECT_FALSE(DownloadWithDeadline(server.Url("/stalled.mp3"), target));
    EXPECT_FALSE(FileExists(target));
}

TEST_F(DownloadTest, FollowsRedirects) {
    std::atomic<int> hits{0};
    RawHttpServer server([&](RawConnection& conn, const std::string& head) {
        ++hits;
        // /old answers 302 to /new, so hits counts two requests.
        if (head.rfind("GET /old", 0) == 0) conn.Respond(302, "", "Location: /new\r\n");
        else conn.Respond(200, "moved body");
    });
    ASSERT_TRUE(DownloadWithDeadline(server.Url("/old"), target));
    EXPECT_EQ(test::ReadFileText(target), "moved body");
    EXPECT_EQ(hits.load(), 2);
}

// The folder a download goes to may be writable by others: a link planted at the path must
// neither carry the bytes elsewhere nor leave them there when the download fails.
TEST_F(DownloadTest, LinkPlantedAtThePathIsReplacedNeverFollowed) {
    struct Case {
        const char* name;
        std::string answer;
        bool ok;
        bool linkTargetExists;
    };
    const Case cases[] = {
        {"complete, link to a file", Head(200, "Content-Length: 3\r\n") + "new", true, true},
        {"cut short, link to a file", Head(200, "Content-Length: 10\r\n") + "new", false, true},
        {"complete, link to nothing yet", Head(200, "Content-Length: 3\r\n") + "new", true, false},
    };
    const std::string outside = dir / "outside";
    for (const Case& c : cases) {
        std::filesystem::remove(outside);
        if (c.linkTargetExists) test::WriteFile(outside, "precious");
        // The target starts as a symlink to outside, whether or not outside exists.
        std::filesystem::create_symlink(outside, target);
        RawHttpServer server([&](RawConnection& conn, const std::string&) { conn.Send(c.answer); });
        EXPECT_EQ(DownloadWithDeadline(server.Url("/a.mp3"), target), c.ok) << c.name;
        // The link's target is never written to or created.
        EXPECT_EQ(FileExists(outside), c.linkTargetExists) << c.name;
        if (c.linkTargetExists) {
            EXPECT_EQ(test::ReadFileText(outside), "precious") << c.name;
        }
        const auto atPath = platform::LinkStat(target);
        // LinkStat looks at the path itself: it finds nothing after a failure, so the planted link
        // is gone too, and after a success it finds a regular file.
        EXPECT_EQ(atPath.has_value(), c.ok) << c.name;
        if (c.ok) {
            EXPECT_FALSE(std::filesystem::is_symlink(target)) << c.name;
            EXPECT_EQ(test::ReadFileText(target), "new") << c.name;
        }
        std::filesystem::remove(target);
    }
}

// A body larger than the cap is refused on its announced length before anything is written,
// and stopped where it passes the cap when no length (or a false one) was announced. The reply
// tells the announced length, so that the caller knows how much room the file needs.
TEST_F(DownloadTest, SizeCapRefusesOrStopsLargerBodies) {
    constexpr uint64_t kCap = 1000;
    struct Case {
        const char* name;
        std::string head;
        size_t sent;  // body bytes the server offers before it closes; 0: without end
        bool ok;
        uint64_t announced;
    };
    const Case cases[] = {
        {"announced at the cap", Head(200, "Content-Length: 1000\r\n"), 1000, true, 1000},
        {"announced one over", Head(200, "Content-Length: 1001\r\n"), 1001, false, 1001},
        {"announced 10 GB, sent without end", Head(200, "Content-Length: 10000000000\r\n"), 0, false, 10000000000},
        {"no length, ends at the cap", Head(200), 1000, true, 0},
        {"no length, sent without end", Head(200), 0, false, 0},
        {"chunked, without end", Head(200, "Transfer-Encoding: chunked\r\n"), 0, false, 0},
    };
    for (const Case& c : cases) {
        // Chunked cases frame each piece; 4000 hex is 16384, the 16 KiB piece size.
        const bool chunked = c.head.find("chunked") != std::string::npos;
        RawHttpServer server([&](RawConnection& conn, const std::string&) {
            if (!conn.Send(c.head)) return;
            if (c.sent > 0) {
                conn.Send(std::string(c.sent, 'x'));
                return;
            }
            const std::string piece(16 * 1024, 'x');
            const std::string chunk = chunked ? "4000\r\n" + piece + "\r\n" : piece;
            while (conn.Send(chunk)) {
            }
        });
        const HttpReply reply = DownloadFile(server.Url("/big.mp3"), target, kDownloadBudgetMs, kCap);
        EXPECT_EQ(reply.complete, c.ok) << c.name;
        EXPECT_EQ(IsDownloadTooLarge(reply.errorCode), !c.ok) << c.name;
        // announcedBytes is the Content-Length as sent, 10 GB included, and 0 when none was sent.
        EXPECT_EQ(reply.announcedBytes, c.announced) << c.name;
        EXPECT_EQ(FileExists(target), c.ok) << c.name;
        if (c.ok) {
            // On success the file holds exactly the cap, 1000 bytes.
            EXPECT_EQ(test::ReadFileText(target).size(), kCap) << c.name;
        }
        std::filesystem::remove(target);
    }
}

TEST(HttpsTransport, SelfSignedCertificateIsRejected) {
    test::TlsTestServer server;
    // ok() tells whether the TLS server started.
    ASSERT_TRUE(server.ok());
    test::TempDir dir;
    const HttpReply got = Get(server.Url("/api/player/auth?pointId=1&password=2"));
    EXPECT_FALSE(got.complete);
    EXPECT_EQ(got.status, 0u);
    EXPECT_TRUE(got.body.empty());
    EXPECT_FALSE(PostJson(server.Url("/api/player/heartbeat"), "{}").ok());
    EXPECT_FALSE(DownloadWithDeadline(server.Url("/media/a.mp3"), dir / "a"));
    EXPECT_FALSE(FileExists(dir / "a"));
    // No request got past the handshake, for GET, POST or download.
    EXPECT_EQ(server.Handled(), 0);
}

TEST(HttpErrorMessage, PrefixColonAndTheLibraryText) {
    // A code the library knows gives its text; 99999 and -1 fall back to "error" and the number.
    EXPECT_EQ(HttpErrorMessage("Update download", 28), "Update download: Timeout was reached");
    EXPECT_EQ(HttpErrorMessage("Update download", 99999), "Update download: error 99999");
    EXPECT_EQ(HttpErrorMessage("x", -1), "x: error -1");
}

}  // namespace
}  // namespace orv
