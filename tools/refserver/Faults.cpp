/*
 * Turns admin JSON documents into Fault values, renders them back as JSON, and keeps the armed
 * ones in a mutex-guarded FaultTable. ParseFault checks every field before it writes its output,
 * so a rejected document leaves the caller's Fault untouched. Request handling calls Take with a
 * path. The first armed fault whose prefix matches fires, and its counter decides whether it stays
 * armed.
 */
#include "Faults.h"

namespace orv::refserver {
namespace {

struct KindName {
    FaultKind kind;
    const char* name;
};
// One table of kinds and their admin names serves both parsing "kind" and rendering it, so the two
// directions cannot disagree.
constexpr KindName kKinds[] = {
    {FaultKind::Delay, "delay"},
    {FaultKind::Status, "status"},
    {FaultKind::Truncate, "truncate"},
    {FaultKind::Drop, "drop"},
};

const char* NameOf(FaultKind kind) {
    for (const auto& k : kKinds)
        if (k.kind == kind) return k.name;
    return "";
}

}  // namespace

bool ParseFault(const Json& doc, Fault& out, std::string& error) {
    if (!doc.is_object()) {
        error = "fault must be a JSON object";
        return false;
    }
    Fault f;
    f.pathPrefix = StringField(doc, "pathPrefix");
    if (f.pathPrefix.empty() || f.pathPrefix[0] != '/') {
        error = "pathPrefix must start with /";
        return false;
    }
    const std::string kind = StringField(doc, "kind");
    bool known = false;
    for (const auto& k : kKinds) {
        if (kind == k.name) {
            f.kind = k.kind;
            known = true;
        }
    }
    if (!known) {
        error = "kind must be delay, status, truncate or drop";
        return false;
    }
    // Missing fields take these defaults: no delay, status 500, one hit.
    const int64_t delay = doc.value("delayMs", int64_t{0});
    const int status = doc.value("status", 500);
    const int64_t times = doc.value("times", int64_t{1});
    if (delay < 0 || delay > 600000) {
        error = "delayMs must be between 0 and 600000";
        return false;
    }
    if (status < 100 || status > 599) {
        error = "status must be between 100 and 599";
        return false;
    }
    // -1 means the fault never counts down; 0 and other negatives are refused.
    if (times == 0 || times < -1 || times > 1000000) {
        error = "times must be -1 (until cleared) or between 1 and 1000000";
        return false;
    }
    f.delayMs = static_cast<uint32_t>(delay);
    f.status = status;
    // Any value below -1 collapses to -1, the half-of-Content-Length cut.
    f.bodyBytes = doc.value("bodyBytes", -1LL);
    if (f.bodyBytes < -1) f.bodyBytes = -1;
    f.remaining = static_cast<int>(times);
    out = f;
    return true;
}

Json FaultToJson(const Fault& fault) {
    Json j;
    j["pathPrefix"] = fault.pathPrefix;
    j["kind"] = NameOf(fault.kind);
    j["delayMs"] = fault.delayMs;
    j["status"] = fault.status;
    j["bodyBytes"] = fault.bodyBytes;
    j["times"] = fault.remaining;
    return j;
}

void FaultTable::Add(Fault fault) {
    std::lock_guard lock(mutex_);
    faults_.push_back(std::move(fault));
}

void FaultTable::Clear() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

std::optional<Fault> FaultTable::Take(const std::string& path) {
    std::lock_guard lock(mutex_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        // This is a plain string prefix test, so "/media" also matches "/media2/x".
        if (path.compare(0, it->pathPrefix.size(), it->pathPrefix) != 0) continue;
        // The copy is taken before the countdown, so it carries the count before this hit. With
        // times 2, the first Take returns remaining 2 and keeps 1, and the second returns 1 and
        // erases the entry. A remaining of -1 never decrements.
        Fault hit = *it;
        if (it->remaining > 0 && --it->remaining == 0) faults_.erase(it);
        return hit;
    }
    return std::nullopt;
}

Json FaultTable::List() const {
    std::lock_guard lock(mutex_);
    Json list = Json::array();
    for (const auto& f : faults_) list.push_back(FaultToJson(f));
    return list;
}

}  // namespace orv::refserver
