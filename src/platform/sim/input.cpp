/*
 * Plays the desktop for the core: capture, injection and screens answer from settable structs and
 * in-memory state. Calls that act on the desktop go to the shared CallLog before the object takes
 * its own mutex, so even a refused one leaves an entry, while plain questions mostly leave none.
 * Events travel the other way: emit picks the stored sink for the event's kind and calls it
 * unlocked. An Injector with a desktop passes its moves to that ScreenSource while holding its own
 * lock, so the lock order is Injector first, then ScreenSource.
 */
#include "platform/sim/input.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace quillomare::platform::sim {

void CallLog::add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}
// Returns a snapshot, so a caller can walk it while other threads go on adding.
std::vector<std::string> CallLog::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}
bool CallLog::contains(std::string_view call) const {
    std::lock_guard lock(mutex_);
    // The whole entry must match, arguments included: "inject.move_by 3" does not find
    // "inject.move_by 3 4".
    return std::find(calls_.begin(), calls_.end(), call) != calls_.end();
}
void CallLog::clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

InputCapture::InputCapture(std::shared_ptr<CallLog> log, CaptureAnswers answers)
    : log_(std::move(log)), answers_(std::move(answers)) {}

input::Result InputCapture::start_capture(input::CaptureSink sink) {
    log_->add("capture.start_capture");
    std::lock_guard lock(mutex_);
    // A refusal returns before the sink is stored, so a capture that was already running keeps its
    // old sink.
    if (answers_.capture_fails)
        return std::unexpected(input::PlatformError{input::PlatformError::Kind::Api, "the pointer grab was refused"});
    capture_sink_ = std::move(sink);
    return {};
}
bool InputCapture::uses_edge_barriers() const {
    std::lock_guard lock(mutex_);
    return answers_.uses_edge_barriers;
}
input::Result InputCapture::stop_capture() {
    log_->add("capture.stop_capture");
    std::lock_guard lock(mutex_);
    capture_sink_.reset();
    return {};
}
input::Result InputCapture::stop_capture_at(std::optional<input::Point> at) {
    // The point goes into the log entry and nowhere else; no cursor is moved here.
    log_->add(at ? fmt::format("capture.stop_capture_at {} {}", at->x, at->y) : "capture.stop_capture_at");
    std::lock_guard lock(mutex_);
    capture_sink_.reset();
    return {};
}
// Just the number of edges is recorded. The sink is dropped, so events from emit never reach it.
input::Result InputCapture::arm_edges(std::vector<core::Edge> edges, input::CaptureSink) {
    log_->add(fmt::format("capture.arm_edges {}", edges.size()));
    return {};
}
input::Result InputCapture::set_hotkeys(std::optional<input::CaptureSink> sink) {
    log_->add(sink ? "capture.set_hotkeys on" : "capture.set_hotkeys off");
    std::lock_guard lock(mutex_);
    // Only switching on can be refused. Passing no sink always succeeds and clears the slot, and a
    // refused switch leaves the previous sink in place.
    if (sink && answers_.hotkeys_fail)
        return std::unexpected(input::PlatformError{input::PlatformError::Kind::Api, "no hook thread"});
    hotkey_sink_ = std::move(sink);
    return {};
}
input::Result InputCapture::set_keyboard_forward(std::optional<input::CaptureSink> sink) {
    log_->add(sink ? "capture.set_keyboard_forward on" : "capture.set_keyboard_forward off");
    std::lock_guard lock(mutex_);
    // As with the hotkeys, giving up the forward cannot fail, and a refused grab keeps whatever
    // sink was there.
    if (sink && answers_.forward_fails)
        return std::unexpected(input::PlatformError{input::PlatformError::Kind::Api, "XGrabKeyboard: AlreadyGrabbed"});
    forward_sink_ = std::move(sink);
    return {};
}
bool InputCapture::reaches_elevated() const {
    std::lock_guard lock(mutex_);
    return answers_.reaches_elevated;
}
std::string InputCapture::elevated_input_note() const {
    std::lock_guard lock(mutex_);
    return answers_.elevated_input_note;
}
bool InputCapture::left_button_down() const {
    std::lock_guard lock(mutex_);
    return answers_.left_button_down;
}
std::optional<bool> InputCapture::left_button_state() const {
    std::lock_guard lock(mutex_);
    // The unknown answer outranks left_button_down here, whereas left_button_down() ignores it and
    // still returns the plain flag.
    if (answers_.left_button_unknown) return std::nullopt;
    return answers_.left_button_down;
}
std::optional<input::HarvestedDrag> InputCapture::detect_drag_at_crossing() {
    log_->add("capture.detect_drag_at_crossing");
    std::lock_guard lock(mutex_);
    // With the button up the harvest stays in its slot for a later crossing; it is taken only once
    // the button is down.
    if (!answers_.left_button_down) return std::nullopt;
    // Taking the drag empties the slot, so a second crossing finds nothing. A drag without entries
    // is used up too, but is reported as no drag.
    auto drag = std::exchange(harvest_, std::nullopt);
    if (drag && drag->entries.empty()) return std::nullopt;
    return drag;
}
void InputCapture::cancel_local_drag() { log_->add("capture.cancel_local_drag"); }
void InputCapture::set_live_edges(std::vector<core::Edge> edges) {
    log_->add(fmt::format("capture.set_live_edges {}", edges.size()));
    std::lock_guard lock(mutex_);
    live_edges_ = std::move(edges);
}
bool InputCapture::watch_pointer(input::CaptureSink sink) {
    {
        std::lock_guard lock(mutex_);
        // A refusal is neither stored nor logged, so a "capture.watch_pointer" entry means the
        // sink was accepted. The log call comes after the block so that the two locks are not
        // nested.
        if (!answers_.watches_pointer) return false;
        pointer_sink_ = std::move(sink);
    }
    log_->add("capture.watch_pointer");
    return true;
}
// The answer is the scripted flag whatever the target point is, and the call is not logged.
bool InputCapture::defer_crossing_back(input::Point) {
    std::lock_guard lock(mutex_);
    return answers_.defer_crossing_back;
}
input::Result InputCapture::start_native_drag(std::vector<input::NativeDragItem> items,
                                              std::shared_ptr<input::DragFetch> fetch) {
    log_->add(fmt::format("capture.start_native_drag {}", items.size()));
    std::lock_guard lock(mutex_);
    if (answers_.native_drag_fails)
        return std::unexpected(input::PlatformError{input::PlatformError::Kind::Unsupported, "native drag on this build"});
    // A session that is waiting or running blocks a new one. Both refusals return before any state
    // changes, so the items and fetch of the earlier session stay readable.
    if (native_ != Native::Idle)
        return std::unexpected(input::PlatformError{input::PlatformError::Kind::Api, "a native drag session is already live"});
    native_ = Native::Waiting;
    // An outcome nobody collected is discarded here; otherwise take_native_drag_outcome would
    // report the previous drag's end as this one's.
    native_outcome_.reset();
    native_fetch_ = std::move(fetch);
    native_items_ = std::move(items);
    return {};
}
// Fails the same way on every call and leaves no log entry.
input::Result InputCapture::native_drop_of_paths() {
    return std::unexpected(
        input::PlatformError{input::PlatformError::Kind::Unsupported, "native drop of real paths on this platform"});
}
void InputCapture::cancel_native_drag() {
    log_->add("capture.cancel_native_drag");
    std::lock_guard lock(mutex_);
    // Cancelling with no session is logged but changes nothing, so an outcome set by
    // finish_native_drag and not yet taken is not overwritten with Cancelled.
    if (native_ == Native::Idle) return;
    native_ = Native::Idle;
    native_outcome_ = input::NativeDragOutcome::Cancelled;
}
std::optional<input::NativeDragOutcome> InputCapture::take_native_drag_outcome() {
    std::lock_guard lock(mutex_);
    // Each outcome is handed out once; later calls get none until another drag ends.
    return std::exchange(native_outcome_, std::nullopt);
}
bool InputCapture::native_drag_live() const {
    std::lock_guard lock(mutex_);
    // True only while the session waits for its button. After engage_native_drag it is false,
    // although start_native_drag still refuses a second session until this one ends.
    return native_ == Native::Waiting;
}
std::optional<std::chrono::milliseconds> InputCapture::since_last_key() const {
    std::lock_guard lock(mutex_);
    return answers_.since_last_key;
}
std::optional<std::chrono::milliseconds> InputCapture::since_last_physical_mouse() const {
    std::lock_guard lock(mutex_);
    return answers_.since_last_physical_mouse;
}
void InputCapture::emit(input::CaptureEvent event) {
    std::optional<input::CaptureSink> sink;
    {
        std::lock_guard lock(mutex_);
        if (std::holds_alternative<input::capture_event::Chord>(event))
            sink = hotkey_sink_;
        else if (std::holds_alternative<input::capture_event::ForwardedKey>(event))
            sink = forward_sink_;
        else if (std::holds_alternative<input::capture_event::PointerMoved>(event))
            sink = std::exchange(pointer_sink_, std::nullopt);
        else
            sink = capture_sink_;
    }
    // Both the slot and the callable in it may be empty. The call is made without the lock so that
    // a sink can call back into this object, for example to stop the capture. A sink copied just
    // before another thread stops the capture can therefore still get this event.
    if (sink && *sink) (*sink)(std::move(event));
}
void InputCapture::set_answers(CaptureAnswers answers) {
    std::lock_guard lock(mutex_);
    answers_ = std::move(answers);
}
void InputCapture::set_harvest(std::optional<input::HarvestedDrag> drag) {
    std::lock_guard lock(mutex_);
    harvest_ = std::move(drag);
}
void InputCapture::engage_native_drag() {
    std::lock_guard lock(mutex_);
    // Only a waiting session can start to run; on an idle or already running one this does
    // nothing.
    if (native_ == Native::Waiting) native_ = Native::Running;
}
void InputCapture::finish_native_drag(input::NativeDragOutcome outcome) {
    std::lock_guard lock(mutex_);
    // Without a session the outcome is ignored, so the start must come first.
    if (native_ == Native::Idle) return;
    native_ = Native::Idle;
    native_outcome_ = outcome;
}
std::shared_ptr<input::DragFetch> InputCapture::native_fetch() const {
    std::lock_guard lock(mutex_);
    // Ending a drag does not clear the fetch or the items; they remain until the next successful
    // start replaces them.
    return native_fetch_;
}
std::vector<input::NativeDragItem> InputCapture::native_items() const {
    std::lock_guard lock(mutex_);
    return native_items_;
}
bool InputCapture::capturing() const {
    std::lock_guard lock(mutex_);
    return capture_sink_.has_value();
}
bool InputCapture::forwarding() const {
    std::lock_guard lock(mutex_);
    return forward_sink_.has_value();
}
std::vector<core::Edge> InputCapture::live_edges() const {
    std::lock_guard lock(mutex_);
    return live_edges_;
}

