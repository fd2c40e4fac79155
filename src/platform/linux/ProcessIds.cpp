/*
 * Returns the current process and thread ids from the kernel, widened to 64 bits.
 */
#include "platform/ProcessIds.h"

#include <unistd.h>

namespace orv::platform {

uint64_t CurrentProcessId() { return static_cast<uint64_t>(::getpid()); }

uint64_t CurrentThreadId() { return static_cast<uint64_t>(::gettid()); }

}  // namespace orv::platform
