#pragma once

#include <cstdint>
#include <string>

namespace orv {

// "2026-12-14T13:40:38.123Z": how events, the status file and the output report tell a time.
std::string UtcTimestamp(int64_t utcMs);
// "2026-12-14T13:40:38Z": the same to the second (update status and manifests).
std::string UtcTimestampSeconds(int64_t utcMs);

}  // namespace orv
