#pragma once

#include <cstdint>
#include <string>

#include "net/HttpTransport.h"

namespace orv::test {

// A download with the media budget and no size cap; true when the file arrived whole.
inline bool DownloadWithDeadline(const std::string& url, const std::string& path) {
    return DownloadFile(url, path, kDownloadBudgetMs, UINT64_MAX).complete;
}

}  // namespace orv::test
