/*
 * Brings the platform's chord capture in line with the `switch_hotkeys` setting and keeps the
 * outcome in `hotkeys_armed`.
 */
#include "app/core/hotkeys.h"

#include "app/core/state.h"
#include "core/log.h"

namespace quillomare::app::core::hotkeys {

void arm_hotkeys(CoreState& s) {
    auto& capture = s.platform.capture;
    if (!capture) return;
    auto log = quillomare::core::log::get("quillomare_app::core::hotkeys");
    if (!s.settings.switch_hotkeys) {
        (void)capture->set_hotkeys(std::nullopt);
        s.control.hotkeys_armed = false;
        return;
    }
    auto armed = capture->set_hotkeys(capture_sink(s));
    if (armed) {
        s.control.hotkeys_armed = true;
        log->info("switch/lock chords armed in the platform tap");
        return;
    }
    // The counter is tested before it is raised: at 0 the first failure logs the longer warning,
    // and from 1 on the repeats log the shorter one.
    if (!s.control.hotkey_failures++)
        log->warn("switch hotkeys not armed (will keep retrying): {}", armed.error().to_string());
    else
        log->warn("switch hotkeys still not armed: {}", armed.error().to_string());
    s.control.hotkeys_armed = false;
}

}  // namespace quillomare::app::core::hotkeys
