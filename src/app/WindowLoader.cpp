/*
 * Loads the library image that the build placed between the two symbols below straight from
 * memory, looks up the named entry and returns what calling it returns. A failed load or a missing
 * entry is printed to stderr and gives nullopt.
 */
#include "app/WindowLoader.h"

#include <cstdio>
#include <string>

#include "platform/LoadedLibrary.h"
#include "ui/WindowLibrary.h"

// The window library's bytes, placed by the build (generated/app/WindowLibrary.S).
extern "C" const unsigned char orvantis_window_library_begin[];
extern "C" const unsigned char orvantis_window_library_end[];

namespace orv {

std::optional<int> CallWindowEntry(const char* entry) {
    std::string why;
    const auto library = platform::LoadLibraryFromMemory(
        orvantis_window_library_begin, size_t(orvantis_window_library_end - orvantis_window_library_begin),
        "orvantis-window", why);
    if (!library) {
        std::fprintf(stderr, "orvantis: the window library could not be loaded: %s\n", why.c_str());
        return std::nullopt;
    }
    // The address is cast before it is checked; a null address means the library has no such
    // entry.
    const auto call = reinterpret_cast<ui::WindowEntry>(library->Symbol(entry));
    if (!call) {
        std::fprintf(stderr, "orvantis: the window library has no entry %s\n", entry);
        return std::nullopt;
    }
    return call();
}

}  // namespace orv
