#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orv::test {

// Path of an executable built by this project (orvantis, orvantis-inspect, ...).
std::string BuiltProgram(const std::string& name);

// Copies a built program into `dir`, so that it reads the Orvantis.ini placed beside it.
std::string CopyProgramTo(const std::string& name, const std::string& dir);

struct ProgramResult {
    std::optional<int> exitCode;  // nullopt: still running at the time-out (then killed)
    std::string out;
    std::string err;
};

ProgramResult RunProgram(const std::string& exe, const std::vector<std::string>& args,
                         const std::vector<std::string>& extraEnv = {}, uint64_t timeoutMs = 30000);

}  // namespace orv::test
