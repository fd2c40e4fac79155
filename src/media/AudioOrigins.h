#pragma once

#include <string>
#include <vector>

namespace orv {

// The audio base addresses the media folder was filled from, newest first, kept in a small file
// beside the category folders. Cache names hash the whole address, so when the address changes
// (a new server, a moved media store) the files had from an earlier one are still found by it:
// they play, and are kept, until their copy from the new address is had.
//
// Threads: one per object; several objects (threads, processes) may share the file, and the
// worst a race does is drop an earlier address that the next use notes again.
class AudioOrigins {
public:
    explicit AudioOrigins(std::string mediaDir);

    // Reads the file again (another downloader may have noted an address since).
    void Reload();
    // Makes `base` the newest; writes the file only when that changes it.
    void Note(const std::string& base);
    // Every address but `current`, newest first.
    std::vector<std::string> EarlierThan(const std::string& current) const;

private:
    std::string path_;
    std::vector<std::string> bases_;
};

}  // namespace orv
