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
// The CPU an ELF file's header names, in the same words (another build's payload may be for
// another CPU); empty when `head` is no ELF header or names a CPU not listed there.
std::string ExecutableArchitecture(std::string_view head);

}  // namespace orv::platform
