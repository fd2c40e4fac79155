#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace orv::platform {

// A shared object loaded into the process. It stays mapped for the rest of the process even
// after this goes (which releases the handle): what it started, such as threads of the
// libraries it pulled in, may still run its code.
class LoadedLibrary {
public:
    virtual ~LoadedLibrary() = default;
    // The exported symbol `name`; nullptr when the library has none.
    virtual void* Symbol(const char* name) const = 0;
};

// Loads a shared object whose bytes are in memory (built into the program), without writing it
// to any folder. Its own dependencies are found as for any library. nullptr with `why` set when
// it cannot be loaded.
std::unique_ptr<LoadedLibrary> LoadLibraryFromMemory(const void* bytes, size_t size, const std::string& name,
                                                     std::string& why);

}  // namespace orv::platform
