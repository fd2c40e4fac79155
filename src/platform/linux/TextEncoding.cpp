#include "platform/TextEncoding.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

namespace orv::platform {

std::optional<std::string> ConvertToUtf8(std::string_view bytes, const std::string& encoding) {
    const iconv_t cd = ::iconv_open("UTF-8", encoding.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    std::vector<char> chunk(65536);
    char* in = const_cast<char*>(bytes.data());  // iconv's signature; the input is not written
    size_t inLeft = bytes.size();
    bool ok = true;
    for (bool flushing = false;;) {
        char* to = chunk.data();
        size_t toLeft = chunk.size();
        // A last call without input ends a stateful encoding's shift sequence.
        const size_t r = flushing ? ::iconv(cd, nullptr, nullptr, &to, &toLeft) : ::iconv(cd, &in, &inLeft, &to, &toLeft);
        out.append(chunk.data(), chunk.size() - toLeft);
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG) continue;
            ok = false;  // EILSEQ: not valid in the encoding; EINVAL: cut short at the end
            break;
        }
        if (flushing) break;
        flushing = true;
    }
    ::iconv_close(cd);
    if (!ok) return std::nullopt;
    return out;
}

}  // namespace orv::platform
