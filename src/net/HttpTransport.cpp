#include "net/HttpTransport.h"

#include <curl/curl.h>

#include <memory>
#include <optional>

#include "core/Text.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/RegularFile.h"

namespace orv {
namespace {

constexpr long kHostLimit = 255;
constexpr long kPathAndQueryLimit = 2047;
// Reads larger than 64 KiB lower the per-byte cost of big downloads.
constexpr long kReadChunkBytes = 256 * 1024;
constexpr long kMaxRedirects = 10;

// libcurl's global state is set up once per process and kept until it ends.
void EnsureCurlReady() {
    static const CURLcode ready = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)ready;
}

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlText {
    void operator()(char* p) const { curl_free(p); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

bool AppendHeader(HeaderList& list, const char* line) {
    curl_slist* grown = curl_slist_append(list.get(), line);
    if (!grown) return false;
    (void)list.release();
    list.reset(grown);
    return true;
}

// Path and query as the caller wrote them: what follows the authority, up to any fragment.
std::string_view PathAndQuery(std::string_view url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return {};
    const size_t start = url.find_first_of("/?#", scheme + 3);
    if (start == std::string_view::npos) return {};
    const size_t fragment = url.find('#', start);
    return url.substr(start, fragment == std::string_view::npos ? std::string_view::npos : fragment - start);
}

// The URL (`requestUrl`, escaped from `rawUrl`) must split into an http(s) scheme, a host and a
// path that fit the request line limits the server side relies on. The path is measured as
// written, before escaping, which triples each non-ASCII byte.
bool UrlFits(const std::string& rawUrl, const std::string& requestUrl) {
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, requestUrl.c_str(), 0) != CURLUE_OK) return false;
    auto part = [&](CURLUPart which) {
        char* raw = nullptr;
        if (curl_url_get(u.get(), which, &raw, 0) != CURLUE_OK || !raw) return std::string();
        std::unique_ptr<char, CurlText> owned(raw);
        return std::string(raw);
    };
    const std::string scheme = ToLower(part(CURLUPART_SCHEME));
    if (scheme != "http" && scheme != "https") return false;
    const std::string host = part(CURLUPART_HOST);
    if (host.empty() || static_cast<long>(host.size()) > kHostLimit) return false;
    return static_cast<long>(PathAndQuery(rawUrl).size()) <= kPathAndQueryLimit;
}

// Bytes that may not stand in a request line (blanks, controls, non-ASCII and a few
// delimiters) are percent-encoded, as the platform client does; everything else,
// existing escapes included, goes out unchanged.
std::string RequestUrl(const std::string& url) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(url.size());
    for (unsigned char c : url) {
        const bool unsafe = c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
                            c == '`' || c == '{' || c == '|' || c == '}';
        if (unsafe) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool IsHttps(const std::string& url) { return ToLower(url.substr(0, 8)) == "https://"; }

// Settings shared by every call: agent, time-outs, cache bypass, verified TLS.
bool CommonSetup(CURL* h, const std::string& url, uint32_t timeoutMs, HeaderList& headers) {
    const long timeoutSeconds = static_cast<long>((timeoutMs + 999) / 1000);
    bool ok = curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_USERAGENT, "Orvantis") == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    // The server side expects plain HTTP/1.1 requests, also over TLS.
    ok = ok && curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMs)) == CURLE_OK;
    // No byte in either direction for the whole time-out ends the call, like a
    // receive or send time-out on the connection.
    ok = ok && curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, timeoutSeconds) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReadChunkBytes) == CURLE_OK;
    // Caches on the way must go to the origin.
    ok = ok && AppendHeader(headers, "Cache-Control: no-cache");
    ok = ok && AppendHeader(headers, "Pragma: no-cache");
    return ok;
}

// Redirects are followed as the platform client would, never from https down to http.
bool FollowRedirects(CURL* h, const std::string& url) {
    bool ok = curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, IsHttps(url) ? "https" : "http,https") == CURLE_OK;
    return ok;
}

struct TextSink {
    std::string* out = nullptr;
    uint64_t kept = 0;
    uint64_t startTick = 0;
    const std::function<bool()>* stopRequested = nullptr;
};

// Measured on the program clock, like the download budget.
bool DeadlinePassed(const TextSink& sink) {
    return platform::CurrentClock().TickMs() - sink.startTick > kHttpTextDeadlineMs;
}

size_t WriteText(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<TextSink*>(user);
    const size_t bytes = size * count;
    if (DeadlinePassed(*sink)) return 0;                // aborts the transfer
    if (sink->kept + bytes > kMaxReplyBytes) return 0;  // likewise
    sink->out->append(data, bytes);
    sink->kept += bytes;
    return bytes;
}

