/*
 * Fills `out` with OpenSSL random bytes; sizes above INT_MAX are refused, because RAND_bytes takes
 * an int count.
 */
#include "platform/Random.h"

#include <openssl/rand.h>

#include <climits>

namespace orv::platform {

bool RandomBytes(void* out, size_t size) {
    if (size > static_cast<size_t>(INT_MAX)) return false;
    return RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(size)) == 1;
}

}  // namespace orv::platform
