#pragma once

#include <cstdint>
#include <string>

// Writes a reference-server folder (tools/refserver/README.md) holding the demo: the point,
// generated media with cue frames, and today's and tomorrow's playlists.
namespace orv::demo {

struct DemoRequest {
    std::string folder;
    std::string pointId;   // 9 digits
    std::string password;  // 7 digits
    uint32_t startInSeconds = 60;
    int items = 6;
};

// Prints one line per thing made on standard output; false with the reason when it fails.
bool MakeDemoFolder(const DemoRequest& request, std::string& reason);

}  // namespace orv::demo
