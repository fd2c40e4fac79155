#pragma once

#include <cstddef>

namespace orv::platform {

// Fills `out` with `size` bytes from the system's cryptographic random source; false when it
// cannot deliver them (then `out` must not be used).
bool RandomBytes(void* out, size_t size);

}  // namespace orv::platform
