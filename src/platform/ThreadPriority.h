#pragma once

#include <optional>

// How much of the machine a thread asks for. Nothing is logged.
namespace orv::platform {

// The calling thread yields to every other: nice 19 and the lowest best-effort I/O priority.
// False when neither could be set.
bool LowerThisThreadToIdle();

// The load average over the last minute per CPU core; nullopt when it cannot be read.
std::optional<double> LoadPerCore();

}  // namespace orv::platform
