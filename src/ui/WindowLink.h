#pragma once

#include <functional>
#include <mutex>

#include <QObject>

// The one way from a worker thread to the window: calls posted to the window's thread, until the
// window cuts the link as it goes. A call posted before the cut and not yet run is dropped with
// the window (Qt discards events posted to a destroyed object).
namespace orv::ui {

class WindowLink {
public:
    explicit WindowLink(QObject* target) : target_(target) {}

    // Any thread.
    void Post(std::function<void()> call);
    // The window's thread, before the window goes.
    void Cut();

private:
    std::mutex mutex_;  // target_
    QObject* target_;
};

}  // namespace orv::ui
