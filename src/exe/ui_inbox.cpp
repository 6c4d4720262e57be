#include "exe/ui_inbox.h"

#include <QMetaObject>

#include <utility>

namespace quillomare::exe::ui_inbox {

UiInbox::UiInbox(QObject* receiver, Apply apply) {
    state_->receiver = receiver;
    state_->apply = std::move(apply);
}

UiInbox::~UiInbox() {
    std::lock_guard lock(state_->mutex);
    state_->receiver = nullptr;
    state_->waiting.clear();
}

ui_pump::PostToUi UiInbox::poster() const {
    return [state = state_](ui_pump::UiMessage message) { post(state, std::move(message)); };
}

void UiInbox::post(const std::shared_ptr<State>& state, ui_pump::UiMessage message) {
    std::lock_guard lock(state->mutex);
    if (!state->receiver) return;
    state->waiting.push_back(std::move(message));
    if (state->take_queued) return;  // the queued call takes this one too
    state->take_queued = true;
    // A call queued to a receiver that is destroyed first is dropped with it.
    QMetaObject::invokeMethod(
        state->receiver, [state] { take(state); }, Qt::QueuedConnection);
}

void UiInbox::take(const std::shared_ptr<State>& state) {
    std::vector<ui_pump::UiMessage> batch;
    {
        std::lock_guard lock(state->mutex);
        state->take_queued = false;
        if (!state->receiver) return;
        batch.swap(state->waiting);
    }
    // Not under the lock: the pump goes on posting while a batch is applied.
    state->apply(std::move(batch));
}

}  // namespace quillomare::exe::ui_inbox
