// Support tool: shows what the player makes of its configuration and of its input files.
#include <cstdio>
#include <cstring>

#include "CueCommand.h"
#include "InspectCommands.h"

namespace {

// One usage text covers all four commands. Help prints it on standard output; mistakes print it on
// standard error.
constexpr const char* kUsage =
    "usage: orvantis-inspect config\n"
    "       orvantis-inspect playlist FILE [--at HH:MM:SS[.mmm]]\n"
    "       orvantis-inspect cue FILE [--start MS --stop MS --runtime MS]\n"
    "       orvantis-inspect loudness FILE... [--category music|ad|content] [--measure]\n";

}  // namespace

// Each command gets argv from after its own name, so it sees argc - 2 words. A missing command
// prints the usage text and returns 1.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    const char* command = argv[1];
    if (std::strcmp(command, "config") == 0) return orv::inspect::RunConfigCommand(argc - 2, argv + 2);
    if (std::strcmp(command, "playlist") == 0) return orv::inspect::RunPlaylistCommand(argc - 2, argv + 2);
    if (std::strcmp(command, "cue") == 0) return orv::inspect::RunCueCommand(argc - 2, argv + 2);
    if (std::strcmp(command, "loudness") == 0) return orv::inspect::RunLoudnessCommand(argc - 2, argv + 2);
    // Help is checked after the commands and exits 0; any other word is an unknown command with
    // exit code 1.
    if (std::strcmp(command, "--help") == 0 || std::strcmp(command, "-h") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::fprintf(stderr, "orvantis-inspect: unknown command '%s'\n%s", command, kUsage);
    return 1;
}
