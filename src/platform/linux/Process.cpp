#include "platform/Process.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileSystem.h"

namespace orv::platform {

std::string FindInPath(const std::string& name) {
    const std::string path = GetEnv("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = path.find(':', start);
        const std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Only absolute entries: a relative PATH entry would let the working folder choose the program.
        if (!dir.empty() && dir.front() == '/') {
            const std::string candidate = dir + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

bool IsAdministrator() { return ::geteuid() == 0; }

void UseSharedUmask() { ::umask(0002); }

void ExitProcessNow(int code) { ::_exit(code); }

bool ExecElevated(const std::string& exe, const std::vector<std::string>& args) {
    const std::string pkexec = FindInPath("pkexec");
    if (pkexec.empty()) return false;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("pkexec"));
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(pkexec.c_str(), argv.data());
    return false;
}

}  // namespace orv::platform
