#pragma once

#include <memory>
#include <string>

namespace orv::test {

// An HTTPS server on 127.0.0.1 whose certificate is self-signed (made fresh with OpenSSL),
// answering every GET and POST with 200 "secret". For checking that peers are verified.
class TlsTestServer {
public:
    TlsTestServer();
    ~TlsTestServer();
    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;

    bool ok() const;
    std::string Url(const std::string& path) const;
    // How many requests got through to a handler.
    int Handled() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orv::test
