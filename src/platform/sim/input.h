#pragma once
// In-memory input objects: they do nothing to the desktop, answer what they are told to,
// and record every call in order, so the core can run (and be tested) without a display.

#include "platform/input.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quillomare::platform::sim {

// A shared, thread-safe record of calls ("capture.stop_capture_at", "inject.move_by 3 4").
class CallLog {
public:
    void add(std::string call);
    std::vector<std::string> calls() const;
    bool contains(std::string_view call) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

struct CaptureAnswers {
    bool reaches_elevated = true;
    std::string elevated_input_note = "input to elevated windows is not available in this session";
    bool hotkeys_fail = false;  // set_hotkeys with a sink fails
    bool forward_fails = false;  // set_keyboard_forward with a sink fails (another client holds a grab)
    bool capture_fails = false;  // start_capture fails
    bool uses_edge_barriers = false;
    bool left_button_down = false;
    bool left_button_unknown = false;  // left_button_state answers none
    bool native_drag_fails = false;    // start_native_drag fails as a platform without one
    bool defer_crossing_back = false;
    bool watches_pointer = false;  // watch_pointer takes the sink (emit a PointerMoved to it)
    // What since_last_key / since_last_physical_mouse answer: none, as a desktop answers
    // until a physical keyboard or mouse has produced an event.
    std::optional<std::chrono::milliseconds> since_last_key;
    std::optional<std::chrono::milliseconds> since_last_physical_mouse;
};

class InputCapture final : public input::InputCapture {
public:
    explicit InputCapture(std::shared_ptr<CallLog> log, CaptureAnswers answers = {});

    input::Result start_capture(input::CaptureSink sink) override;
    bool uses_edge_barriers() const override;
    input::Result stop_capture() override;
    input::Result stop_capture_at(std::optional<input::Point> at) override;
    input::Result arm_edges(std::vector<core::Edge> edges, input::CaptureSink sink) override;
    input::Result set_hotkeys(std::optional<input::CaptureSink> sink) override;
    bool supports_keyboard_follow() const override { return true; }
    input::Result set_keyboard_forward(std::optional<input::CaptureSink> sink) override;
    bool reaches_elevated() const override;
    std::string elevated_input_note() const override;
    bool left_button_down() const override;
    std::optional<bool> left_button_state() const override;
    std::optional<input::HarvestedDrag> detect_drag_at_crossing() override;
    void cancel_local_drag() override;
    void set_live_edges(std::vector<core::Edge> edges) override;
    bool defer_crossing_back(input::Point target) override;
    bool watch_pointer(input::CaptureSink sink) override;
    input::Result start_native_drag(std::vector<input::NativeDragItem> items,
                                    std::shared_ptr<input::DragFetch> fetch) override;
    input::Result native_drop_of_paths() override;
    void cancel_native_drag() override;
    std::optional<input::NativeDragOutcome> take_native_drag_outcome() override;
    std::uint8_t native_drop_effect() const override { return 2; }
    bool native_drag_live() const override;
    std::optional<std::chrono::milliseconds> since_last_key() const override;
    std::optional<std::chrono::milliseconds> since_last_physical_mouse() const override;
    std::optional<input::HookStats> hook_stats() const override { return input::HookStats{}; }

    // Delivers an event as the hooks would: a Chord to the chord sink, a ForwardedKey to
    // the forward sink, a PointerMoved once to the sink of the last watch_pointer, anything
    // else to the capture sink; dropped when that slot is empty.
    void emit(input::CaptureEvent event);

