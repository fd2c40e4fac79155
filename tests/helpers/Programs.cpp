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

ProgramResult RunProgram(const std::string& exe, const std::vector<std::string>& args,
                         const std::vector<std::string>& extraEnv, uint64_t timeoutMs) {
    TempDir io;
    platform::ChildProcess child;
    platform::ChildProcess::Options options;
    options.extraEnv = extraEnv;
    options.stdoutPath = io / "out";
    options.stderrPath = io / "err";
    ProgramResult result;
    if (!child.Start(exe, args, options)) return result;
    result.exitCode = child.WaitFor(timeoutMs);
    if (!result.exitCode) {
        child.Send(platform::ChildProcess::Signal::Kill);
        child.WaitFor(10000);
    }
    result.out = ReadFileText(io / "out");
    result.err = ReadFileText(io / "err");
    return result;
}

}  // namespace orv::test
