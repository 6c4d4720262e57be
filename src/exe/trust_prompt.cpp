#include "exe/trust_prompt.h"

#include "core/log.h"
#include "exe/ui/models/main_window_model.h"

#include <QPointer>

namespace quillomare::exe::trust_prompt {

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

// The window follows the queue: the shown request's texts, or no prompt.
void show(ui::MainWindowModel& w, UiTimers& timers) {
    const auto& shown = w.trust_prompts().shown();
    if (!shown) {
        w.set_trust_prompt_visible(false);
        return;
    }
    w.set_trust_prompt_name(text(shown->name));
    w.set_trust_prompt_fingerprint(text(shown->code));
    w.set_trust_prompt_device_id(text(shown->id));
    w.set_trust_prompt_armed(false);
    w.set_trust_prompt_visible(true);
    QPointer<ui::MainWindowModel> weak(&w);
    const auto generation = w.trust_prompts().generation();
    timers.single_shot(arming_delay, &w, [weak, generation] {
        if (weak && weak->trust_prompts().generation() == generation) weak->set_trust_prompt_armed(true);
    });
}

}  // namespace

void offer(ui::MainWindowModel& w, UiTimers& timers, ui_logic::TrustRequest request) {
    // A window whose prompt was hidden by other means starts from an empty screen.
    if (!w.trust_prompt_visible() && w.trust_prompts().shown()) w.trust_prompts().decided();
    if (w.trust_prompts().offer(std::move(request)) || !w.trust_prompt_visible()) show(w, timers);
}

void resolve(ui::MainWindowModel& w, UiTimers& timers, const std::string& id) {
    if (w.trust_prompts().resolve(id)) show(w, timers);
}

std::optional<std::string> take_decision(ui::MainWindowModel& w, UiTimers& timers) {
    if (!w.trust_prompt_armed()) {
        core::log::get("quillomare::ui_wiring")->debug("trust prompt click ignored — the prompt has just changed");
        return std::nullopt;
    }
    std::string id = w.trust_prompt_device_id().toStdString();
    w.set_trust_prompt_visible(false);
    if (w.trust_prompts().shown()) {
        w.trust_prompts().decided();
        show(w, timers);
    }
    return id;
}

}  // namespace quillomare::exe::trust_prompt