    // What the next calls answer; safe while the core runs.
    void set_answers(CaptureAnswers answers);
    // Fills the strip-harvest slot that detect_drag_at_crossing empties.
    void set_harvest(std::optional<input::HarvestedDrag> drag);
    // The native drag's button arrived: its drag loop runs (it no longer waits).
    void engage_native_drag();
    // Ends the native drag (waiting or running) with this outcome.
    void finish_native_drag(input::NativeDragOutcome outcome);
    // What the last start_native_drag was given.
    std::shared_ptr<input::DragFetch> native_fetch() const;
    std::vector<input::NativeDragItem> native_items() const;
    bool capturing() const;
    bool forwarding() const;
    std::vector<core::Edge> live_edges() const;

private:
    std::shared_ptr<CallLog> log_;
    mutable std::mutex mutex_;
    CaptureAnswers answers_;
    std::optional<input::CaptureSink> capture_sink_;
    std::optional<input::CaptureSink> hotkey_sink_;
    std::optional<input::CaptureSink> pointer_sink_;
    std::optional<input::CaptureSink> forward_sink_;
    std::optional<input::HarvestedDrag> harvest_;
    std::vector<core::Edge> live_edges_;
    enum class Native : std::uint8_t { Idle, Waiting, Running } native_ = Native::Idle;
    std::shared_ptr<input::DragFetch> native_fetch_;
    std::vector<input::NativeDragItem> native_items_;
    std::optional<input::NativeDragOutcome> native_outcome_;
};

struct InjectorAnswers {
    bool guards_stuck_keys = false;
    bool text_fails = false;  // text() fails, as a platform without a way to type it would
    bool moves_fail = false;  // move_to and move_by fail
    bool holds_moves = false; // moves wait for carry_out_moves, as a busy injection thread makes them
};

class ScreenSource;

// Records what it is asked to inject. Given a desktop, it moves that desktop's cursor as a
// real pointer would (onto the nearest screen) and keeps the keys and buttons held down.
class Injector final : public input::Injector {
public:
    explicit Injector(std::shared_ptr<CallLog> log, std::shared_ptr<ScreenSource> desktop = nullptr,
                      InjectorAnswers answers = {})
        : log_(std::move(log)), desktop_(std::move(desktop)), answers_(answers) {}

    input::Result move_by(double dx, double dy) override;
    input::Result move_to(double x, double y) override;
    input::Result button(core::MouseButton button, bool pressed) override;
    input::Result scroll(double dx, double dy) override;
    input::Result key(std::uint32_t usage, std::uint8_t mods, bool pressed) override;
    input::Result text(const std::string& text) override;
    bool guards_stuck_keys() const override;
    input::Result release_held() override;
    input::Result release_held_keep_drag() override;
    void begin_controlled() override;
    std::uint64_t pointer_moves_done() const override;

    void set_answers(InjectorAnswers answers);
    // Carries out the moves held back while `holds_moves` was set, in order.
    void carry_out_moves();
    // The keys (HID usages) and buttons injected down and not released since.
    std::vector<std::uint32_t> held_keys() const;
    std::vector<core::MouseButton> held_buttons() const;

private:
    std::shared_ptr<CallLog> log_;
    std::shared_ptr<ScreenSource> desktop_;
    mutable std::mutex mutex_;
    InjectorAnswers answers_;
    std::vector<std::uint32_t> keys_down_;
    std::vector<core::MouseButton> buttons_down_;
    // A held move: by (dx, dy), or to (x, y) when `to`.
    struct HeldMove {
        bool to;
        double x, y;
    };
    std::vector<HeldMove> held_moves_;
    std::uint64_t moves_done_ = 0;
    void carry_out(const HeldMove& m);  // with mutex_ held
};

class ScreenSource final : public input::ScreenSource {
public:
    explicit ScreenSource(std::vector<input::ScreenRect> screens = {{0, 0, 1920, 1080}});

    std::expected<std::vector<input::ScreenRect>, input::PlatformError> screen_rects() const override;
    std::expected<input::Point, input::PlatformError> cursor_pos() const override;
    std::optional<core::DisplayMode> primary_mode() const override;

    void set_cursor(input::Point p);
    // The cursor moved by (dx, dy), kept on the screens as a real pointer is.
    void move_cursor_by(double dx, double dy);
    input::Point cursor() const;
    void set_screens(std::vector<input::ScreenRect> screens);
    // While set, screen_rects and cursor_pos fail as a lost display would.
    void set_unreadable(bool unreadable);

private:
    mutable std::mutex mutex_;
    std::vector<input::ScreenRect> screens_;
    input::Point cursor_{};
    bool unreadable_ = false;
};

}  // namespace quillomare::platform::sim
