#pragma once

#include <memory>
#include <string>

namespace orv::platform {

enum class SinkVerdict { Unknown, Real, Dummy, Muted };
struct SinkReading {
    SinkVerdict verdict = SinkVerdict::Unknown;
    std::string sinkName;
};

class OutputSinkMonitor {
public:
    virtual ~OutputSinkMonitor() = default;
    virtual SinkReading Poll(bool force) = 0;
};

std::unique_ptr<OutputSinkMonitor> CreateOutputSinkMonitor();

}  // namespace orv::platform
