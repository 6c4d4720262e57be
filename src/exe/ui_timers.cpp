#include "exe/ui_timers.h"

#include <QTimer>

namespace quillomare::exe {

void QtUiTimers::single_shot(std::chrono::milliseconds delay, QObject* context, std::function<void()> fn) {
    QTimer::singleShot(delay, context, std::move(fn));
}

}  // namespace quillomare::exe
