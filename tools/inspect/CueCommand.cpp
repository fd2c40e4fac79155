/*
 * Turns the words after "cue" into a request, checks that the named path exists and is not a
 * directory, then prints the report that CueReportJson builds for it.
 */
#include "CueCommand.h"

#include <cstdio>
#include <string>
#include <vector>

#include "inspect/CueReport.h"
#include "platform/FileSystem.h"

namespace orv::inspect {

int RunCueCommand(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    CueReportRequest request;
    std::string reason;
    if (!ParseCueReportArgs(args, request, reason)) {
        std::fprintf(stderr, "orvantis-inspect cue: %s\nusage: orvantis-inspect cue FILE [--start MS --stop MS --runtime MS]\n",
                     reason.c_str());
        return 1;
    }
    const auto info = platform::Stat(request.path);
    if (!info || info->isDirectory) {
        std::fprintf(stderr, "orvantis-inspect cue: not a file: %s\n", request.path.c_str());
        return 1;
    }
    AudioCue cue;
    const std::string json = CueReportJson(request, &cue);
    std::fprintf(stdout, "%s\n", json.c_str());
    // An undecodable file still gets its report and exit code 0; only this note on standard error
    // marks it.
    if (!cue.hasDuration) {
        std::fprintf(stderr, "orvantis-inspect cue: the file could not be decoded; its duration is unknown\n");
    }
    return 0;
}

}  // namespace orv::inspect
