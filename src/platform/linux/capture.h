#pragma once
// Local input on X11. One hook thread owns one connection and every grab: the chord key
// grabs, and the pointer and keyboard grabs that swallow input while capturing (the
// keyboard grab is shared with keyboard forwarding). While capturing, the pointer is held
// at a park point: each motion is reported relative to it and the pointer warped back.
// XI2 raw events stamp physical activity, tell XTest input from physical input and, when
// asked, tell of the pointer's next move. The thread is started by the first operation
// that needs it and again after it has ended (for example when the X server went away,
// which ends capture with one CaptureLost).

#include "platform/input.h"
#include "platform/linux/screen.h"

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillomare::platform::linux {

class EdgeStrips;
class XdndSource;

// The chord a key press makes, from its keycode and X modifier state: Ctrl and Alt down,
// Shift, Super and AltGr up. Digits of the main block and the keypad switch, L locks.
struct ChordKeys {
    std::map<std::uint8_t, input::HotkeyAction> by_keycode;
    unsigned alt_mask = 0, super_mask = 0, level3_mask = 0;
    std::optional<input::HotkeyAction> match(std::uint8_t keycode, unsigned state) const;
};

// Keys of the pressed-key table that the server reports up (a 32-byte XQueryKeymap
// vector), in table order.
std::vector<std::uint8_t> stale_pressed_keys(const std::map<std::uint8_t, std::optional<std::uint32_t>>& pressed,
                                             const std::array<char, 32>& keys_down);

// Captured motion: pointer positions under the grab minus where the pointer was before.
// Each motion is followed by a warp back to the park point; an event's serial (the last of
// our requests the server had served when it made the event) tells whether a warp had
// taken effect. Until the first warp has, the pointer is where capture found it, not at the
// park point: measuring from the park point then would count the whole way from the edge
// to the park point as a move of the user's.
class ParkedMotion {
public:
    struct Step {
        int dx = 0, dy = 0;
        bool warp = false;  // the pointer is away from the park point: warp it back
        friend bool operator==(const Step&, const Step&) = default;
    };

    // Capture begins with the pointer at (x, y) as of request `serial`; events the server made
    // before serving it are older than capture (their motion is in that position already).
    void start(int park_x, int park_y, int x, int y, unsigned long serial);
    // A warp to the park point went out as request `serial`.
    void warped(unsigned long serial);
    Step motion(int x, int y, unsigned long serial);
    int park_x() const { return park_x_; }
    int park_y() const { return park_y_; }

private:
    int park_x_ = 0, park_y_ = 0, last_x_ = 0, last_y_ = 0;
    unsigned long from_serial_ = 0;
    std::deque<unsigned long> warps_;
};

class InputCapture final : public input::InputCapture {
public:
    InputCapture(std::string display, std::shared_ptr<ScreenSource> screens);
    ~InputCapture() override;

    input::Result start_capture(input::CaptureSink sink) override;
    input::Result stop_capture() override;
    input::Result stop_capture_at(std::optional<input::Point> at) override;
    bool uses_edge_barriers() const override { return false; }
    input::Result arm_edges(std::vector<core::Edge> edges, input::CaptureSink sink) override;
    input::Result set_hotkeys(std::optional<input::CaptureSink> sink) override;
    bool supports_keyboard_follow() const override { return true; }
    input::Result set_keyboard_forward(std::optional<input::CaptureSink> sink) override;
    bool reaches_elevated() const override;
    std::string elevated_input_note() const override;
    bool left_button_down() const override;
    std::optional<input::HarvestedDrag> detect_drag_at_crossing() override;
    void cancel_local_drag() override;
    void set_live_edges(std::vector<core::Edge> edges) override;
    bool watch_pointer(input::CaptureSink sink) override;
    input::Result start_native_drag(std::vector<input::NativeDragItem> items,
                                    std::shared_ptr<input::DragFetch> fetch) override;
    input::Result native_drop_of_paths() override;
    void cancel_native_drag() override;
    std::optional<input::NativeDragOutcome> take_native_drag_outcome() override;
    std::uint8_t native_drop_effect() const override;
    bool native_drag_live() const override;
    std::optional<std::chrono::milliseconds> since_last_key() const override;
    std::optional<std::chrono::milliseconds> since_last_physical_mouse() const override;
    std::optional<input::HookStats> hook_stats() const override;

    // Whether a hook thread runs now, and how many were started.
    bool hook_thread_running() const;
    std::uint64_t hook_threads_started() const;
    // CPU time the current hook thread has used.
    std::chrono::nanoseconds hook_thread_cpu_time() const;

    // The edge strips and the drag source this capture delegates to.
    EdgeStrips& strips() { return *strips_; }
    XdndSource& drag_source() { return *source_; }

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
    std::unique_ptr<EdgeStrips> strips_;
    std::unique_ptr<XdndSource> source_;
};

}  // namespace quillomare::platform::linux
