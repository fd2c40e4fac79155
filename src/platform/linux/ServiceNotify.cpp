/*
 * Reports readiness, stopping and status text to the service manager through sd_notify, and tells
 * whether a notify socket was given.
 */
#include "platform/ServiceNotify.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>

namespace orv::platform {

bool StartedAsNotifyService() {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    // An empty NOTIFY_SOCKET counts the same as an unset one.
    return socket && *socket;
}

void NotifyServiceReady() { sd_notify(0, "READY=1"); }
void NotifyServiceStopping() { sd_notify(0, "STOPPING=1"); }
void NotifyServiceStatus(const std::string& text) { sd_notify(0, ("STATUS=" + text).c_str()); }

}  // namespace orv::platform
