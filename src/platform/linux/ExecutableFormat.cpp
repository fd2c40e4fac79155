#include "platform/ExecutableFormat.h"

#include <elf.h>

#include <cstring>

namespace orv::platform {

namespace {

#if defined(__x86_64__)
constexpr uint16_t kMachine = EM_X86_64;
constexpr const char* kArchitecture = "x86_64";
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
constexpr const char* kArchitecture = "aarch64";
#elif defined(__i386__)
constexpr uint16_t kMachine = EM_386;
constexpr const char* kArchitecture = "i386";
#elif defined(__arm__)
constexpr uint16_t kMachine = EM_ARM;
constexpr const char* kArchitecture = "arm";
#else
#error "the CPU of this build is not known to the update check"
#endif

#if UINTPTR_MAX > 0xFFFFFFFFu
using Header = Elf64_Ehdr;
constexpr unsigned char kClass = ELFCLASS64;
#else
using Header = Elf32_Ehdr;
constexpr unsigned char kClass = ELFCLASS32;
#endif

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kByteOrder = ELFDATA2LSB;
#else
constexpr unsigned char kByteOrder = ELFDATA2MSB;
#endif

}  // namespace

const char* NativeArchitecture() { return kArchitecture; }

std::string ExecutableArchitecture(std::string_view head) {
    // e_machine sits at the same offset in 32- and 64-bit headers, in the file's byte order.
    constexpr size_t kMachineOffset = 18;
    if (head.size() < kMachineOffset + 2 || head.substr(0, SELFMAG) != std::string_view(ELFMAG, SELFMAG)) return {};
    const auto* b = reinterpret_cast<const unsigned char*>(head.data());
    const unsigned char byteOrder = b[EI_DATA];
    if (byteOrder != ELFDATA2LSB && byteOrder != ELFDATA2MSB) return {};
    const unsigned lo = b[kMachineOffset], hi = b[kMachineOffset + 1];
    const unsigned machine = byteOrder == ELFDATA2LSB ? (hi << 8 | lo) : (lo << 8 | hi);
    switch (machine) {
        case EM_X86_64: return "x86_64";
        case EM_AARCH64: return "aarch64";
        case EM_386: return "i386";
        case EM_ARM: return "arm";
        default: return {};
    }
}

bool IsNativeExecutable(std::string_view head) {
    if (head.size() < sizeof(Header)) return false;
    Header header;
    std::memcpy(&header, head.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return false;
    if (header.e_ident[EI_CLASS] != kClass || header.e_ident[EI_DATA] != kByteOrder) return false;
    return header.e_machine == kMachine && (header.e_type == ET_EXEC || header.e_type == ET_DYN);
}

}  // namespace orv::platform
