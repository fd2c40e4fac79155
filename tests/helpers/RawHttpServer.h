#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orv::test {

// One accepted connection of a RawHttpServer: the request head has been read; the
// handler writes whatever bytes it likes and the connection closes when it returns.
class RawConnection {
public:
    explicit RawConnection(int fd) : fd_(fd) {}
    // False once the peer is gone.
    bool Send(const std::string& bytes);
    // Reads the request body the head announced (Content-Length) into `body`.
    bool ReadBody(const std::string& head, std::string& body);
    // Blocks until the peer closes its side (or the connection fails).
    void WaitForPeerClose();
    // A complete answer with a Content-Length.
    void Respond(int status, const std::string& body, const std::string& extraHeaders = "");

private:
    int fd_;
};

// A deliberately primitive HTTP server on 127.0.0.1 for transport tests: it answers each
// connection by calling the handler, so tests can send broken, slow or endless answers.
class RawHttpServer {
public:
    using Handler = std::function<void(RawConnection&, const std::string& requestHead)>;

    explicit RawHttpServer(Handler handler);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    int port() const { return port_; }
    std::string Url(const std::string& pathAndQuery) const;
    // Request heads received so far, in order.
    std::vector<std::string> Requests() const;

private:
    void AcceptLoop();

    Handler handler_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace orv::test
