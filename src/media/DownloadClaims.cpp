#include "media/DownloadClaims.h"

namespace orv {

std::optional<std::string> DownloadClaims::FetchOnce(const std::string& target, const Fetch& fetch) {
    std::shared_ptr<Slot> slot;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        auto [it, claimed] = inFlight_.try_emplace(target, nullptr);
        if (!claimed) {
            slot = it->second;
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

}  // namespace orv
