// orvantis-demo: makes a reference-server folder with a demo schedule that starts shortly,
// for scripts/run.sh, support and anyone who wants to hear the player work.
#include <cstdio>
#include <string>

#include "DemoFolder.h"
#include "DemoProgram.h"
#include "core/Text.h"
#include "schedule/Playlist.h"

namespace {

// Only the make command is accepted; anything else prints this to stderr and exits with 1.
constexpr const char* kUsage =
    "usage: orvantis-demo make --folder DIR --point ID --password PW [--start-in SECONDS] [--items N]\n"
    "  --folder    the reference-server folder to write (created when missing)\n"
    "  --point     the point ID, 9 digits; --password its password, 7 digits\n"
    "  --start-in  seconds from now until the first item starts (0-3600, default 60)\n"
    "  --items     how many items, one of them an ad (2-20, default 6)\n";

int Fail(const std::string& reason) {
    std::fprintf(stderr, "orvantis-demo: %s\n", reason.c_str());
    return 1;
}

bool ParseNumber(const std::string& text, uint32_t max, uint32_t& out) {
    // At most nine digits and no sign, so the value always fits in 32 bits before the range check.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    out = orv::ParseUInt32Prefix(text);
    return out <= max;
}

// "" when the arguments after "make" form a request, else the reason.
std::string ParseMake(int argc, char** argv, orv::demo::DemoRequest& r) {
    // Options come in name and value pairs. A repeated option keeps its last value, and a value is
    // taken as-is even when it starts with "--".
    for (int i = 0; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return option + " needs a value";
        const std::string value = argv[++i];
        uint32_t n = 0;
        if (option == "--folder") {
            r.folder = value;
        } else if (option == "--point") {
            r.pointId = value;
        } else if (option == "--password") {
            r.password = value;
        } else if (option == "--start-in") {
            if (!ParseNumber(value, 3600, n))
                return "--start-in wants a number of seconds from 0 to 3600, not '" + value + "'";
            r.startInSeconds = n;
        } else if (option == "--items") {
            if (!ParseNumber(value, orv::demo::kMaxItems, n) || n < uint32_t(orv::demo::kMinItems)) {
                return "--items wants a number from 2 to 20, not '" + value + "'";
            }
            r.items = int(n);
        } else {
            return "unknown option " + option;
        }
    }
    // Required fields are checked after all options are read, so option order does not matter.
    if (r.folder.empty()) return "--folder is required";
    if (!orv::IsDigits(r.pointId, 9)) return "--point wants a point ID of 9 digits";
    if (!orv::IsDigits(r.password, 7)) return "--password wants a password of 7 digits";
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    // A missing command becomes empty and falls through to the usage error.
    const std::string command = argc >= 2 ? argv[1] : "";
    if (command == "--help" || command == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command != "make") {
        std::fputs(kUsage, stderr);
        return 1;
    }
    orv::demo::DemoRequest request;
    // The arguments after make are passed on, shifted past the program name and the command.
    if (const std::string reason = ParseMake(argc - 2, argv + 2, request); !reason.empty()) {
        std::fprintf(stderr, "orvantis-demo: %s\n%s", reason.c_str(), kUsage);
        return 1;
    }
    std::string reason;
    if (!orv::demo::MakeDemoFolder(request, reason)) return Fail(reason);
    return 0;
}
