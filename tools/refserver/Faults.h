#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "RefJson.h"

namespace orv::refserver {

enum class FaultKind { Delay, Status, Truncate, Drop };

// One injected misbehaviour for requests whose path starts with `pathPrefix`.
struct Fault {
    std::string pathPrefix;
    FaultKind kind = FaultKind::Status;
    uint32_t delayMs = 0;       // Delay: wait this long, then answer normally
    int status = 500;           // Status: answer with this code instead
    long long bodyBytes = -1;   // Truncate: body bytes sent before the cut; -1 = half of Content-Length
    int remaining = 1;          // requests still to hit; -1 = until cleared
};

// Parses the admin document; false with a reason when it does not describe a fault.
bool ParseFault(const Json& doc, Fault& out, std::string& error);
Json FaultToJson(const Fault& fault);

// The armed faults; the first one whose prefix matches a request fires and counts down.
class FaultTable {
public:
    void Add(Fault fault);
    void Clear();
    std::optional<Fault> Take(const std::string& path);
    Json List() const;

private:
    mutable std::mutex mutex_;
    std::vector<Fault> faults_;
};

}  // namespace orv::refserver
