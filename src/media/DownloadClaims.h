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
// fetching again.
//
// Threads: any thread; `mutex_` guards the table and every slot in it.
class DownloadClaims {
public:
    using Fetch = std::function<std::optional<std::string>()>;

    // Runs `fetch` for `target` unless another caller is already fetching it, in which case
    // waits for and returns that caller's result.
    std::optional<std::string> FetchOnce(const std::string& target, const Fetch& fetch);

private:
    struct Slot {
        bool done = false;
        std::optional<std::string> result;
    };

    std::mutex mutex_;
    std::condition_variable finished_;
    std::map<std::string, std::shared_ptr<Slot>> inFlight_;  // under mutex_, keyed by target path
};

}  // namespace orv
