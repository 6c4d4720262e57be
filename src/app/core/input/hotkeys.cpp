#include "app/core/input/hotkeys.h"

#include "app/core/input/capture_edges.h"
#include "app/core/loop/services.h"
#include "app/core/loop/state.h"
#include "core/log.h"

namespace quillomare::app::core::hotkeys {

void arm_hotkeys(CoreState& s) {
    auto& capture = s.input.platform.capture;
    if (!capture) return;
    auto log = quillomare::core::log::get("quillomare_app::core::hotkeys");
    if (!s.settings.switch_hotkeys) {
        (void)capture->set_hotkeys(std::nullopt);
        s.input.control.hotkeys_armed = false;
        return;
    }
    auto armed = capture->set_hotkeys(capture_sink(s));
    if (armed) {
        s.input.control.hotkeys_armed = true;
        log->info("switch/lock chords armed in the platform tap");
        return;
    }
    if (!s.input.control.hotkey_failures++)
        log->warn("switch hotkeys not armed (will keep retrying): {}", armed.error().to_string());
    else
        log->warn("switch hotkeys still not armed: {}", armed.error().to_string());
    s.input.control.hotkeys_armed = false;
}

asio::awaitable<void> set_input_lock(CoreState& s, bool on) {
    s.input.control.input_locked = on;
    s.input.control.edge_armed = false;
    capture_edges::arm_capture_edges(s);
    quillomare::core::log::get("quillomare_app::core::hotkeys")->info("input lock toggled locked={}", on);
    s.services->show_notification("Quillomare",
                                  on ? "Input locked to this screen — Ctrl+Alt+L to unlock" : "Input unlocked");
    lifecycle::UiMessage msg{lifecycle::ui::InputLocked{on}};
    co_await lifecycle::send_ui(s, std::move(msg));
}

}  // namespace quillomare::app::core::hotkeys
