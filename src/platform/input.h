#pragma once
// The platform's input objects as the core sees them: InputCapture (local hooks and
// capture), Injector (synthetic input) and ScreenSource (screens and cursor), and the
// CaptureEvent values the hooks report through a CaptureSink. Operations with a default
// body may be left alone by a platform.

#include "core/edge.h"
#include "core/protocol/packet.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quillomare::platform::input {

namespace qc = quillomare::core;

// ------------------------------------------------------------------ errors

struct PlatformError {
    enum class Kind : std::uint8_t { Unsupported, PermissionDenied, Api };
    Kind kind = Kind::Api;
    std::string detail;

    // "unsupported platform: {}", "permission denied: {}", "platform api error: {}"
    std::string to_string() const;
    friend bool operator==(const PlatformError&, const PlatformError&) = default;
};

using Result = std::expected<void, PlatformError>;

// ------------------------------------------------------------------ events

enum class ModifierKind : std::uint8_t { Ctrl = 0, Shift = 1, Alt = 2, Gui = 3 };

namespace input_event {
struct Motion {
    double dx = 0.0, dy = 0.0;
    friend bool operator==(const Motion&, const Motion&) = default;
};
struct Button {
    bool pressed = false;
    qc::MouseButton button;
    friend bool operator==(const Button&, const Button&) = default;
};
struct Scroll {
    double dx = 0.0, dy = 0.0;  // 15 units a wheel notch
    friend bool operator==(const Scroll&, const Scroll&) = default;
};
struct Key {
    std::uint32_t usage = 0;  // USB HID usage, keyboard page
    std::uint8_t modifiers = 0;
    bool pressed = false;
    friend bool operator==(const Key&, const Key&) = default;
};
struct Text {
    std::string text;
    std::uint32_t usage = 0;
    friend bool operator==(const Text&, const Text&) = default;
};
struct Modifier {
    bool down = false;
    ModifierKind which = ModifierKind::Ctrl;
    friend bool operator==(const Modifier&, const Modifier&) = default;
};
}  // namespace input_event

using InputEvent = std::variant<input_event::Motion, input_event::Button, input_event::Scroll, input_event::Key,
                                input_event::Text, input_event::Modifier>;

namespace hotkey_action {
struct SwitchTo {
    std::uint8_t n = 1;  // 1 to 9
    friend bool operator==(const SwitchTo&, const SwitchTo&) = default;
};
struct ToggleLock {
    friend bool operator==(const ToggleLock&, const ToggleLock&) = default;
};
struct ToggleExtend {
    friend bool operator==(const ToggleExtend&, const ToggleExtend&) = default;
};
}  // namespace hotkey_action
using HotkeyAction = std::variant<hotkey_action::SwitchTo, hotkey_action::ToggleLock, hotkey_action::ToggleExtend>;

// "SwitchTo(3)", "ToggleLock", "ToggleExtend"
std::string to_string(const HotkeyAction& action);

namespace capture_event {
struct Input {
    InputEvent event;
    friend bool operator==(const Input&, const Input&) = default;
};
struct EdgeHit {
    qc::Edge edge = qc::Edge::Left;
    double fraction = 0.0;
    friend bool operator==(const EdgeHit&, const EdgeHit&) = default;
};
struct CaptureLost {
    friend bool operator==(const CaptureLost&, const CaptureLost&) = default;
};
struct Chord {
    HotkeyAction action;
    friend bool operator==(const Chord&, const Chord&) = default;
};
struct ForwardedKey {
    InputEvent event;
    friend bool operator==(const ForwardedKey&, const ForwardedKey&) = default;
};
// The pointer moved after watch_pointer asked to hear of it.
struct PointerMoved {
    friend bool operator==(const PointerMoved&, const PointerMoved&) = default;
};
}  // namespace capture_event

using CaptureEvent = std::variant<capture_event::Input, capture_event::EdgeHit, capture_event::CaptureLost,
                                  capture_event::Chord, capture_event::ForwardedKey, capture_event::PointerMoved>;

// Called from the hook thread for every event; must not block.
using CaptureSink = std::function<void(CaptureEvent)>;

// ------------------------------------------------------------------ screens

struct ScreenRect {
    double x = 0.0, y = 0.0, width = 0.0, height = 0.0;
    friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};
struct Point {
    double x = 0.0, y = 0.0;
    friend bool operator==(const Point&, const Point&) = default;
};
struct HookStats {
    std::uint64_t seen = 0, forwarded = 0, refreshes = 0;
};

// Outcome of a native drag presented by this computer.
enum class NativeDragOutcome : std::uint8_t { Delivered = 0, Cancelled = 1, Refused = 2, NeverEngaged = 3 };

// One entry of a local file drag taken at an edge strip.
struct DragEntry {
    std::string path;
    std::uint8_t kind = 1;  // 1: a real path
    friend bool operator==(const DragEntry&, const DragEntry&) = default;
};
// A local file drag carried over an edge at a crossing.
struct HarvestedDrag {
    std::vector<DragEntry> entries;
    friend bool operator==(const HarvestedDrag&, const HarvestedDrag&) = default;
};

