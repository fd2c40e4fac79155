/*
 * Locates, copies and runs the project's built programs for tests, and builds a minimal ELF image.
 * RunProgram sends a child's output to files in a temporary folder and reads them back after the
 * child ends.
 */
#include "helpers/Programs.h"

#include <filesystem>

#include "helpers/TempDir.h"
#include "platform/ChildProcess.h"

namespace orv::test {

std::string BuiltProgram(const std::string& name) { return std::string(ORVANTIS_BINARY_DIR) + "/" + name; }

std::string CopyProgramTo(const std::string& name, const std::string& dir) {
    const std::string target = dir + "/" + name;
    std::filesystem::copy_file(BuiltProgram(name), target, std::filesystem::copy_options::overwrite_existing);
    return target;
}

std::string ElfProgramBytes(uint16_t machine) {
    // 320 bytes of filler: the first 16 become the identification, and the type and machine fields
    // go at 16 and 18, low byte first, so machine 0xB7 puts 0xB7 at 18 and 0 at 19.
    std::string b(64 + 256, '\x90');
    b.replace(0, 16, std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(9, '\0'));
    const auto put16 = [&](size_t at, unsigned v) {
        b[at] = static_cast<char>(v & 0xFF);
        b[at + 1] = static_cast<char>(v >> 8);
    };
    put16(16, 3);  // ET_DYN
    put16(18, machine);
    return b;
}

ProgramResult RunProgram(const std::string& exe, const std::vector<std::string>& args,
                         const std::vector<std::string>& extraEnv, uint64_t timeoutMs) {
    TempDir io;
    platform::ChildProcess child;
    platform::ChildProcess::Options options;
    options.extraEnv = extraEnv;
    options.stdoutPath = io / "out";
    options.stderrPath = io / "err";
    ProgramResult result;
    // A child that cannot start gives an empty exit code and empty output.
    if (!child.Start(exe, args, options)) return result;
    result.exitCode = child.WaitFor(timeoutMs);
    // Timed out: the child is killed and its output is still read, and exitCode stays empty.
    if (!result.exitCode) {
        child.Send(platform::ChildProcess::Signal::Kill);
        child.WaitFor(10000);
    }
    result.out = ReadFileText(io / "out");
    result.err = ReadFileText(io / "err");
    return result;
}

}  // namespace orv::test