// Called while bytes trickle in too: a server that keeps each read within the receive
// time-out still cannot hold the caller past the deadline.
int TextProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* sink = static_cast<TextSink*>(user);
    return DeadlinePassed(*sink) || (sink->stopRequested && *sink->stopRequested && (*sink->stopRequested)()) ? 1 : 0;
}

long ResponseCode(CURL* h) {
    long code = 0;
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) return 0;
    return code;
}

// One request with a text reply, complete when a status arrived and the whole body was read
// within kHttpTextDeadlineMs.
HttpReply Exchange(const std::string& rawUrl, uint32_t timeoutMs, const std::string* postBody,
                   const std::function<bool()>* stopRequested = nullptr) {
    HttpReply reply;
    const std::string url = RequestUrl(rawUrl);
    if (!UrlFits(rawUrl, url)) {
        reply.errorCode = CURLE_URL_MALFORMAT;
        return reply;
    }
    EnsureCurlReady();
    Easy h(curl_easy_init());
    if (!h) {
        reply.errorCode = CURLE_FAILED_INIT;
        return reply;
    }
    HeaderList headers;
    TextSink sink{&reply.body, 0, platform::CurrentClock().TickMs(), stopRequested};
    bool ok = CommonSetup(h.get(), url, timeoutMs, headers);
    if (postBody) {
        ok = ok && AppendHeader(headers, "Content-Type: application/json; charset=utf-8");
        ok = ok && AppendHeader(headers, "Expect:");  // no 100-continue round trip
        ok = ok && curl_easy_setopt(h.get(), CURLOPT_POST, 1L) == CURLE_OK;
        ok = ok && curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, postBody->data()) == CURLE_OK;
        ok = ok && curl_easy_setopt(h.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                                    static_cast<curl_off_t>(postBody->size())) == CURLE_OK;
    } else {
        ok = ok && FollowRedirects(h.get(), url);
    }
    ok = ok && curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
    ok = ok && curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, &WriteText) == CURLE_OK;
    ok = ok && curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &sink) == CURLE_OK;
    ok = ok && curl_easy_setopt(h.get(), CURLOPT_XFERINFOFUNCTION, &TextProgress) == CURLE_OK;
    ok = ok && curl_easy_setopt(h.get(), CURLOPT_XFERINFODATA, &sink) == CURLE_OK;
    ok = ok && curl_easy_setopt(h.get(), CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    if (!ok) {
        reply.errorCode = CURLE_FAILED_INIT;
        return reply;
    }

    const CURLcode rc = curl_easy_perform(h.get());
    const long code = ResponseCode(h.get());
    if (code > 0) reply.status = static_cast<uint32_t>(code);
    reply.errorCode = rc;
    reply.bytes = sink.kept;
    // A body cut short or over the cap is not a usable answer.
    reply.complete = rc == CURLE_OK && code > 0;
    return reply;
}

struct DownloadSink {
    CURL* handle = nullptr;
    const std::string* path = nullptr;
    std::optional<platform::RegularFile> file;
    uint64_t startTick = 0;
    uint64_t budgetMs = 0;
    uint64_t maxBytes = 0;
    uint64_t written = 0;
    bool writeFailed = false;
    int createError = 0;
    bool tooLarge = false;
    bool ownerOnly = false;
    const std::atomic<bool>* cancel = nullptr;
    const DownloadWatch* watch = nullptr;
};

// More announced than the cap allows, so that nothing of it need be written.
bool AnnouncesTooMuch(const DownloadSink& sink) {
    curl_off_t announced = -1;
    return curl_easy_getinfo(sink.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
           announced > 0 && static_cast<uint64_t>(announced) > sink.maxBytes;
}

bool BudgetSpent(const DownloadSink& sink) { return platform::CurrentClock().TickMs() - sink.startTick > sink.budgetMs; }

bool ShouldStop(const DownloadSink& sink) {
    return (sink.cancel && sink.cancel->load(std::memory_order_relaxed)) ||
           (sink.watch && sink.watch->stopRequested && sink.watch->stopRequested()) || BudgetSpent(sink);
}

size_t WriteDownload(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<DownloadSink*>(user);
    if (ShouldStop(*sink)) return 0;
    const size_t bytes = size * count;
    if (!sink->file) {
        if (ResponseCode(sink->handle) != 200) return 0;
        if (AnnouncesTooMuch(*sink)) {
            sink->tooLarge = true;
            return 0;
        }
        // The folder may be writable by others: whatever holds the name now (a leftover, or a
        // link planted to send the bytes elsewhere) is unlinked, and the file made afresh.
        platform::RemoveFile(*sink->path);
        auto created = platform::RegularFile::Open(
            *sink->path,
            sink->ownerOnly ? platform::RegularFile::Mode::CreateNewOwnerWritable : platform::RegularFile::Mode::CreateNew,
            false);
        if (!created) {
            sink->writeFailed = true;
            sink->createError = created.error();
            return 0;
        }
        sink->file = std::move(*created);
    }
    // A body may run past what its header said, or say nothing: the cap holds either way.
    if (bytes > sink->maxBytes - sink->written) {
        sink->tooLarge = true;
        return 0;
    }
    if (!sink->file->Append(std::string_view(data, bytes))) {
        sink->writeFailed = true;
        return 0;
    }
    sink->written += bytes;
    if (sink->watch && sink->watch->onBytes) sink->watch->onBytes(std::string_view(data, bytes));
    return bytes;
}

// Also called while no data arrives (about once a second), so a stalled transfer meets the
// budget and the cancel too.
int DownloadProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return ShouldStop(*static_cast<DownloadSink*>(user)) ? 1 : 0;
}

}  // namespace

