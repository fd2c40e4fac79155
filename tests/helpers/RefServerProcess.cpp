/*
 * Runs the built reference server as a child process on a given folder and port, and learns its
 * base URL from its first line of output. Static helpers read the newline-delimited JSON records
 * it leaves in that folder.
 */
#include "helpers/RefServerProcess.h"

#include <fstream>

#include "helpers/Programs.h"

namespace orv::test {

std::string RefServerProcess::BinaryPath() { return BuiltProgram("orvantis-refserver"); }

RefServerProcess::RefServerProcess(const std::string& folder, int port, const std::vector<std::string>& extraArgs) {
    platform::ChildProcess::Options options;
    options.pipeStdout = true;
    std::vector<std::string> args = {"--folder", folder, "--port", std::to_string(port)};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    if (!process_.Start(BinaryPath(), args, options)) return;
    // The server prints its base URL on one line once it listens.
    const auto line = process_.ReadStdoutLine(30000);
    if (line && line->rfind("http://", 0) == 0) baseUrl_ = *line;
}

int RefServerProcess::port() const {
    const size_t colon = baseUrl_.rfind(':');
    return colon == std::string::npos ? 0 : std::stoi(baseUrl_.substr(colon + 1));
}

std::string RefServerProcess::PlayerIni(const std::string& networkKeys) const {
    // networkKeys goes between the heartbeat line and [playout], so it must be empty or whole
    // lines each ending in a newline.
    return "[storage]\ndata_dir=data\n[network]\nplaylist_url=" + Url("/api/playlists/{pointId}/{yyyyMMdd}.xml") +
           "\naudio_base_url=" + Url("/media/") + "\nheartbeat_url=" + Url("/api/player/heartbeat") + "\n" +
           networkKeys + "[playout]\nstation_id=123456789\nplayer_password=7654321\n";
}

std::vector<Json> RefServerProcess::Records(const std::string& folder, const std::string& file) {
    std::vector<Json> out;
    std::ifstream in(folder + "/records/" + file);
    // One JSON document per line; a missing file yields an empty list.
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
}

std::vector<std::string> RefServerProcess::RecordedEventNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& r : Records(folder, "events.ndjson")) names.push_back(r["event"]["event"].get<std::string>());
    return names;
}

RefServerProcess::~RefServerProcess() {
    if (process_.Send(platform::ChildProcess::Signal::Terminate)) process_.WaitFor(30000);
}

}  // namespace orv::test
