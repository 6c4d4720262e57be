#pragma once
// The receiving end of Extend on the UI thread: the one display window, first a set-up pill,
// then from the first picture the other computer's display, full screen (or 960 x 540 with
// QUILLOMARE_RECEIVER_WINDOWED set), with the corner readout and the remote cursor. The
// pictures are pulled from the frame slot, newest only, when it wakes the UI.

#include "app/core/base/command.h"
#include "app/core/base/ui_message.h"
#include "app/extend/frame_slot.h"
#include "core/uuid.h"

#include <QObject>
#include <QQuickWindow>
#include <QString>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillomare::exe::ui {
class DisplayWindowModel;
class FrameView;
}
namespace quillomare::exe::ui_cell {
class UiCells;
}

namespace quillomare::exe::receiver {

namespace ui_msg = app::core::lifecycle::ui;

inline constexpr int pill_width = 440, pill_height = 190;
inline constexpr int windowed_width = 960, windowed_height = 540;
inline constexpr std::chrono::milliseconds status_refresh{1000};
inline constexpr std::chrono::seconds slow_after{8};
// The demo: a solid colour that turns through the hues at the product's rate.
inline constexpr std::chrono::nanoseconds demo_period{16'667'000};
inline constexpr std::uint64_t demo_report_every = 60;
inline constexpr std::chrono::milliseconds demo_start_delay{500};
inline constexpr int demo_width = 1920, demo_height = 1080;
// The names the demo reports for the two ways a picture reaches the screen.
inline constexpr const char* gpu_path_name = "gpu";
inline constexpr const char* shared_path_name = "shared";

// QUILLOMARE_RECEIVER_DEMO is set.
bool demo_requested();

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};
// The demo's colour for the tick that has `ticks` ticks before it.
Rgb demo_colour(std::uint64_t ticks);

// The corner readout: empty when `show` is off; the statistics when there are some.
std::string readout_text(const std::string& name, const ui_msg::ReceiverStats* stats, bool show);
// The readout as the window shows it: the waiting line while the picture has stopped.
std::string compose_readout(const std::string& name, const ui_msg::ReceiverStats* stats, bool stalled,
                            bool show);

// The window of the receiving end and its state; one per UI, owned by the cells.
class Receiver {
public:
    // Builds a window bound to the model, not yet shown; the caller owns it.
    using WindowFactory = std::function<std::expected<QQuickWindow*, QString>(ui::DisplayWindowModel*)>;

    explicit Receiver(ui_cell::UiCells& cells);
    ~Receiver();
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    void set_window_factory(WindowFactory factory) { factory_ = std::move(factory); }
    // The slot pictures come from (the process's unless a test gives its own).
    void set_slot(std::shared_ptr<app::extend::frame_slot::FrameSlot> slot);
    const std::shared_ptr<app::extend::frame_slot::FrameSlot>& slot() const { return slot_; }

    // The core's receiver messages.
    void on_open(const ui_msg::ReceiverOpen& m, app::core::command::Sender commands);
    void on_setup_status(const ui_msg::ReceiverSetupStatus& m);
    void on_waiting(bool stalled);
    void on_cursor(float x, float y);
    void on_cursor_image(const ui_msg::ReceiverCursorImage& m);
    void on_stats(const ui_msg::ReceiverStats& m);
    void on_stats_hidden(bool hidden);

    // The newest picture of the slot onto the window (or released when there is none).
    void pump_frame();
    // A solid colour as the next picture (the demo and the synthetic stream); returns the
    // name of the path it took.
    std::string present_color_frame(std::uint8_t r, std::uint8_t g, std::uint8_t b);
    // The demo window with its own timer, replacing an earlier demo timer.
    void open_demo();
    void demo_tick();
    // The readout without the numbers, until the next statistics.
    void refresh_readout();
    // Esc or the Cancel button: the window goes at once and the core is asked to stop.
    void stop_display();
    void close_window();

    // The window while one is open (tests).
    QQuickWindow* window() const;
    ui::DisplayWindowModel* model() const;
    // The GPU renderer's picture item, while the window has one.
    ui::FrameView* frame_view() const;
    // The window is drawn by the GPU renderer: pictures go through its textures.
    bool gpu() const;
    std::uint64_t frame_count() const;

private:
    struct State;
    void open_window(bool demo);
    void schedule_demo_tick();
    void on_first_frame();
    void setup_status_tick();
    void schedule_status_tick();
    void set_readout(const ui_msg::ReceiverStats* stats);

    ui_cell::UiCells& cells_;
    WindowFactory factory_;
    std::shared_ptr<app::extend::frame_slot::FrameSlot> slot_;
    std::unique_ptr<State> state_;
    bool peer_hides_stats_ = false;
    bool stalled_ = false;
};

}  // namespace quillomare::exe::receiver
