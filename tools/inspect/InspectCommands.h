#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv::inspect {

// Each command gets its arguments after the command name, prints JSON on standard output
// and reasons on standard error, and returns the exit code.
int RunConfigCommand(int argc, char** argv);
int RunPlaylistCommand(int argc, char** argv);
int RunLoudnessCommand(int argc, char** argv);

// "HH:MM:SS" or "HH:MM:SS.mmm" as milliseconds from midnight.
std::optional<uint32_t> ParseTimeOfDay(std::string_view text);

}  // namespace orv::inspect
