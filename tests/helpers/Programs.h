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

// An ELF header of a 64-bit little-endian position-independent program for `machine` (0x3E
// x86-64, 0xB7 aarch64), padded: a payload of that CPU as the update checks read it.
std::string ElfProgramBytes(uint16_t machine);

ProgramResult RunProgram(const std::string& exe, const std::vector<std::string>& args,
                         const std::vector<std::string>& extraEnv = {}, uint64_t timeoutMs = 30000);

}  // namespace orv::test
