#include <gtest/gtest.h>

#include <string>

#include "helpers/RawHttpServer.h"
#include "helpers/TempDir.h"
#include "platform/FileSystem.h"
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
    };
    for (const Case& c : cases) {
        RawHttpServer server([&](RawConnection& conn, const std::string&) { conn.Respond(c.status, c.body); });
        const Outcome outcome = DownloadUpdateFile(server.Url("/update"), c.path);
        EXPECT_FALSE(outcome.ok) << c.what;
        EXPECT_EQ(outcome.why, c.error) << c.what;
        EXPECT_FALSE(platform::LinkStat(c.path)) << c.what;
    }
}

}  // namespace
}  // namespace orv
