#pragma once

#include <cstdint>
#include <string>

// Blocking HTTP(S) calls: one request each, user agent "Orvantis", caches bypassed,
// proxy from the environment, certificates verified. They log nothing; callers judge.
namespace orv {

// GET; true when a response arrived, whatever its status. `status` is 0 until then.
bool HttpGetText(const std::string& url, uint32_t& status, std::string& body);
// POST of a UTF-8 JSON body; true only on a 2xx status (a non-2xx body is still appended).
bool PostJson(const std::string& url, const std::string& json, std::string& response);
// GET into `path` within a 60-second budget; on failure after the request started no file is left.
bool DownloadWithDeadline(const std::string& url, const std::string& path);

}  // namespace orv