namespace {

input::PlatformError injection_error(std::string what) {
    return input::PlatformError{input::PlatformError::Kind::Api, std::move(what)};
}

// The point of the screens nearest to `p` (`p` itself when it lies on one).
input::Point onto_screens(const std::vector<input::ScreenRect>& screens, input::Point p) {
    std::optional<input::Point> best;
    double best_d = 0.0;
    for (const auto& r : screens) {
        // The last pixel is one short of the width, so on a 1920×1080 screen at the origin (2000,
        // 500) becomes (1919, 500), at squared distance 6561. std::clamp needs its bounds in
        // order, so a screen must be at least one pixel wide and high.
        const input::Point q{std::clamp(p.x, r.x, r.x + r.width - 1), std::clamp(p.y, r.y, r.y + r.height - 1)};
        const double d = (q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y);
        // A strict comparison lets the earlier screen win a tie. A point lying on a screen has
        // distance 0 there, which no other screen can beat.
        if (!best || d < best_d) {
            best = q;
            best_d = d;
        }
    }
    return best.value_or(p);
}

}  // namespace

void Injector::carry_out(const HeldMove& m) {
    // Counted when carried out, not when requested, and also without a desktop. Held moves
    // therefore stay out of pointer_moves_done until carry_out_moves runs.
    ++moves_done_;
    if (!desktop_) return;
    if (m.to)
        desktop_->set_cursor({m.x, m.y});
    else
        desktop_->move_cursor_by(m.x, m.y);
}
input::Result Injector::move_by(double dx, double dy) {
    log_->add(fmt::format("inject.move_by {} {}", dx, dy));
    std::lock_guard lock(mutex_);
    // A refused move is logged but neither queued nor counted.
    if (answers_.moves_fail) return std::unexpected(injection_error("pointer move refused"));
    // Switching holds_moves off later does not flush the queue: new moves are then carried out at
    // once while the older ones still wait for carry_out_moves.
    if (answers_.holds_moves)
        held_moves_.push_back({false, dx, dy});
    else
        carry_out({false, dx, dy});
    return {};
}
input::Result Injector::move_to(double x, double y) {
    log_->add(fmt::format("inject.move_to {} {}", x, y));
    std::lock_guard lock(mutex_);
    if (answers_.moves_fail) return std::unexpected(injection_error("pointer move refused"));
    if (answers_.holds_moves)
        held_moves_.push_back({true, x, y});
    else
        carry_out({true, x, y});
    return {};
}
void Injector::carry_out_moves() {
    std::lock_guard lock(mutex_);
    // The exchange empties the queue, so no move is carried out twice. The lock is held for the
    // whole loop, which keeps a concurrent move from slipping in between.
    for (const auto& m : std::exchange(held_moves_, {})) carry_out(m);
}
std::uint64_t Injector::pointer_moves_done() const {
    std::lock_guard lock(mutex_);
    return moves_done_;
}
input::Result Injector::button(core::MouseButton button, bool pressed) {
    log_->add(fmt::format("inject.button {} {}", static_cast<int>(button.tag), pressed));
    std::lock_guard lock(mutex_);
    // Erasing first keeps a button listed once however often it is pressed, and makes a release
    // without a press harmless.
    std::erase(buttons_down_, button);
    if (pressed) buttons_down_.push_back(button);
    return {};
}
input::Result Injector::scroll(double dx, double dy) {
    log_->add(fmt::format("inject.scroll {} {}", dx, dy));
    return {};
}
input::Result Injector::key(std::uint32_t usage, std::uint8_t mods, bool pressed) {
    log_->add(fmt::format("inject.key {} {} {}", usage, mods, pressed));
    std::lock_guard lock(mutex_);
    // Same bookkeeping as for buttons, so a repeated press moves the key to the end: pressing 4,
    // 5, 4 leaves 5, 4. The modifiers go into the log only.
    std::erase(keys_down_, usage);
    if (pressed) keys_down_.push_back(usage);
    return {};
}
input::Result Injector::text(const std::string& text) {
    log_->add(fmt::format("inject.text {}", text));
    // The lock lives for the whole if statement, so it covers reading the answer. The text has
    // already been logged by then, even when it is refused.
    if (std::lock_guard lock(mutex_); answers_.text_fails) return std::unexpected(injection_error("text not typed"));
    return {};
}
bool Injector::guards_stuck_keys() const {
    std::lock_guard lock(mutex_);
    return answers_.guards_stuck_keys;
}
input::Result Injector::release_held() {
    log_->add("inject.release_held");
    std::lock_guard lock(mutex_);
    keys_down_.clear();
    buttons_down_.clear();
    return {};
}
input::Result Injector::release_held_keep_drag() {
    log_->add("inject.release_held_keep_drag");
    std::lock_guard lock(mutex_);
    keys_down_.clear();
    // The left button alone survives, so a drag in progress is not dropped; release_held lets go
    // of that too.
    std::erase_if(buttons_down_, [](const core::MouseButton& b) { return !(b == core::MouseButton::Left); });
    return {};
}
void Injector::begin_controlled() { log_->add("inject.begin_controlled"); }
void Injector::set_answers(InjectorAnswers answers) {
    std::lock_guard lock(mutex_);
    answers_ = answers;
}
std::vector<std::uint32_t> Injector::held_keys() const {
    std::lock_guard lock(mutex_);
    return keys_down_;
}
std::vector<core::MouseButton> Injector::held_buttons() const {
    std::lock_guard lock(mutex_);
    return buttons_down_;
}

