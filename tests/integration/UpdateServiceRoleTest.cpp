// The real `orvantis --update-service`, with a socket of the test standing in for systemd's
// notification socket.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "helpers/Programs.h"
#include "helpers/TempDir.h"
#include "platform/ChildProcess.h"

namespace orv {
namespace {

// Receives the notifications the service sends to the path given in NOTIFY_SOCKET, using a
// datagram Unix socket bound at that path, so each recv returns one whole notification.
class NotifySocket {
public:
    // When socket() fails, or the path with its terminating zero does not fit sun_path (hence >=),
    // bind is never tried, bound_ stays false and ok() reports the failure.
    explicit NotifySocket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (fd_ < 0 || path.size() >= sizeof address.sun_path) return;
        // Copies size()+1 bytes so the terminating zero comes along; the size check above keeps
        // this inside sun_path.
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    // fd_ is negative only when socket() failed, and then there is nothing to close.
    ~NotifySocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    bool ok() const { return bound_; }
    // The next notification within `ms`; empty when none came.
    std::string Next(int ms) const {
        pollfd p{fd_, POLLIN, 0};
        // A timeout (poll returns 0) and a poll error both give an empty string, which the
        // caller's find() then reports as npos.
        if (::poll(&p, 1, ms) <= 0) return {};
        char buffer[4096];
        // One recv takes one datagram; one longer than 4096 bytes is cut to the buffer size.
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, size_t(n)) : std::string();
    }

private:
    int fd_;
    bool bound_ = false;
};

// The service must report READY=1 within 30 s, log its start, exit with status 0 on SIGTERM, send
// STOPPING=1 and log its stop.
TEST(UpdateServiceRole, ReportsReadyLogsAndStopsCleanlyOnSigterm) {
    test::TempDir dir;
    const std::string exe = test::CopyProgramTo("orvantis", dir.path());
    // data_dir is relative to the copied program, so the log is expected under dir/data/logs.
    test::WriteFile(dir / "Orvantis.ini", "[storage]\ndata_dir=data\n");
    const NotifySocket notify(dir / "notify");
    ASSERT_TRUE(notify.ok()) << dir.path();

    platform::ChildProcess service;
    platform::ChildProcess::Options options;
    options.extraEnv = {"NOTIFY_SOCKET=" + (dir / "notify")};
    options.stderrPath = dir / "err";
    ASSERT_TRUE(service.Start(exe, {"--update-service"}, options));

    // The service's stderr is printed when no ready notification came, to show why it did not
    // start.
    EXPECT_NE(notify.Next(30000).find("READY=1"), std::string::npos) << test::ReadFileText(dir / "err");
    const std::string log = dir / "data/logs/Orvantis.log";
    EXPECT_NE(test::ReadFileText(log).find("[INFO] Update service started"), std::string::npos);

    ASSERT_TRUE(service.Send(platform::ChildProcess::Signal::Terminate));
    EXPECT_EQ(service.WaitFor(30000), 0);
    // Read after the process has exited: the datagram was queued on the socket before, so a short
    // wait is enough.
    EXPECT_NE(notify.Next(1000).find("STOPPING=1"), std::string::npos);
    EXPECT_NE(test::ReadFileText(log).find("[INFO] Update service stopped"), std::string::npos);
}

}  // namespace
}  // namespace orv
