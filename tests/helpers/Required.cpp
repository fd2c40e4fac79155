/*
 * Skips count as failures when the require-all variable is set, non-empty and not "0".
 */
#include "helpers/Required.h"

#include <cstdlib>
#include <string_view>

namespace orv::test {

bool SkipsAreFailures() {
    const char* value = std::getenv(kRequireAllVariable);
    return value && *value && std::string_view(value) != "0";
}

}  // namespace orv::test
