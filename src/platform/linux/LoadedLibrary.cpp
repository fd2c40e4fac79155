/*
 * Loads a shared library from a byte buffer without writing it to disk. The bytes go into a memfd,
 * which dlopen opens through its /proc/self/fd path. The returned DlLibrary owns the dlopen handle
 * and looks up symbols in it until it is destroyed.
 */
#include "platform/LoadedLibrary.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/linux/PosixIo.h"

namespace orv::platform {

namespace {

class DlLibrary final : public LoadedLibrary {
public:
    explicit DlLibrary(void* handle) : handle_(handle) {}
    ~DlLibrary() override { ::dlclose(handle_); }
    void* Symbol(const char* name) const override { return ::dlsym(handle_, name); }

private:
    void* handle_;
};

}  // namespace

std::unique_ptr<LoadedLibrary> LoadLibraryFromMemory(const void* bytes, size_t size, const std::string& name,
                                                     std::string& why) {
    // An anonymous memory file: nothing on disk to go stale or be swapped under the program.
    const int fd = ::memfd_create(name.c_str(), MFD_CLOEXEC);
    if (fd < 0) {
        why = std::string("no memory file for the library: ") + std::strerror(errno);
        return nullptr;
    }
    // On failure, errno still holds the write's error when it is formatted.
    if (!posix::WriteAll(fd, std::string_view(static_cast<const char*>(bytes), size))) {
        why = std::string("the library could not be written to memory: ") + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    // RTLD_NOW resolves every symbol here, so a missing one fails the load. RTLD_NODELETE keeps
    // the code mapped after the destructor's dlclose, so pointers taken from Symbol stay mapped.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ::close(fd);  // the loader keeps its own mapping
    if (!handle) {
        const char* error = ::dlerror();
        why = error ? error : "the library could not be loaded";
        return nullptr;
    }
    return std::make_unique<DlLibrary>(handle);
}

}  // namespace orv::platform
