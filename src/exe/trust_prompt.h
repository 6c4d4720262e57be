#pragma once
// The trust prompt on the UI thread: what a pairing request and its settlement do to the
// window, and whether a click on it counts.

#include "exe/ui_logic/trust_queue.h"
#include "exe/ui_timers.h"

#include <chrono>

namespace quillomare::exe::ui {
class MainWindowModel;
}

namespace quillomare::exe::trust_prompt {

// How long after the prompt's content changed its buttons ignore clicks, so a click aimed
// at one computer never trusts another that just replaced it.
inline constexpr std::chrono::milliseconds arming_delay{500};

// A request from the core: shown when nothing is, else held behind the one shown.
void offer(ui::MainWindowModel& window, UiTimers& timers, ui_logic::TrustRequest request);
// The core settled `id`: hides it when shown (then the next held one comes up), else
// drops it from the held ones.
void resolve(ui::MainWindowModel& window, UiTimers& timers, const std::string& id);
// A click on Trust or Reject: the id it answers for, or none when the click does not
// count (the prompt changed a moment ago). A counted click hides the prompt; the next held
// request comes up.
std::optional<std::string> take_decision(ui::MainWindowModel& window, UiTimers& timers);

}  // namespace quillomare::exe::trust_prompt
