#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Blocking HTTP(S) calls: one request each, user agent "Orvantis", caches bypassed,
// proxy from the environment, certificates verified. They log nothing; callers judge.
namespace orv {

// GET; true when a response arrived in whole, whatever its status. `status` is 0 until then.
bool HttpGetText(const std::string& url, uint32_t& status, std::string& body);
// POST of a UTF-8 JSON body; true only on a 2xx status (a non-2xx body is still appended).
// Both end within kHttpTextDeadlineMs.
bool PostJson(const std::string& url, const std::string& json, std::string& response);
// GET into `path` within a 60-second budget; on failure after the request started no file is left.
bool DownloadWithDeadline(const std::string& url, const std::string& path);

// Connect and receive/send time-outs of every call above.
inline constexpr uint32_t kHttpControlTimeoutMs = 10000;
// Time-outs of the operator window's connect exchange.
inline constexpr uint32_t kConnectExchangeTimeoutMs = 15000;
// Total time a download may take, tested between reads.
inline constexpr uint64_t kDownloadBudgetMs = 60000;
// Most a text or JSON reply may hold; a longer one fails the call.
inline constexpr uint64_t kMaxReplyBytes = 4ull * 1024 * 1024;
// Longest a text or JSON call may last in all, however slowly the server answers: past it the
// call fails as a time-out does.
inline constexpr uint64_t kHttpTextDeadlineMs = 60000;

// HttpGetText with other connect and receive/send time-outs (the window uses 15,000 ms).
bool HttpGetTextWithTimeout(const std::string& url, uint32_t timeoutMs, uint32_t& status, std::string& body);
// HttpGetTextWithTimeout and PostJson with another overall deadline (program clock).
bool HttpGetTextWithin(const std::string& url, uint32_t timeoutMs, uint64_t deadlineMs, uint32_t& status,
                       std::string& body);
bool PostJsonWithin(const std::string& url, const std::string& json, uint64_t deadlineMs, std::string& response);

// DownloadWithDeadline with the budget given, reporting the transfer's error code
// (0 when the transfer itself went through and a status or length check failed).
bool DownloadWithBudget(const std::string& url, const std::string& path, uint64_t budgetMs, int& errorCode);
// The same with a size cap: a 200 answer announcing more than `maxBytes` is refused before a
// byte is written, and one whose body grows past it is stopped there (no file is left).
bool DownloadWithBudget(const std::string& url, const std::string& path, uint64_t budgetMs, uint64_t maxBytes,
                        int& errorCode);
// The same, telling how it went.
struct DownloadOutcome {
    bool complete = false;
    int errorCode = 0;          // the transfer's (0 when it went through)
    uint32_t status = 0;        // HTTP status; 0 when none arrived
    bool createFailed = false;  // the file could not be made
    int createError = 0;        // the system's error code when it could not
    uint64_t bytes = 0;         // body bytes written
};
// `ownerOnly`: the file is made writable by this process's user alone, whatever the umask.
DownloadOutcome DownloadFile(const std::string& url, const std::string& path, uint64_t budgetMs, uint64_t maxBytes,
                             bool ownerOnly = false);
// True for the error code of a download stopped by its size cap.
bool IsDownloadTooLarge(int errorCode);

// prefix + ": " + the transfer library's text for `code`, trimmed; prefix + ": error <code>"
// when the library has no text for it.
std::string HttpErrorMessage(std::string_view prefix, int code);

}  // namespace orv
