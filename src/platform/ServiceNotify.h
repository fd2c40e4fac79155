#pragma once

#include <string>

// What a service tells the service manager about itself (a Type=notify unit).
namespace orv::platform {

// True when the process was started by the service manager as a notify service.
bool StartedAsNotifyService();
void NotifyServiceReady();
void NotifyServiceStopping();
void NotifyServiceStatus(const std::string& text);

}  // namespace orv::platform
