#include <string.h>

#include "platform/Result.h"

namespace orv::platform {

std::string ErrorText(int code) {
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* text = ::strerror_r(code, buf, sizeof buf);
    return text ? std::string(text) : std::string();
}

}  // namespace orv::platform
