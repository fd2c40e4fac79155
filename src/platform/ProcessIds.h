#pragma once

#include <cstdint>

namespace orv::platform {

uint64_t CurrentProcessId();
// The kernel's id of the calling thread; unique among the machine's live threads.
uint64_t CurrentThreadId();

}  // namespace orv::platform
