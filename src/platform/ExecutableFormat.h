#pragma once

#include <string>
#include <string_view>

namespace orv::platform {

// Bytes an ELF header must hold to be judged.
inline constexpr size_t kExecutableHeaderBytes = 64;

// Whether `head` (the first bytes of a file) starts an ELF program this machine can run: the
// word size, byte order and CPU of this build, and an executable or position-independent type.
bool IsNativeExecutable(std::string_view head);
// The CPU this build runs on, as update manifests name it: "x86_64", "aarch64", "i386", "arm".
const char* NativeArchitecture();
// The CPU whose player could run the ELF program `head` starts, in the same words (another
// build's payload may be for another CPU); empty when it is no program for any of them (another
// word size or byte order, an object file, no ELF header).
std::string ExecutableArchitecture(std::string_view head);
// Whether `name` is one of the CPU names above.
bool IsKnownArchitecture(std::string_view name);

}  // namespace orv::platform
