#pragma once

#include <string>
#include <utility>

namespace orv {

// How a step went: done, or failed for the reason in `why` (one line, for a log or a message).
struct Outcome {
    bool ok = true;
    std::string why;

    static Outcome Done() { return {}; }
    static Outcome Failed(std::string why) { return {false, std::move(why)}; }
};

}  // namespace orv
