#pragma once

#include <functional>
#include <string>

#include <QLocalServer>

// A second start of the window asks the running one to show itself over a local socket.
namespace orv::ui {

// The running window's side. `onShow` runs on the thread of the listener for every request.
class ShowRequestListener {
public:
    explicit ShowRequestListener(std::function<void()> onShow);
    // Listens at `socketPath`, for this user only. The caller holds the session's instance lock,
    // so a socket left at the path is a dead window's and is replaced.
    bool Listen(const std::string& socketPath);

private:
    QLocalServer server_;
    std::function<void()> onShow_;
};

// The second start's side: true when a window listening at `socketPath` took the request.
bool SendShowRequest(const std::string& socketPath);

}  // namespace orv::ui
