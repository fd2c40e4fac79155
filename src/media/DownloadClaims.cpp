/*
 * FetchOnce lets the first caller for a target run its fetch, while later callers for the same
 * target wait on the shared condition variable until that slot is marked done and then return its
 * result. NewRefusal and Forget keep the last refusal cause per key under the same mutex, so a
 * cause repeated for a key reports news only once.
 */
#include "media/DownloadClaims.h"

namespace orv {

std::optional<std::string> DownloadClaims::FetchOnce(const std::string& target, const Fetch& fetch) {
    std::shared_ptr<Slot> slot;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        auto [it, claimed] = inFlight_.try_emplace(target, nullptr);
        if (!claimed) {
            slot = it->second;
            // The shared_ptr keeps the slot alive after the claimant erases it from inFlight_, so
            // a waiter woken late still reads the result.
            finished_.wait(lock, [&] { return slot->done; });
            return slot->result;
        }
        it->second = slot = std::make_shared<Slot>();
    }
    // Whatever happens in `fetch`, the waiters are released and the claim is dropped.
    struct Release {
        DownloadClaims& claims;
        const std::string& target;
        Slot& slot;
        ~Release() {
            {
                std::lock_guard<std::mutex> lock(claims.mutex_);
                slot.done = true;
                claims.inFlight_.erase(target);
            }
            claims.finished_.notify_all();
        }
    } release{*this, target, *slot};
    slot->result = fetch();
    return slot->result;
}

bool DownloadClaims::NewRefusal(const std::string& key, const std::string& cause) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto [it, inserted] = refusals_.try_emplace(key, cause);
    if (inserted) return true;
    if (it->second == cause) return false;
    it->second = cause;
    return true;
}

void DownloadClaims::Forget(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    refusals_.erase(key);
}

}  // namespace orv
