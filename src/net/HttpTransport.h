#pragma once

#include <atomic>
#include <functional>
#include <cstdint>
#include <string>
#include <string_view>

// Blocking HTTP(S) calls: one request each, user agent "Orvantis", caches bypassed,
// proxy from the environment, certificates verified. They log nothing; callers judge.
namespace orv {

// Connect and receive/send time-outs of every call below unless one is given.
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

// How one call went; every call answers with it.
struct HttpReply {
    uint32_t status = 0;    // HTTP status; 0 when none arrived
    std::string body;       // text calls: what arrived of the body, whatever the status
    int errorCode = 0;      // the transfer's (0 when it went through)
    int fileError = 0;      // downloads: the system's error code when the file could not be made, else 0
    uint64_t bytes = 0;     // body bytes received (downloads: written to the file)
    uint64_t announcedBytes = 0;  // downloads: the body length the server announced, 0 when none
    bool complete = false;  // text calls: a status and the whole body arrived; downloads: the file is there whole

    // Complete with a 2xx status.
    bool ok() const { return complete && status >= 200 && status <= 299; }
};

// The text calls; both end within kHttpTextDeadlineMs.
// GET with the given connect and receive/send time-outs; complete whatever the status.
HttpReply HttpGetText(const std::string& url, uint32_t timeoutMs);
// POST of a UTF-8 JSON body; the server took it when ok().
// `stopRequested`, asked about once a second, ends the call when true.
HttpReply PostJson(const std::string& url, const std::string& json, const std::function<bool()>& stopRequested = {});

// GET into `path` (made afresh) within `budgetMs`; complete only for a 200 answer whose body,
// not empty and as long as announced, was written whole. A 200 answer announcing more than
// `maxBytes` is refused before a byte is written, and one whose body grows past it is stopped
// there. Once the server answered, a failed download leaves no file.
// `ownerOnly`: the file is made writable by this process's user alone, whatever the umask.
// `cancel`, when set by another thread, stops the transfer within about a second (as a spent
// budget does).
// What a download may also ask for: each piece of the body as it is written (to hash it on the
// way), an end to a transfer slower than `lowSpeedBytesPerSecond` for `lowSpeedSeconds`, and a
// question asked about once a second that stops the transfer when true (as `cancel` does).
struct DownloadWatch {
    std::function<bool()> stopRequested;
    std::function<void(std::string_view)> onBytes;
    uint32_t lowSpeedBytesPerSecond = 0;
    uint32_t lowSpeedSeconds = 0;
};
HttpReply DownloadFile(const std::string& url, const std::string& path, uint64_t budgetMs, uint64_t maxBytes,
                       bool ownerOnly = false, const std::atomic<bool>* cancel = nullptr,
                       const DownloadWatch* watch = nullptr);
// True for the error code of a download stopped by its size cap.
bool IsDownloadTooLarge(int errorCode);

// prefix + ": " + the transfer library's text for `code`, trimmed; prefix + ": error <code>"
// when the library has no text for it.
std::string HttpErrorMessage(std::string_view prefix, int code);

}  // namespace orv
