#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orv::test {

// An HTTP server on 127.0.0.1 that serves files held in memory; any other path gives 404.
// Started by the constructor, stopped by the destructor.
class MediaTestServer {
public:
    MediaTestServer();
    ~MediaTestServer();
    MediaTestServer(const MediaTestServer&) = delete;
    MediaTestServer& operator=(const MediaTestServer&) = delete;

    // "http://127.0.0.1:<port>" without a trailing slash.
    std::string BaseUrl() const;
    std::string Url(const std::string& path) const { return BaseUrl() + path; }

    void SetFile(const std::string& path, std::string body);
    // How a body is sent: a pause before its first byte, and with a chunk delay in 64 KiB
    // pieces with that pause between them.
    struct BodyPacing {
        int startDelayMs = 0;
        int chunkDelayMs = 0;
    };
    // Successive requests for `path` get the bodies in turn.
    void SetFileVariants(const std::string& path, std::vector<std::string> bodies,
                         std::vector<BodyPacing> pacing = {});
    void RemoveFile(const std::string& path);
    // Requests for `path` wait until `count` of them are waiting together (at most 10 s), so
    // that that many downloads of it are surely in flight at once.
    void HoldUntilConcurrent(const std::string& path, int count);

    int RequestCount(const std::string& path) const;
    // Every request target as received (path and query), in order.
    std::vector<std::string> Targets() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace orv::test