// A received file a native drag presents: its name and total size in bytes.
struct NativeDragItem {
    std::string name;
    std::uint64_t size = 0;
    friend bool operator==(const NativeDragItem&, const NativeDragItem&) = default;
};
// A file that has landed: its name and absolute path.
struct LandedItem {
    std::string name;
    std::string path;
    friend bool operator==(const LandedItem&, const LandedItem&) = default;
};
// How the drag source obtains the received files once the drop happens. Called on the
// drag source's own thread; may block until the files have landed.
class DragFetch {
public:
    virtual ~DragFetch() = default;
    virtual std::expected<std::vector<LandedItem>, std::string> fetch() = 0;
    // The drag is over and nobody will read the files: a fetch that waits returns now.
    virtual void abandon() {}
};

// ------------------------------------------------------------------ interfaces

class InputCapture {
public:
    virtual ~InputCapture() = default;

    virtual Result start_capture(CaptureSink sink) = 0;
    virtual Result stop_capture() = 0;
    virtual Result stop_capture_at(std::optional<Point> at) = 0;
    virtual bool uses_edge_barriers() const { return false; }
    virtual Result arm_edges(std::vector<qc::Edge> edges, CaptureSink sink) = 0;
    virtual Result set_hotkeys(std::optional<CaptureSink> sink) = 0;
    virtual bool supports_keyboard_follow() const = 0;
    virtual bool modifier_state() const { return false; }
    virtual Result set_keyboard_forward(std::optional<CaptureSink> sink) = 0;
    // Whether injected input reaches elevated windows.
    virtual bool reaches_elevated() const = 0;
    virtual std::string elevated_input_note() const = 0;
    virtual bool left_button_down() const = 0;
    // Down, up, or none when this platform cannot tell.
    virtual std::optional<bool> left_button_state() const { return left_button_down(); }
    // The local file drag an edge strip harvested, taken out of its slot; none when the
    // left button is up or nothing was harvested.
    virtual std::optional<HarvestedDrag> detect_drag_at_crossing() = 0;
    virtual void cancel_local_drag() = 0;
    virtual void before_remote_left_press() {}
    virtual void set_live_edges(std::vector<qc::Edge> edges) = 0;
    // One PointerMoved to `sink` at the next move of the pointer, by whatever device or
    // program, so that a poll of the pointer may sleep while it rests; false when this
    // platform cannot tell, and the poll goes on.
    virtual bool watch_pointer(CaptureSink) { return false; }
    // Whether a move back over the edge towards the controller should wait a little
    // (the target of that move is passed in).
    virtual bool defer_crossing_back(Point) { return false; }
    virtual void set_hide_remote_cursor(bool) {}
    virtual Result start_native_drag(std::vector<NativeDragItem> items, std::shared_ptr<DragFetch> fetch) = 0;
    virtual Result native_drop_of_paths() = 0;
    virtual void cancel_native_drag() = 0;
    virtual std::optional<NativeDragOutcome> take_native_drag_outcome() = 0;
    virtual std::uint8_t native_drop_effect() const = 0;
    // True while a native drag waits for its button (the press has not reached it yet).
    virtual bool native_drag_live() const = 0;
    // Whole milliseconds since the last physical (not injected) key or mouse event; none
    // while no hook runs or, on X11, until a physical device has produced such an event.
    virtual std::optional<std::chrono::milliseconds> since_last_key() const = 0;
    virtual std::optional<std::chrono::milliseconds> since_last_physical_mouse() const = 0;
    virtual std::optional<HookStats> hook_stats() const = 0;
};

class Injector {
public:
    virtual ~Injector() = default;

    virtual Result move_by(double dx, double dy) = 0;
    virtual Result move_to(double x, double y) = 0;
    virtual Result button(qc::MouseButton button, bool pressed) = 0;
    virtual Result scroll(double dx, double dy) = 0;
    virtual Result key(std::uint32_t usage, std::uint8_t mods, bool pressed) = 0;
    virtual Result text(const std::string& text) = 0;
    virtual bool guards_stuck_keys() const { return false; }
    virtual Result release_held() = 0;
    virtual Result release_held_keep_drag() = 0;
    virtual void begin_controlled() {}
    // Pointer moves carried out so far: handed to the display server, not merely queued. An
    // injector that works on a thread of its own counts them there, so a caller can tell
    // when a move it asked for can show.
    virtual std::uint64_t pointer_moves_done() const = 0;
    // Where this injector last put the pointer, while it may still take the pointer to be
    // there; none when it cannot tell. Saves asking the display server before every move.
    virtual std::optional<Point> known_position() const { return std::nullopt; }
};

class ScreenSource {
public:
    virtual ~ScreenSource() = default;

    virtual std::expected<std::vector<ScreenRect>, PlatformError> screen_rects() const = 0;
    virtual std::expected<Point, PlatformError> cursor_pos() const = 0;
    virtual std::optional<qc::DisplayMode> primary_mode() const = 0;
};

}  // namespace quillomare::platform::input