// The default 1920×1080 screen puts the cursor at (960, 540). With an empty list it stays at the
// origin.
ScreenSource::ScreenSource(std::vector<input::ScreenRect> screens) : screens_(std::move(screens)) {
    // The pointer starts where a fresh display puts it: in the middle of the first screen,
    // away from every edge.
    if (!screens_.empty())
        cursor_ = {screens_[0].x + screens_[0].width / 2, screens_[0].y + screens_[0].height / 2};
}

std::expected<std::vector<input::ScreenRect>, input::PlatformError> ScreenSource::screen_rects() const {
    std::lock_guard lock(mutex_);
    // An unreadable display is an error, while an empty screen list is a successful answer.
    if (unreadable_) return std::unexpected(input::PlatformError{input::PlatformError::Kind::Api, "no display"});
    return screens_;
}
std::expected<input::Point, input::PlatformError> ScreenSource::cursor_pos() const {
    std::lock_guard lock(mutex_);
    if (unreadable_) return std::unexpected(input::PlatformError{input::PlatformError::Kind::Api, "no display"});
    return cursor_;
}
void ScreenSource::set_unreadable(bool unreadable) {
    std::lock_guard lock(mutex_);
    unreadable_ = unreadable;
}
std::optional<core::DisplayMode> ScreenSource::primary_mode() const {
    std::lock_guard lock(mutex_);
    // The first screen in the list counts as the primary one. This looks at the list alone, so
    // set_unreadable does not affect it.
    if (screens_.empty()) return std::nullopt;
    return core::DisplayMode{static_cast<std::uint32_t>(screens_[0].width),
                             static_cast<std::uint32_t>(screens_[0].height), 1000, 60000};
}
void ScreenSource::set_cursor(input::Point p) {
    std::lock_guard lock(mutex_);
    cursor_ = p;
}
void ScreenSource::move_cursor_by(double dx, double dy) {
    std::lock_guard lock(mutex_);
    // Adding and clamping happen under one lock, so concurrent moves are not lost. From (960, 540)
    // on the default screen, a move by (1000, 0) aims at (1960, 540) and ends at (1919, 540).
    cursor_ = onto_screens(screens_, {cursor_.x + dx, cursor_.y + dy});
}
input::Point ScreenSource::cursor() const {
    std::lock_guard lock(mutex_);
    return cursor_;
}
void ScreenSource::set_screens(std::vector<input::ScreenRect> screens) {
    std::lock_guard lock(mutex_);
    // The cursor is left where it was, even if no new screen covers it; the next move_cursor_by
    // brings it onto the new layout.
    screens_ = std::move(screens);
}

}  // namespace quillomare::platform::sim
