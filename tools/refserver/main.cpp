// orvantis-refserver: the central server's player API over a folder, for development,
// demos, support and tests. See the README for the folder layout and the admin endpoint.
#include <cstdio>
#include <iostream>
#include <string>

#include "ServerContext.h"
#include "core/Text.h"
#include "platform/FileSystem.h"

namespace {

// ParseArgs fills these fields, and any flag that is not given keeps the default shown; port 0
// later means that the OS picks a free port.
struct Options {
    std::string folder;
    std::string bind = "127.0.0.1";
    int port = 8080;
    std::string publicUrl;
    std::string updateKey;  // Ed25519 private key (PEM) that signs offered updates
    bool verbose = false;
};

void PrintUsage() {
    std::cerr << "usage: orvantis-refserver --folder DIR [--port N (0 = any free port, default 8080)]\n"
                 "                          [--bind ADDRESS (default 127.0.0.1)] [--public-url URL]\n"
                 "                          [--update-key PRIVATE-KEY.pem] [--verbose]\n";
}

// Each value flag takes the next argument as its value, and a repeated flag overwrites the earlier
// value. A value flag given as the last argument, or any unknown flag, falls through to the else
// branch and fails. The result is true only when --folder was set.
bool ParseArgs(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--folder" && hasValue) {
            o.folder = argv[++i];
        } else if (arg == "--bind" && hasValue) {
            o.bind = argv[++i];
        } else if (arg == "--public-url" && hasValue) {
            o.publicUrl = argv[++i];
        } else if (arg == "--port" && hasValue) {
            const std::string value = argv[++i];
            const uint32_t port = orv::ParseUInt32Prefix(value);
            // "8080" passes; "" fails, "80a" fails the digit check and "70000" fails the range
            // check. "0" is accepted and asks for any free port.
            if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || port > 65535)
                return false;
            o.port = static_cast<int>(port);
        } else if (arg == "--update-key" && hasValue) {
            o.updateKey = argv[++i];
        } else if (arg == "--verbose") {
            o.verbose = true;
        } else {
            return false;
        }
    }
    return !o.folder.empty();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace orv::refserver;
    Options opt;
    if (!ParseArgs(argc, argv, opt)) {
        PrintUsage();
        // Usage errors exit with 2, and runtime failures below exit with 1.
        return 2;
    }
    if (!orv::platform::IsDirectory(opt.folder)) {
        std::cerr << "orvantis-refserver: folder not found: " << opt.folder << "\n";
        return 1;
    }

    HttpServer server;
    server.set_payload_max_length(16 * 1024 * 1024);
    int port = opt.port;
    // bind_to_any_port returns the port the OS chose. A result of zero or less becomes -1, the
    // same marker a failed fixed bind gets. The error message shows the requested opt.port, not
    // that marker.
    if (port == 0) {
        port = server.bind_to_any_port(opt.bind);
        if (port <= 0) port = -1;
    } else if (!server.bind_to_port(opt.bind, port)) {
        port = -1;
    }
    if (port < 0) {
        std::cerr << "orvantis-refserver: cannot listen on " << opt.bind << ":" << opt.port << "\n";
        return 1;
    }

    const std::string host = opt.bind.find(':') != std::string::npos ? "[" + opt.bind + "]" : opt.bind;
    const std::string baseUrl = "http://" + host + ":" + std::to_string(port);
    std::string publicUrl = opt.publicUrl.empty() ? baseUrl : opt.publicUrl;
    while (!publicUrl.empty() && publicUrl.back() == '/') publicUrl.pop_back();

    ServerContext ctx(opt.folder, publicUrl);
    if (!opt.updateKey.empty()) {
        const auto key = orv::platform::ReadFile(opt.updateKey, 64 * 1024);
        if (!key) {
            std::cerr << "orvantis-refserver: cannot read the update signing key " << opt.updateKey << "\n";
            return 1;
        }
        ctx.updateKeyPem = *key;
    }
    // Records must be open before any handler is registered, because handlers append to it.
    if (!ctx.records.Open()) {
        std::cerr << "orvantis-refserver: cannot create " << ctx.folder.RecordsDir() << "\n";
        return 1;
    }
    RegisterPlayerApi(server, ctx);
    RegisterAdminApi(server, ctx);
    InstallFaultHook(server, ctx);
    if (opt.verbose) {
        server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
            std::cerr << req.method << " " << orv::UrlWithoutQuery(req.target) << " " << res.status << "\n";
        });
    }

    // Tests and scripts wait for this one line.
    std::printf("%s\n", baseUrl.c_str());
    // stdout is fully buffered when it is piped, so without this flush a waiting script would not
    // see the URL before listen blocks.
    std::fflush(stdout);
    // Blocks here, serving on the socket bound above, until the server stops.
    return server.listen_after_bind() ? 0 : 1;
}
