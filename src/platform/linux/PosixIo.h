#pragma once

#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

// Small descriptor and path helpers shared by the file implementations.
namespace orv::platform::posix {

// Retries writes cut short by signals; false on any real failure (errno tells which).
inline bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

inline std::string ParentFolder(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace orv::platform::posix
