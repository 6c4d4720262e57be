#include "app/core/transfers/dragdrop.h"

#include "app/core/input/capture_edges.h"
#include "app/core/base/state.h"
#include "app/core/transfers/transfers_handling.h"
#include "app/core/transfers/transfers_peer_link.h"
#include "app/transfer/fs.h"
#include "core/log.h"
#include "net/blocking.h"


#include <fmt/format.h>

#include <algorithm>

namespace quillomare::app::core::dragdrop {

namespace tk = qc::transfer_kind;
namespace p = qc::packet;
using Payload = PendingDrop::Payload;

namespace {

qc::log::Logger drag_log() { return qc::log::get("quillomare_app::core::dragdrop"); }

platform::input::InputCapture* capture_of(CoreState& s) { return s.input.platform.capture.get(); }

// Down, up, or unknown (no capture object, or a platform that cannot tell).
std::optional<bool> left_button(CoreState& s) {
    auto* c = capture_of(s);
    if (!c) return std::nullopt;
    return c->left_button_state();
}
bool button_down(CoreState& s) { return left_button(s).value_or(false); }

void inject_left(CoreState& s, bool pressed, const char* warning) {
    auto& inj = s.input.platform.injector;
    if (!inj) return;
    auto r = inj->button(qc::MouseButton::Left, pressed);
    if (!r && warning) drag_log()->warn("{}: {}", warning, r.error().to_string());
}

bool controls_us(const CoreState& s, const qc::Uuid& peer) {
    return s.input.control.controlled() && s.input.control.controller == peer;
}

void refresh_edges(CoreState& s) { capture_edges::refresh_capture_edges(s); }

void remove_tree_later(CoreState& s, std::filesystem::path spool) {
    net::blocking::detach(s.blocking, [spool = std::move(spool)] { transfer::fs::remove_tree(spool); });
}

// Abandons the native path of the drop: the slot settles with `reason` and goes.
void drop_native(PendingDrop& d, const std::string& reason) {
    if (d.native) d.native->settle(std::unexpected(reason));
    d.native.reset();
    d.press_deadline.reset();
}

// What the payload held; ReleasedEarly is left in its place.
Payload take_outcome(CoreState& s, PendingDrop& d, std::vector<transfer::LandedItem>& items) {
    touch_carried_drag(s, d);
    const auto was = std::exchange(d.payload, Payload::ReleasedEarly);
    if (was == Payload::Ready) items = std::move(d.items);
    d.items.clear();
    return was;
}

const char* outcome_name(platform::input::NativeDragOutcome o) {
    using O = platform::input::NativeDragOutcome;
    switch (o) {
        case O::Delivered: return "Delivered";
        case O::Cancelled: return "Cancelled";
        case O::Refused: return "Refused";
        case O::NeverEngaged: return "NeverEngaged";
    }
    return "?";
}

void local_release_step(CoreState& s) {
    auto& slot = s.transfers.pending_drop;
    if (!slot || slot->trigger != DropTrigger::LocalRelease || !capture_of(s)) return;
    auto& d = *slot;
    const bool waiting = d.native && d.pressed && capture_of(s)->native_drag_live();
    if ((d.native && !waiting) || button_down(s)) return;
    if (d.native) {
        drag_log()->info("release with the native session not engaged — using the drop folder from={}", d.from.to_string());
        capture_of(s)->cancel_native_drag();
        drop_native(d, "the native drag never started");
        refresh_edges(s);
    }
    std::vector<transfer::LandedItem> items;
    switch (take_outcome(s, d, items)) {
        case Payload::Running:
            drag_log()->info("local release — landing when the transfer completes from={}", d.from.to_string());
            break;
        case Payload::Ready: {
            drag_log()->info("local release — reverse drag lands from={}", d.from.to_string());
            auto drop = std::move(*slot);
            slot.reset();
            land_drop(s, drop.from, std::move(items), drop.spool);
            break;
        }
        case Payload::ReleasedEarly: break;
    }
}

void press_step(CoreState& s) {
    auto& slot = s.transfers.pending_drop;
    if (!slot || !slot->native || !slot->press_deadline || !capture_of(s)) return;
    auto& d = *slot;
    const auto now = s.clock->now();
    if (now < *d.press_deadline) return;
    if (!d.pressed) {
        inject_left(s, true, "cannot press the drag button");
        d.press_deadline = now + repress_every;
        d.pressed = true;
        drag_log()->info("native drag button pressed");
        return;
    }
    if (capture_of(s)->native_drag_live()) {
        if (d.press_retries >= max_press_retries) {
            d.press_deadline.reset();
            return;
        }
        inject_left(s, false, nullptr);
        inject_left(s, true, "cannot press the drag button");
        ++d.press_retries;
        d.press_deadline = now + repress_every;
        drag_log()->info("native drag button pressed again (previous press missed) retry={}", d.press_retries);
        return;
    }
    d.press_deadline.reset();
}

void outcome_step(CoreState& s) {
    auto* capture = capture_of(s);
    if (!capture) return;
    auto outcome = capture->take_native_drag_outcome();
    if (!outcome) return;
    using O = platform::input::NativeDragOutcome;
    auto& slot = s.transfers.pending_drop;
    if (!slot || !slot->native) {
        drag_log()->info("native drop terminal with no armed native pending — ignored end={}", outcome_name(*outcome));
        refresh_edges(s);
        return;
    }
    auto& d = *slot;
    switch (*outcome) {
        case O::Delivered:
            if (!s.transfers.incoming.contains({d.from, d.transfer_id})) {
                auto drop = std::move(*slot);
                slot.reset();
                drag_log()->info("native drop delivered from={} id={}", drop.from.to_string(), drop.transfer_id);
                finish_native_drop(s, drop);
            } else {
                d.delivered_natively = true;
                touch_carried_drag(s, d);
                drag_log()->info("native drop delivered — transfer still staging from={} id={}", d.from.to_string(),
                            d.transfer_id);
            }
            break;
        case O::Cancelled: {
            auto drop = std::move(*slot);
            slot.reset();
            drag_log()->info("native drop session cancelled — nothing lands from={} id={}", drop.from.to_string(),
                        drop.transfer_id);
            drop.native->settle(std::unexpected(std::string("the drag was cancelled")));
            if (drop.trigger == DropTrigger::RemoteRelease) inject_left(s, false, nullptr);
            transfers::fail_incoming(s, drop.from, drop.transfer_id, "the drop was not accepted");
            // Also for a transfer that completed: the sender's row then ends cancelled, not done.
            if (transfers::session_of(s, drop.from))
                transfers::offer_packet(
                    s, drop.from, transfers::cancel_packet(s, drop.from, drop.transfer_id, "drag cancelled", false));
            discard_drop_spool(s, drop);
            break;
        }
        case O::Refused: {
            drag_log()->info("native drop refused by the target — landing in the drop folder from={} id={}",
                        d.from.to_string(), d.transfer_id);
            drop_native(d, "the drop target took no files");
            d.pressed = false;
            drop_released(s, d.from);
            break;
        }
        case O::NeverEngaged: {
            drag_log()->warn("native drop never engaged — falling back to the drop folder from={} id={}", d.from.to_string(),
                        d.transfer_id);
            drop_native(d, "the native drag never started");
            const bool was_pressed = std::exchange(d.pressed, false);
            const bool down = button_down(s);
            // A button still down (ours or the user's), or a reverse drag, lands on its release.
            if (was_pressed && down)
                inject_left(s, false, nullptr);
            else if (!down && d.trigger == DropTrigger::RemoteRelease)
                drop_released(s, d.from);
            break;
        }
    }
    refresh_edges(s);
}

}  // namespace

std::string_view drop_trigger_name(DropTrigger trigger) {
    return trigger == DropTrigger::RemoteRelease ? "RemoteRelease" : "LocalRelease";
}

std::vector<platform::input::NativeDragItem> native_items(const qc::TransferKind& kind) {
    std::vector<platform::input::NativeDragItem> out;
    const auto* d = std::get_if<tk::DragFiles>(&kind);
    if (!d) return out;
    auto add = [&](const std::string& name, std::uint64_t size) {
        const auto first = name.substr(0, name.find('/'));
        if (first.empty()) return;
        auto it = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.name == first; });
        if (it == out.end())
            out.push_back({first, size});
        else
            it->size += size;
    };
    for (std::size_t i = 0; i < d->names.size(); ++i) add(d->names[i], i < d->sizes.size() ? d->sizes[i] : 0);
    for (const auto& dir : d->dirs) add(dir, 0);
    return out;
}

