#include "helpers/TlsTestServer.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <thread>

namespace orv::test {

struct TlsTestServer::Impl {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = -1;
    std::atomic<int> handled{0};
};

namespace {

bool MakeSelfSigned(EVP_PKEY*& key, X509*& cert) {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    if (!key || !cert) return false;
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    return X509_sign(cert, key, EVP_sha256()) > 0;
}

}  // namespace

TlsTestServer::TlsTestServer() : impl_(std::make_unique<Impl>()) {
    if (!MakeSelfSigned(impl_->key, impl_->cert)) return;
    impl_->server = std::make_unique<httplib::SSLServer>(impl_->cert, impl_->key);
    if (!impl_->server->is_valid()) return;
    auto answer = [this](const httplib::Request&, httplib::Response& res) {
        ++impl_->handled;
        res.set_content("secret", "text/plain");
    };
    impl_->server->Get("/.*", answer);
    impl_->server->Post("/.*", answer);
    impl_->port = impl_->server->bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) return;
    impl_->thread = std::thread([this] { impl_->server->listen_after_bind(); });
}

TlsTestServer::~TlsTestServer() {
    if (impl_->thread.joinable()) {
        impl_->server->stop();
        impl_->thread.join();
    }
    impl_->server.reset();
    X509_free(impl_->cert);
    EVP_PKEY_free(impl_->key);
}

bool TlsTestServer::ok() const { return impl_->port > 0; }

std::string TlsTestServer::Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(impl_->port) + path;
}

int TlsTestServer::Handled() const { return impl_->handled.load(); }

}  // namespace orv::test
