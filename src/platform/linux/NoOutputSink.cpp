#include "platform/OutputSink.h"

namespace orv::platform {

// Until the sound server is asked, the output is judged by the device and the meter alone.
std::unique_ptr<OutputSinkMonitor> CreateOutputSinkMonitor() { return nullptr; }

}  // namespace orv::platform
