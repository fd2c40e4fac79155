/*
 * Tells, from the first bytes of a file, which CPU an ELF program was built for, and whether that
 * is the CPU this build runs on. ExecutableArchitecture checks the ELF magic, little-endian
 * encoding and an executable or shared-object type, then matches e_machine and the class byte
 * against kCpus. IsNativeExecutable compares that name with the build's own, and
 * IsKnownArchitecture checks a bare name against the same table.
 */
#include "platform/ExecutableFormat.h"

#include <elf.h>

#include <cstddef>

namespace orv::platform {

namespace {

// The CPUs a player is built for, as an ELF program of each names itself.
struct Cpu {
    const char* name;
    uint16_t machine;
    unsigned char elfClass;
};
constexpr Cpu kCpus[] = {
    {"x86_64", EM_X86_64, ELFCLASS64},
    {"aarch64", EM_AARCH64, ELFCLASS64},
    {"i386", EM_386, ELFCLASS32},
    {"arm", EM_ARM, ELFCLASS32},
};

#if defined(__x86_64__)
constexpr const char* kArchitecture = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kArchitecture = "aarch64";
#elif defined(__i386__)
constexpr const char* kArchitecture = "i386";
#elif defined(__arm__)
constexpr const char* kArchitecture = "arm";
#else
#error "the CPU of this build is not known to the update check"
#endif

uint16_t LittleEndian16(const unsigned char* b) { return uint16_t(b[0] | b[1] << 8); }

}  // namespace

const char* NativeArchitecture() { return kArchitecture; }

std::string ExecutableArchitecture(std::string_view head) {
    // Every CPU listed is little-endian; e_type and e_machine sit at the same offsets in 32- and
    // 64-bit headers.
    if (head.size() < kExecutableHeaderBytes || head.substr(0, SELFMAG) != std::string_view(ELFMAG, SELFMAG)) return {};
    const auto* b = reinterpret_cast<const unsigned char*>(head.data());
    if (b[EI_DATA] != ELFDATA2LSB) return {};
    // offsetof into the 64-bit header serves 32-bit files as well, because both fields come before
    // any field whose size differs between the two layouts.
    const uint16_t type = LittleEndian16(b + offsetof(Elf64_Ehdr, e_type));
    if (type != ET_EXEC && type != ET_DYN) return {};
    const uint16_t machine = LittleEndian16(b + offsetof(Elf64_Ehdr, e_machine));
    for (const Cpu& cpu : kCpus) {
        // Machine and class must both match, so an EM_ARM program marked ELFCLASS64 yields no name
        // at all.
        if (cpu.machine == machine && cpu.elfClass == b[EI_CLASS]) return cpu.name;
    }
    return {};
}

bool IsKnownArchitecture(std::string_view name) {
    for (const Cpu& cpu : kCpus) {
        if (name == cpu.name) return true;
    }
    return false;
}

bool IsNativeExecutable(std::string_view head) { return ExecutableArchitecture(head) == kArchitecture; }

}  // namespace orv::platform