std::string shortened_folder(const std::filesystem::path& folder) {
    std::vector<std::string> parts;
    for (const auto& part : folder.relative_path())
        if (!part.empty()) parts.push_back(part.string());
    if (parts.size() < 2) return folder.string();
    return parts[parts.size() - 2] + "/" + parts.back();
}

void check_home_release(CoreState& s) {
    auto& crossed = s.transfers.crossed_drag;
    if (!crossed || s.input.control.controlling || !capture_of(s) || button_down(s)) return;
    const auto drag = *crossed;
    crossed.reset();
    drag_log()->info("drag released at home — cancelling the crossed drag peer={} id={}", drag.peer.to_string(), drag.id);
    if (transfers::session_of(s, drag.peer))
        transfers::offer_packet(
            s, drag.peer, transfers::cancel_packet(s, drag.peer, drag.id, "the drag ended on the source machine", true));
}

PendingDrop* pending_for(CoreState& s, const qc::Uuid& from, std::uint64_t id) {
    auto& d = s.transfers.pending_drop;
    return d && d->from == from && d->transfer_id == id ? &*d : nullptr;
}

void arm_pending_drop(CoreState& s, const qc::Uuid& from, std::uint64_t id) {
    DropTrigger trigger;
    if (controls_us(s, from))
        trigger = DropTrigger::RemoteRelease;
    else if (s.input.control.controlling && *s.input.control.controlling == from)
        trigger = DropTrigger::LocalRelease;
    else {
        drag_log()->debug("drag marker from an unrelated device — ignored from={} id={}", from.to_string(), id);
        return;
    }
    if (auto& old = s.transfers.pending_drop) {
        transfers::fail_incoming(s, old->from, old->transfer_id, "superseded by a newer drag");
        tear_down_pending_drop(s, "superseded by a newer drag");
    }
    PendingDrop d;
    d.from = from;
    d.transfer_id = id;
    d.trigger = trigger;
    d.last_activity = s.clock->now();
    if (trigger == DropTrigger::LocalRelease && !left_button(s)) {
        d.payload = Payload::ReleasedEarly;
        drag_log()->info("reverse drag: button not pollable — landing on completion from={} id={}", from.to_string(), id);
    }
    s.transfers.pending_drop = std::move(d);
    drag_log()->info("drag crossing announced — holding until the drop from={} id={} trigger={}", from.to_string(), id,
                drop_trigger_name(trigger));
}

