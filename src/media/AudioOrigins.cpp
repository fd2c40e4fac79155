/*
 * Keeps a newest-first list of the audio base addresses in a text file in the media folder, one
 * address per line. The constructor loads the file. Note moves an address to the front, trims the
 * list to eight and rewrites the whole file. EarlierThan hands back the rest for lookups under
 * older cache names. The in-memory list is the only state, and Reload replaces it from the file.
 */
#include "media/AudioOrigins.h"

#include <algorithm>

#include "core/Logger.h"
#include "core/Paths.h"
#include "platform/FileSystem.h"

namespace orv {

namespace {

constexpr const char* kFileName = "audio_origins.txt";
// An address older than this many changes has no files left worth the existence tests.
constexpr size_t kMaxOrigins = 8;
constexpr uint64_t kMaxFileBytes = 64 * 1024;

}  // namespace

AudioOrigins::AudioOrigins(std::string mediaDir) : path_(CombinePath(mediaDir, kFileName)) { Reload(); }

void AudioOrigins::Reload() {
    // Clearing first means a missing or unreadable file leaves an empty list, not a stale one.
    bases_.clear();
    const auto text = platform::ReadFile(path_, kMaxFileBytes);
    if (!text) return;  // none noted yet
    size_t start = 0;
    // Only the first eight distinct non-blank lines are kept; blank and repeated lines do not
    // count toward the eight.
    while (start < text->size() && bases_.size() < kMaxOrigins) {
        size_t end = text->find('\n', start);
        if (end == std::string::npos) end = text->size();
        std::string line = text->substr(start, end - start);
        // Dropping a trailing carriage return makes a file with CRLF endings give the same
        // addresses.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && std::find(bases_.begin(), bases_.end(), line) == bases_.end()) {
            bases_.push_back(std::move(line));
        }
        start = end + 1;
    }
}

void AudioOrigins::Note(const std::string& base) {
    // A newline inside `base` would split it into two lines at the next Reload, so such addresses
    // are not noted, and neither are empty ones.
    if (base.empty() || base.find('\n') != std::string::npos) return;
    if (!bases_.empty() && bases_.front() == base) return;
    // Any older copy is removed before inserting at the front, so the list stays free of
    // duplicates: noting A in [B, A, C] gives [A, B, C].
    bases_.erase(std::remove(bases_.begin(), bases_.end(), base), bases_.end());
    bases_.insert(bases_.begin(), base);
    if (bases_.size() > kMaxOrigins) bases_.resize(kMaxOrigins);
    std::string text;
    for (const std::string& b : bases_) text += b + "\n";
    // A failed write is only logged; this object's list still holds the new order.
    if (!platform::WriteFileAtomic(path_, text)) Logger::Error("Could not note the audio address in " + path_);
}

std::vector<std::string> AudioOrigins::EarlierThan(const std::string& current) const {
    std::vector<std::string> earlier;
    for (const std::string& b : bases_) {
        if (b != current) earlier.push_back(b);
    }
    return earlier;
}

}  // namespace orv
