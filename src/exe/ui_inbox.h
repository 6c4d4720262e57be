#pragma once
// Where the core's messages wait for the UI thread: a message posted from any thread joins
// the inbox, and one call queued to the UI thread takes everything gathered by then and
// applies it in order. A burst of messages (a browser ending thousands of uploads) then
// reaches the window as a few batches instead of one queued call each, which the UI thread
// would work through without returning to its event loop, holding every card it dropped
// meanwhile.

#include "exe/ui_pump.h"

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quillomare::exe::ui_inbox {

class UiInbox {
public:
    using Apply = std::function<void(std::vector<ui_pump::UiMessage>)>;

    // `receiver` lives on the UI thread; `apply` runs there, once per batch.
    UiInbox(QObject* receiver, Apply apply);
    ~UiInbox();  // UI thread: what is still waiting is dropped
    UiInbox(const UiInbox&) = delete;
    UiInbox& operator=(const UiInbox&) = delete;

    // For the pump: callable from any thread and past the inbox's end (then it drops).
    ui_pump::PostToUi poster() const;

private:
    struct State {
        std::mutex mutex;
        QObject* receiver = nullptr;  // null once the inbox is gone
        Apply apply;
        std::vector<ui_pump::UiMessage> waiting;
        bool take_queued = false;
    };
    static void post(const std::shared_ptr<State>& state, ui_pump::UiMessage message);
    static void take(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quillomare::exe::ui_inbox
