// Playlist sources are outside input: whatever they hold, the relative form of a source
// never leaves its folder, and a cache file name is always one plain name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "media/CacheNames.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view source(reinterpret_cast<const char*>(data), size);

    if (const auto relative = orv::ContainedRelativePath(source)) {
        Require(!relative->empty());
        Require(relative->front() != '/');
        Require(relative->find('\\') == std::string::npos);
        size_t start = 0;
        while (start <= relative->size()) {
            size_t end = relative->find('/', start);
            if (end == std::string::npos) end = relative->size();
            const std::string_view segment = std::string_view(*relative).substr(start, end - start);
            Require(!segment.empty() && segment != "." && segment != "..");
            start = end + 1;
        }
    }

    Require(orv::IsPlainFileName(orv::CacheFileNameFromUrl(source)));
    return 0;
}
