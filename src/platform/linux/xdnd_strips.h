#pragma once
// Drop-target edge strips on X11: thin InputOnly XdndAware windows along the screen edges
// that lead to peers. They exist (unmapped, so clicks and drags pass to the windows below)
// while the live-edge mask is set, and are mapped only while the left button drags
// something that has not been read yet. A drag that reaches one has its text/uri-list read
// through XdndSelection (the "harvest"); the strips never accept the drop. One thread
// (qm-dragtarget) owns them and also watches RandR for display changes.

#include "core/edge.h"
#include "platform/input.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillomare::platform::linux {

inline constexpr std::uint8_t edge_bit(core::Edge e) {
    switch (e) {
        case core::Edge::Top: return 0x01;
        case core::Edge::Bottom: return 0x02;
        case core::Edge::Left: return 0x04;
        case core::Edge::Right: return 0x08;
    }
    return 0;
}
std::uint8_t edge_mask(const std::vector<core::Edge>& edges);

struct StripRect {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const StripRect&, const StripRect&) = default;
};

// The strip thickness: the smallest screen side clamped to 1..24 (24 without screens).
std::int32_t strip_thickness(const std::vector<input::ScreenRect>& screens);
// One rectangle per open stretch of a screen side in `mask`, inside the screens.
std::vector<StripRect> strip_rects(const std::vector<input::ScreenRect>& screens, std::uint8_t mask);
// A double as a 32-bit integer, saturating, NaN as 0.
std::int32_t saturate_i32(double v);

// The movement past which a held button counts as dragging (GTK's 8 px, plus 6).
inline constexpr int drag_threshold = 14;

// Whether the strips should be mapped: the button is down, has moved at least the drag
// threshold since it went down, and nothing has been harvested since.
class HotState {
public:
    bool on_tick(bool button_down, input::Point cursor, bool harvested);

private:
    bool was_down_ = false;
    input::Point pressed_at_{};
};

struct Harvest {
    std::chrono::steady_clock::time_point at{};
    std::vector<std::string> paths;
};

class EdgeStrips {
public:
    using ScreenRects = std::function<std::optional<std::vector<input::ScreenRect>>()>;
    using DisplayChanged = std::function<void()>;

    // Opens its own connection to `display` and starts the thread; without a display the
    // strips are disabled (logged), and the rest of the program runs unchanged.
    EdgeStrips(std::string display, ScreenRects screens, DisplayChanged changed = {});
    ~EdgeStrips();

    void set_live_edges(const std::vector<core::Edge>& edges);
    std::uint8_t live_mask() const { return mask_.load(); }
    // Takes the harvest out of its slot.
    std::optional<Harvest> take_harvest();
    // Writes the slot as a strip does (the crossing check's freshness is tested this way).
    void publish(Harvest h);
    std::uint64_t display_generation() const { return generation_.load(); }
    bool running() const { return running_.load(); }

    struct Impl;

private:
    std::atomic<std::uint8_t> mask_{0};
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> harvested_{false};
    std::mutex harvest_mutex_;
    std::optional<Harvest> harvest_;
    std::thread thread_;
    int wake_fd_[2] = {-1, -1};
};

}  // namespace quillomare::platform::linux
