/*
 * Serves in-memory bodies over HTTP from a background listener thread, and one catch-all GET
 * handler answers every request. The handler and the setters share State under one mutex. For each
 * request the handler counts the path and records the target. It may then park at a per-path gate
 * until enough requests have gathered, picks the body for that request's turn, and sends it either
 * at once or paced through a content provider. The constructor binds, starts the loop and waits
 * for it to run; the destructor stops and joins it.
 */
#include "helpers/MediaTestServer.h"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace orv::test {

struct MediaTestServer::State {
    httplib::Server server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    std::condition_variable arrived;
    struct Body {
        std::string data;
        BodyPacing pacing;
    };
    std::map<std::string, std::vector<Body>> files;  // served in turn
    // A rendezvous for one path: `needed` arrivals release the group, and `generation` changes
    // once per release, so a waiter wakes only for a release that came after it arrived.
    struct Gate {
        int needed = 0;
        int waiting = 0;
        uint64_t generation = 0;
    };
    std::map<std::string, Gate> gates;
    std::map<std::string, int> counts;
    std::vector<std::string> targets;
};

MediaTestServer::MediaTestServer() : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.server.Get(".*", [&s](const httplib::Request& req, httplib::Response& res) {
        std::unique_lock<std::mutex> lock(s.mutex);
        const int seen = ++s.counts[req.path];
        s.targets.push_back(req.target);
        if (auto gate = s.gates.find(req.path); gate != s.gates.end()) {
            State::Gate& g = gate->second;
            // The arrival that completes the group resets it for the next round and wakes the
            // others; with a count of 1 or less every request passes at once.
            if (++g.waiting >= g.needed) {
                g.waiting = 0;
                ++g.generation;
                s.arrived.notify_all();
            } else {
                const uint64_t mine = g.generation;
                if (!s.arrived.wait_for(lock, std::chrono::seconds(10), [&] { return g.generation != mine; })) {
                    // Timed out: this request leaves the group and is served anyway.
                    --g.waiting;
                }
            }
        }
        const auto file = s.files.find(req.path);
        if (file == s.files.end()) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        // The path's request count picks the body, so bodies rotate: with three variants the
        // fourth request gets the first again. Counts are never reset, so after SetFile or
        // SetFileVariants the rotation goes on from the old count.
        const State::Body& body = file->second[static_cast<size_t>(seen - 1) % file->second.size()];
        res.status = 200;
        if (body.pacing.startDelayMs <= 0 && body.pacing.chunkDelayMs <= 0) {
            res.set_content(body.data, "application/octet-stream");
            return;
        }
        // A copy: the provider runs after the lock is released.
        auto data = std::make_shared<std::string>(body.data);
        const BodyPacing pacing = body.pacing;
        res.set_content_provider(data->size(), "application/octet-stream",
                                 [data, pacing](size_t offset, size_t length, httplib::DataSink& sink) {
                                     // Example: startDelayMs 500, chunkDelayMs 100 and a 150 KiB
                                     // body give 500 ms, 64 KiB, 100 ms, 64 KiB, 100 ms, then the
                                     // last 22 KiB.
                                     const int pause = offset == 0 ? pacing.startDelayMs : pacing.chunkDelayMs;
                                     std::this_thread::sleep_for(std::chrono::milliseconds(pause));
                                     const size_t n = pacing.chunkDelayMs > 0 ? std::min<size_t>(length, 65536) : length;
                                     return sink.write(data->data() + offset, n);
                                 });
    });
    s.port = s.server.bind_to_any_port("127.0.0.1");
    if (s.port <= 0) throw std::runtime_error("test server could not bind");
    s.thread = std::thread([&s] { s.server.listen_after_bind(); });
    // stop() is lost on a server whose loop has not started yet.
    for (int i = 0; i < 5000 && !s.server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

MediaTestServer::~MediaTestServer() {
    state_->server.stop();
    if (state_->thread.joinable()) state_->thread.join();
}

std::string MediaTestServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

void MediaTestServer::SetFile(const std::string& path, std::string body) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->files[path] = {State::Body{std::move(body), BodyPacing{}}};
}

void MediaTestServer::SetFileVariants(const std::string& path, std::vector<std::string> bodies,
                                      std::vector<BodyPacing> pacing) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::vector<State::Body> served;
    for (size_t i = 0; i < bodies.size(); ++i) {
        // Bodies beyond the pacing list are sent unpaced; extra pacing entries are ignored.
        served.push_back(State::Body{std::move(bodies[i]), i < pacing.size() ? pacing[i] : BodyPacing{}});
    }
    state_->files[path] = std::move(served);
}

void MediaTestServer::RemoveFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->files.erase(path);
}

void MediaTestServer::HoldUntilConcurrent(const std::string& path, int count) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->gates[path] = State::Gate{count, 0, 0};
}

int MediaTestServer::RequestCount(const std::string& path) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const auto it = state_->counts.find(path);
    return it == state_->counts.end() ? 0 : it->second;
}

std::vector<std::string> MediaTestServer::Targets() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->targets;
}

}  // namespace orv::test
