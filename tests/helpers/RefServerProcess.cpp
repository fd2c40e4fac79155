#include "helpers/RefServerProcess.h"

#include "helpers/Programs.h"

namespace orv::test {

std::string RefServerProcess::BinaryPath() { return BuiltProgram("orvantis-refserver"); }

RefServerProcess::RefServerProcess(const std::string& folder) {
    platform::ChildProcess::Options options;
    options.pipeStdout = true;
    if (!process_.Start(BinaryPath(), {"--folder", folder, "--port", "0"}, options)) return;
    // The server prints its base URL on one line once it listens.
    const auto line = process_.ReadStdoutLine(30000);
    if (line && line->rfind("http://", 0) == 0) baseUrl_ = *line;
}

std::string RefServerProcess::PlayerIni() const {
    return "[storage]\ndata_dir=data\n[network]\nplaylist_url=" + Url("/api/playlists/{pointId}/{yyyyMMdd}.xml") +
           "\naudio_base_url=" + Url("/media/") + "\nheartbeat_url=" + Url("/api/player/heartbeat") +
           "\n[playout]\nstation_id=123456789\nplayer_password=7654321\n";
}

RefServerProcess::~RefServerProcess() {
    if (process_.Send(platform::ChildProcess::Signal::Terminate)) process_.WaitFor(30000);
}

}  // namespace orv::test
