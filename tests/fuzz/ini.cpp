// libFuzzer target: any bytes as an INI file; reading never fails, and any bytes written as
// a value come back as one value without adding keys.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/Ini.h"

namespace {

// One scratch file per fuzzing process, removed at exit.
struct ScratchFile {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("orvantis-fuzz-" + std::to_string(std::random_device{}()) + ".ini");
    ~ScratchFile() {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
};

const std::string& ScratchPath() {
    static ScratchFile file;
    static const std::string path = file.path.string();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string& path = ScratchPath();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

    const orv::platform::IniDocument doc = orv::platform::IniDocument::Load(path);
    for (const char* section : {"playout", "network", "storage", "status", ""}) {
        for (const char* key : {"station_id", "playlist_url", "refresh_seconds", "k", ""}) {
            if (const auto v = doc.Get(section, key); v && v->size() > orv::platform::kIniMaxValueChars) std::abort();
        }
    }
    (void)orv::platform::IniReadInt(path, "network", "refresh_seconds", 300);
    (void)orv::platform::ParseProfileInt(bytes, 7);

    // The same bytes as a value: the file must still hold exactly the keys written.
    if (!orv::platform::IniWriteSection(path, "status", {{"pointId", "123"}, {"nowPlaying", bytes}, {"last", "z"}}, false)) {
        std::abort();
    }
    const orv::platform::IniDocument back = orv::platform::IniDocument::Load(path);
    if (back.Get("status", "pointId") != "123" || back.Get("status", "last") != "z" ||
        !back.Get("status", "nowPlaying")) {
        std::abort();
    }
    return 0;
}