void arm_native_drop(CoreState& s, const qc::Uuid& from, std::uint64_t id, const qc::TransferKind& manifest) {
    auto* d = pending_for(s, from, id);
    if (!d) return;
    auto items = native_items(manifest);
    d->item_count = static_cast<std::uint32_t>(items.size());
    if (d->payload == Payload::ReleasedEarly || d->native) return;
    if (d->trigger == DropTrigger::LocalRelease && s.input.control.controlling) {
        drag_log()->info("drag offer arrived before control returned — using the drop folder from={} id={}",
                    from.to_string(), id);
        return;
    }
    auto* capture = capture_of(s);
    auto slot = std::make_shared<promise::PromiseSlot>(*s.clock);
    auto started = capture ? capture->start_native_drag(items, std::make_shared<promise::DragFetch>(slot))
                           : platform::input::Result(std::unexpected(platform::input::PlatformError{
                                 platform::input::PlatformError::Kind::Unsupported, "no input capture here"}));
    if (!started) {
        drag_log()->info("native drop unavailable ({}) — using the drop folder from={} id={}", started.error().to_string(),
                    from.to_string(), id);
        return;
    }
    drag_log()->info("native drop session armed from={} id={} files={} real_paths=false", from.to_string(), id, items.size());
    if (d->trigger == DropTrigger::RemoteRelease) d->press_deadline = s.clock->now() + first_press_after;
    d->native = std::move(slot);
    refresh_edges(s);
}

void touch_carried_drag(CoreState& s, PendingDrop& drop) {
    drop.last_activity = s.clock->now();
    if (drop.native) drop.native->touch();
}

void on_controller_input(CoreState& s, const qc::Uuid& from) {
    auto& d = s.transfers.pending_drop;
    if (d && d->from == from && d->trigger == DropTrigger::RemoteRelease && d->payload != Payload::ReleasedEarly)
        touch_carried_drag(s, *d);
}

bool on_controller_release(CoreState& s, const qc::Uuid& from) {
    auto& slot = s.transfers.pending_drop;
    if (!slot || slot->from != from || slot->trigger != DropTrigger::RemoteRelease) return false;
    auto& d = *slot;
    auto* capture = capture_of(s);
    if (d.native) {
        if (d.pressed && capture && !capture->native_drag_live()) {
            inject_left(s, false, "input injection failed");
            return true;
        }
        drag_log()->info("release with the native session not engaged — using the drop folder from={}", from.to_string());
        if (capture) capture->cancel_native_drag();
        if (d.pressed) inject_left(s, false, nullptr);
        drop_native(d, "the native drag never started");
        d.pressed = false;
        drop_released(s, from);
        refresh_edges(s);
        return true;
    }
    if (d.payload == Payload::ReleasedEarly) return false;
    drop_released(s, from);
    return true;
}

