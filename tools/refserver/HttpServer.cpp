/*
 * Lets request handlers sabotage the reply on the connection they are serving.
 * process_and_close_socket gives each connection its own ConnectionFate and publishes it in a
 * thread-local pointer while the request is processed. All writes go through a ConnectionStream
 * that consults it. DropCurrentConnection and TruncateCurrentAnswer only set flags. The stream
 * acts on them when httplib writes the answer: every write fails for a drop, while a truncation
 * lets the head through and stops the body at the cut. The socket is closed after one request
 * either way.
 */
#include "HttpServer.h"

#include <algorithm>
#include <string>

#include "core/Text.h"

namespace orv::refserver {
namespace {

// What the handler asked of the connection that the current thread serves.
struct ConnectionFate {
    bool drop = false;
    bool truncate = false;
    long long truncateBytes = -1;
};
// Valid only while process_and_close_socket runs on this thread; outside it the static setters do
// nothing.
thread_local ConnectionFate* currentFate = nullptr;

#ifdef MSG_NOSIGNAL
// MSG_NOSIGNAL stops a send to a peer that has gone from raising SIGPIPE.
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

// Blocking socket I/O; the accept loop set the read and write time-outs on the socket.
class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(socket_t sock, ConnectionFate& fate) : sock_(sock), fate_(fate) {}

    bool is_readable() const override { return !closed_; }
    bool is_writable() const override { return !closed_ && !fate_.drop; }

    ssize_t read(char* ptr, size_t size) override {
        if (closed_) return -1;
        return httplib::detail::read_socket(sock_, ptr, size, 0);
    }

    // Reports the full size on success so httplib keeps writing; a failure makes it abandon the
    // answer.
    ssize_t write(const char* ptr, size_t size) override {
        if (closed_ || fate_.drop) return -1;
        size_t allowed = size;
        if (fate_.truncate) allowed = Allowance(ptr, size);
        if (!SendAll(ptr, allowed)) return -1;
        // Example: a 200-byte head with "Content-Length: 1000" and no explicit byte count gives a
        // cut of 500. One 4096-byte write then sends 700 bytes, marks the stream closed and fails.
        if (allowed < size) {
            closed_ = true;  // the rest of the answer never goes out
            return -1;
        }
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip.clear();
        port = -1;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip.clear();
        port = -1;
    }
    socket_t socket() const override { return sock_; }

private:
    bool SendAll(const char* ptr, size_t size) {
        while (size > 0) {
            const ssize_t n = httplib::detail::send_socket(sock_, ptr, size, kSendFlags);
            if (n <= 0) return false;
            ptr += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    // How much of this write may go out: all of the head, then the body up to the cut.
    size_t Allowance(const char* ptr, size_t size) {
        size_t i = 0;
        while (!headDone_ && i < size) {
            head_.push_back(ptr[i++]);
            // The head ends at the first blank line. Bytes before it go out unchanged and are
            // collected for CutFromHead.
            if (head_.size() >= 4 && head_.compare(head_.size() - 4, 4, "\r\n\r\n") == 0) {
                // An interim "100 Continue" is not the answer being cut.
                if (head_.compare(0, 10, "HTTP/1.1 1") == 0) {
                    head_.clear();
                    continue;
                }
                headDone_ = true;
                bodyLeft_ = CutFromHead();
            }
        }
        // A write that ends before the head is complete is passed through whole.
        if (!headDone_) return size;
        const uint64_t body = size - i;
        const uint64_t take = std::min<uint64_t>(body, bodyLeft_);
        bodyLeft_ -= take;
        return i + static_cast<size_t>(take);
    }

    uint64_t CutFromHead() const {
        if (fate_.truncateBytes >= 0) return static_cast<uint64_t>(fate_.truncateBytes);
        const std::string lower = ToLower(head_);
        // The leading CRLF keeps the search on a header-name boundary in the lowercased head. 17
        // is the length of the search text, so the value starts right after the colon.
        const size_t at = lower.find("\r\ncontent-length:");
        // Without a Content-Length, no body byte goes out.
        if (at == std::string::npos) return 0;
        const int64_t announced = ParseInt64Prefix(lower.substr(at + 17, 24));
        return announced > 0 ? static_cast<uint64_t>(announced) / 2 : 0;
    }

    socket_t sock_;
    ConnectionFate& fate_;
    bool closed_ = false;
    bool headDone_ = false;
    std::string head_;
    uint64_t bodyLeft_ = 0;
};

}  // namespace

void HttpServer::DropCurrentConnection() {
    if (currentFate) currentFate->drop = true;
}

void HttpServer::TruncateCurrentAnswer(long long bodyBytes) {
    if (!currentFate) return;
    currentFate->truncate = true;
    currentFate->truncateBytes = bodyBytes;
}

bool HttpServer::process_and_close_socket(socket_t sock) {
    ConnectionFate fate;
    currentFate = &fate;
    ConnectionStream stream(sock, fate);
    bool connectionClosed = false;
    // The true argument makes httplib close after this one request; the empty callback adds no
    // request setup.
    const bool ok = process_request(stream, true, connectionClosed, [](httplib::Request&) {});
    // Cleared before closing, so a later connection on this thread never sees this stack object.
    currentFate = nullptr;
    httplib::detail::close_socket(sock);
    return ok;
}

}  // namespace orv::refserver
