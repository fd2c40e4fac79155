/*
 * Runs a loopback listener whose accept loop has its own thread, with one worker thread per
 * connection. Each worker reads the request head, records it under the mutex, wraps the socket in
 * a RawConnection for the handler and closes it once the handler returns. The destructor shuts the
 * listening socket to end accept, then joins the acceptor before the workers, since only the
 * acceptor adds to workers_.
 */
#include "helpers/RawHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace orv::test {

bool RawConnection::Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE; partial sends
        // resume from `done`.
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool RawConnection::ReadBody(const std::string& head, std::string& body) {
    size_t want = 0;
    const size_t at = head.find("Content-Length:");
    // Without this header no body is awaited; the name is matched in this exact case.
    if (at != std::string::npos) want = std::strtoull(head.c_str() + at + 15, nullptr, 10);
    char buffer[4096];
    while (body.size() < want) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        body.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

void RawConnection::WaitForPeerClose() {
    char buffer[512];
    while (::recv(fd_, buffer, sizeof buffer, 0) > 0) {
    }
}

void RawConnection::Respond(int status, const std::string& body, const std::string& extraHeaders) {
    // Each line of extraHeaders must end in CRLF, since the blank line that ends the head follows
    // it directly.
    Send("HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body);
}

RawHttpServer::RawHttpServer(Handler handler) : handler_(std::move(handler)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose; getsockname then reads which port it gave.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 16) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::abort();
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

RawHttpServer::~RawHttpServer() {
    stopping_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    acceptor_.join();
    for (auto& w : workers_) w.join();
    ::close(listenFd_);
}

std::string RawHttpServer::Url(const std::string& pathAndQuery) const {
    return "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
}

std::vector<std::string> RawHttpServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void RawHttpServer::AcceptLoop() {
    while (!stopping_) {
        const int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0) break;
        workers_.emplace_back([this, fd] {
            std::string head;
            char c;
            while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head.push_back(c);
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(head);
            }
            RawConnection connection(fd);
            handler_(connection, head);
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
        });
    }
}

}  // namespace orv::test
