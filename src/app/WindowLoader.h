#pragma once

#include <optional>

namespace orv {

// Loads the window library built into the program (ui/WindowLibrary.h) and calls its entry
// point `entry`; nullopt, with the failure printed, when it cannot be loaded. The library and
// Qt stay loaded until the process ends, which for the window role follows the call.
std::optional<int> CallWindowEntry(const char* entry);

}  // namespace orv