void drop_released(CoreState& s, const qc::Uuid& from) {
    auto& slot = s.transfers.pending_drop;
    if (!slot) return;
    std::vector<transfer::LandedItem> items;
    switch (take_outcome(s, *slot, items)) {
        case Payload::Running:
            drag_log()->info("drop released — landing when the transfer completes from={}", from.to_string());
            break;
        case Payload::Ready: {
            auto drop = std::move(*slot);
            slot.reset();
            land_drop(s, drop.from, std::move(items), drop.spool);
            break;
        }
        case Payload::ReleasedEarly: break;
    }
}

void drive_pending_drop(CoreState& s) {
    local_release_step(s);
    press_step(s);
    outcome_step(s);
    check_home_release(s);
}

void expire_abandoned_drop(CoreState& s) {
    const auto now = s.clock->now();
    auto& expiries = s.transfers.spool_expiries;
    for (auto it = expiries.begin(); it != expiries.end();) {
        if (now < it->at) {
            ++it;
            continue;
        }
        remove_tree_later(s, std::move(it->spool));
        it = expiries.erase(it);
    }
    auto& slot = s.transfers.pending_drop;
    if (!slot) return;
    if (slot->trigger == DropTrigger::LocalRelease && button_down(s)) touch_carried_drag(s, *slot);
    if (now - slot->last_activity <= abandoned_after) return;
    const auto from = slot->from;
    const auto id = slot->transfer_id;
    drag_log()->info("dropping abandoned drag (never dropped) from={} id={}", from.to_string(), id);
    tear_down_pending_drop(s, "the drag was abandoned");
    if (transfers::fail_incoming(s, from, id, "the drag was abandoned") && transfers::session_of(s, from))
        transfers::offer_packet(s, from, transfers::cancel_packet(s, from, id, "drag abandoned", false));
}

void complete_drag_payload(CoreState& s, const qc::Uuid& from, std::uint64_t id,
                           std::variant<events::LandedFiles, std::string> result) {
    auto* d = pending_for(s, from, id);
    if (std::holds_alternative<std::string>(result)) {
        if (d) tear_down_pending_drop(s, "the transfer failed");
        return;
    }
    auto& landed = std::get<events::LandedFiles>(result);
    if (!d) {
        drag_log()->warn("drag payload completed with no pending drop — discarded from={} id={}", from.to_string(), id);
        remove_tree_later(s, std::move(landed.staging));
        return;
    }
    d->spool = landed.staging;
    touch_carried_drag(s, *d);
    if (d->native) {
        d->payload = Payload::Ready;
        d->items = landed.items;
        d->native->settle(landed.items);
        if (d->delivered_natively) {
            auto drop = std::move(*s.transfers.pending_drop);
            s.transfers.pending_drop.reset();
            finish_native_drop(s, drop);
            refresh_edges(s);
        }
        return;
    }
    if (d->payload == Payload::ReleasedEarly) {
        auto drop = std::move(*s.transfers.pending_drop);
        s.transfers.pending_drop.reset();
        land_drop(s, drop.from, std::move(landed.items), drop.spool);
        return;
    }
    d->payload = Payload::Ready;
    d->items = std::move(landed.items);
}

void land_drop(CoreState& s, const qc::Uuid& from, std::vector<transfer::LandedItem> items,
               std::optional<std::filesystem::path> spool) {
    drag_log()->info("drop landed count={}", items.size());
    // The clipboard thread lands them (it owns the drop folder setting); its answer comes
    // back as DropFinished.
    ClipboardCommand::LandDrop land;
    land.items = std::move(items);
    land.reply = [tx = s.queues.events_tx, from, spool = std::move(spool)](ClipboardCommand::LandDrop::Answer answer) mutable {
        events::DropFinished done{from, {}};
        if (auto* saved = std::get_if<std::vector<std::filesystem::path>>(&answer)) {
            // What is left of the spool once everything landed (links a native target was
            // offered) goes too; after a failure the files not landed stay where they are.
            if (spool) transfer::fs::remove_tree(*spool);
            done.result = std::move(*saved);
        } else {
            done.result = std::move(std::get<std::string>(answer));
        }
        tx.send_blocking(events::CoreEvent{std::move(done)});
    };
    if (s.queues.clipboard_commands.try_send(ClipboardCommand{std::move(land)}) != queue::SendStatus::Sent)
        report_drop_result(s, {from, std::string("the clipboard thread is not running")});
}