HttpReply HttpGetText(const std::string& url, uint32_t timeoutMs) { return Exchange(url, timeoutMs, nullptr); }

HttpReply PostJson(const std::string& url, const std::string& json, const std::function<bool()>& stopRequested) {
    return Exchange(url, kHttpControlTimeoutMs, &json, &stopRequested);
}

HttpReply DownloadFile(const std::string& rawUrl, const std::string& path, uint64_t budgetMs, uint64_t maxBytes,
                       bool ownerOnly, const std::atomic<bool>* cancel, const DownloadWatch* watch) {
    HttpReply reply;
    int& errorCode = reply.errorCode;
    const std::string url = RequestUrl(rawUrl);
    EnsureCurlReady();
    Easy h(curl_easy_init());
    if (!h) {
        errorCode = CURLE_FAILED_INIT;
        return reply;
    }
    HeaderList headers;
    DownloadSink sink;
    sink.handle = h.get();
    sink.path = &path;
    sink.budgetMs = budgetMs;
    sink.maxBytes = maxBytes;
    sink.ownerOnly = ownerOnly;
    sink.cancel = cancel;
    sink.watch = watch;
    sink.startTick = platform::CurrentClock().TickMs();

    bool ok = CommonSetup(h.get(), url, kHttpControlTimeoutMs, headers);
    ok = ok && FollowRedirects(h.get(), url);
    ok = ok && curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
    ok = ok && curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, &WriteDownload) == CURLE_OK;
    ok = ok && curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &sink) == CURLE_OK;
    ok = ok && curl_easy_setopt(h.get(), CURLOPT_XFERINFOFUNCTION, &DownloadProgress) == CURLE_OK;
    ok = ok && curl_easy_setopt(h.get(), CURLOPT_XFERINFODATA, &sink) == CURLE_OK;
    ok = ok && curl_easy_setopt(h.get(), CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    if (watch && watch->lowSpeedSeconds > 0) {
        ok = ok && curl_easy_setopt(h.get(), CURLOPT_LOW_SPEED_LIMIT, long(watch->lowSpeedBytesPerSecond)) == CURLE_OK;
        ok = ok && curl_easy_setopt(h.get(), CURLOPT_LOW_SPEED_TIME, long(watch->lowSpeedSeconds)) == CURLE_OK;
    }
    if (!ok) {
        errorCode = CURLE_FAILED_INIT;
        return reply;
    }

    const CURLcode rc = curl_easy_perform(h.get());
    const bool opened = sink.file.has_value();
    errorCode = sink.tooLarge ? CURLE_FILESIZE_EXCEEDED : rc;
    const long code = ResponseCode(h.get());
    curl_off_t announced = -1;
    if (curl_easy_getinfo(h.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK) announced = -1;

    sink.file.reset();
    reply.status = code > 0 ? static_cast<uint32_t>(code) : 0;
    reply.bytes = sink.written;
    reply.announcedBytes = announced > 0 ? static_cast<uint64_t>(announced) : 0;
    reply.fileError = sink.createError;
    reply.complete = rc == CURLE_OK && code == 200 && !sink.writeFailed && sink.written > 0 &&
                     (announced < 0 || static_cast<uint64_t>(announced) == sink.written);
    if (reply.complete) return reply;
    // Once the server answered, a failed download leaves nothing at the path.
    if (code > 0 || opened) platform::RemoveFile(path);
    return reply;
}

bool IsDownloadTooLarge(int errorCode) { return errorCode == CURLE_FILESIZE_EXCEEDED; }

std::string HttpErrorMessage(std::string_view prefix, int code) {
    std::string text;
    if (code >= 0 && code < CURL_LAST) text = Trim(curl_easy_strerror(static_cast<CURLcode>(code)));
    if (text.empty() || text == "Unknown error") text = "error " + std::to_string(code);
    return std::string(prefix) + ": " + text;
}

}  // namespace orv
