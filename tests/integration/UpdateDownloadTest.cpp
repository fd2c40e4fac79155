#include <gtest/gtest.h>

#include <string>

#include "helpers/RawHttpServer.h"
#include "helpers/TempDir.h"
#include "platform/FileSystem.h"
#include "platform/Sha256.h"
#include "update/UpdateStaging.h"

namespace orv {
namespace {

using test::RawConnection;
using test::RawHttpServer;

// The status file and the log carry the reason; the one for a file that could not be made is
// the system's own text for why.
TEST(UpdateDownloadTest, ErrorSaysWhyTheDownloadFailed) {
    test::TempDir dir;
    struct Case {
        const char* what;
        int status;
        std::string body;
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {"a file in a missing folder", 200, "program", dir / "missing/update.download",
         "Could not create update file: No such file or directory"},
        {"a refused request", 404, "not here", dir / "update.download", "HTTP status 404"},
        {"an empty answer", 200, "", dir / "update.download", "Downloaded update is empty"},
        {"more than the manifest's length", 200, std::string(1025, 'x'), dir / "update.download",
         "Downloaded update is larger than 1024 bytes"},
    };
    for (const Case& c : cases) {
        RawHttpServer server([&](RawConnection& conn, const std::string&) { conn.Respond(c.status, c.body); });
        const Outcome outcome = DownloadUpdateFile(server.Url("/update"), c.path, 1024);
        EXPECT_FALSE(outcome.ok) << c.what;
        EXPECT_EQ(outcome.why, c.error) << c.what;
        EXPECT_FALSE(platform::LinkStat(c.path)) << c.what;
    }
}

// The hash is taken while the bytes are written, and a stop request ends the transfer.
TEST(UpdateDownloadTest, HashedOnTheWayAndEndedByAStopRequest) {
    test::TempDir dir;
    const std::string body(300000, 'p');
    RawHttpServer server([&](RawConnection& conn, const std::string&) { conn.Respond(200, body); });
    std::string sha;
    ASSERT_TRUE(DownloadUpdateFile(server.Url("/update"), dir / "a.download", body.size(), {}, &sha).ok);
    EXPECT_EQ(sha, platform::Sha256Hex(*platform::Sha256Of(body)));

    const Outcome stopped = DownloadUpdateFile(server.Url("/update"), dir / "b.download", body.size(), [] { return true; });
    EXPECT_FALSE(stopped.ok);
    EXPECT_EQ(stopped.why, "Update download stopped: the service is stopping");
    EXPECT_FALSE(platform::LinkStat(dir / "b.download"));
}

}  // namespace
}  // namespace orv