void report_drop_result(CoreState& s, events::DropFinished e) {
    namespace ui = lifecycle::ui;
    ui::DropResult result;
    if (auto* text = std::get_if<std::string>(&e.result)) {
        drag_log()->warn("a drop could not be saved from={} reason={}", e.peer.to_string(), *text);
        result = {"The dropped files could not be saved", *text, "", false};
    } else {
        const auto& paths = std::get<std::vector<std::filesystem::path>>(e.result);
        const std::string name = paths.empty() ? std::string() : paths.front().filename().string();
        const std::string detail = paths.size() < 2 ? name : fmt::format("{} and {} more", name, paths.size() - 1);
        result = {fmt::format("Saved to {}", shortened_folder(transfers::drop_folder(s))), detail, "Show in folder", true};
        if (paths.empty())
            s.transfers.last_landed.reset();
        else
            s.transfers.last_landed = paths.front();
    }
    lifecycle::offer_ui(s, lifecycle::UiMessage{std::move(result)});
}

void tear_down_pending_drop(CoreState& s, const std::string& reason) {
    auto& slot = s.transfers.pending_drop;
    if (!slot) return;
    auto drop = std::move(*slot);
    slot.reset();
    drag_log()->info("pending drop torn down from={} id={} native={} reason={}", drop.from.to_string(), drop.transfer_id,
                drop.native != nullptr, reason);
    if (drop.native) {
        drop.native->settle(std::unexpected(reason));
        if (auto* capture = capture_of(s)) {
            capture->cancel_native_drag();
            if (drop.trigger == DropTrigger::RemoteRelease) inject_left(s, false, nullptr);
        }
    }
    refresh_edges(s);
    discard_drop_spool(s, drop);
}

void discard_drop_spool(CoreState& s, const PendingDrop& drop) {
    if (drop.spool) remove_tree_later(s, *drop.spool);
}

void finish_native_drop(CoreState& s, const PendingDrop& drop) {
    // The target may read the files after the drop: they stay a while.
    if (drop.spool) s.transfers.spool_expiries.push_back({s.clock->now() + native_spool_kept, *drop.spool});
}

void on_sender_cancel(CoreState& s, const qc::Uuid& from, std::uint64_t id, const std::string& reason) {
    if (!pending_for(s, from, id)) return;
    drag_log()->info("drag transfer cancelled — drop disarmed from={} id={} reason={}", from.to_string(), id, reason);
    tear_down_pending_drop(s, reason);
}

void on_session_closed(CoreState& s, const qc::Uuid& peer) {
    if (s.transfers.crossed_drag && s.transfers.crossed_drag->peer == peer) s.transfers.crossed_drag.reset();
    if (s.transfers.pending_drop && s.transfers.pending_drop->from == peer)
        tear_down_pending_drop(s, "the peer disconnected");
}

std::optional<PendingDropReport> pending_drop_report(const CoreState& s) {
    const auto& d = s.transfers.pending_drop;
    if (!d) return std::nullopt;
    return PendingDropReport{d->from,         d->transfer_id,        d->trigger,
                             d->native != nullptr, d->pressed,          d->press_retries,
                             d->delivered_natively, d->payload == Payload::ReleasedEarly};
}

std::string drag_report_lines(const CoreState& s) {
    std::string out;
    if (const auto r = pending_drop_report(s))
        out = fmt::format(
            "pending_drop: from={} id={} trigger={} native={} press_fired={} press_retries={} os_delivered={} "
            "already_dropped={}\n",
            r->from.to_string(), r->id, drop_trigger_name(r->trigger), r->native, r->press_fired, r->press_retries,
            r->os_delivered, r->already_dropped);
    else
        out = "pending_drop: none\n";
    if (const auto* capture = s.input.platform.capture.get()) {
        const auto held = capture->left_button_state();
        out += fmt::format("native_drop_awaiting_press={} left_button_held={}\n", capture->native_drag_live(),
                           held ? fmt::format("Some({})", *held) : std::string("None"));
    }
    return out;
}

std::string device_name(const CoreState& s, const qc::Uuid& peer) {
    if (const auto* row = s.devices.rows.find(peer); row && !row->name.empty()) return row->name;
    return "the other computer";
}

bool needs_fast_tick(const CoreState& s) {
    return s.transfers.pending_drop.has_value() || s.transfers.crossed_drag.has_value();
}

}  // namespace quillomare::app::core::dragdrop
