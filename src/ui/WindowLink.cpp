/*
 * Post and Cut share one mutex, so any call posted after Cut is dropped.
 */
#include "ui/WindowLink.h"

#include <QMetaObject>

namespace orv::ui {

void WindowLink::Post(std::function<void()> call) {
    std::lock_guard lock(mutex_);
    if (target_) QMetaObject::invokeMethod(target_, std::move(call), Qt::QueuedConnection);
}

void WindowLink::Cut() {
    std::lock_guard lock(mutex_);
    target_ = nullptr;
}

}  // namespace orv::ui
