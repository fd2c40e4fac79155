#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace orv {

// One download per cache file at a time within a process: the playing thread preparing the item
// due next and the preparation worker often want the same file in the same second. The first
// caller for a target fetches it; a caller arriving meanwhile waits for that result instead of
// fetching again. The downloaders sharing it also share what was refused, so that a file tried
// again and again by both is logged once per cause.
//
// Threads: any thread; `mutex_` guards the tables and every slot in them.
class DownloadClaims {
public:
    using Fetch = std::function<std::optional<std::string>()>;

    // Runs `fetch` for `target` unless another caller is already fetching it, in which case
    // waits for and returns that caller's result.
    std::optional<std::string> FetchOnce(const std::string& target, const Fetch& fetch);

    // True when `cause` is news for `key` (a file, a source): its first refusal, or another
    // cause than the last one noted. Forget starts the key afresh (it was had).
    bool NewRefusal(const std::string& key, const std::string& cause);
    void Forget(const std::string& key);

private:
    struct Slot {
        bool done = false;
        std::optional<std::string> result;
    };

    std::mutex mutex_;
    std::condition_variable finished_;
    std::map<std::string, std::shared_ptr<Slot>> inFlight_;  // under mutex_, keyed by target path
    std::map<std::string, std::string> refusals_;           // under mutex_: the last cause by key
};

}  // namespace orv
