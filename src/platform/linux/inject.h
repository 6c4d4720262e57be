#pragma once
// Synthetic input on X11. The core-side object plans each operation into records (absolute
// positions in root pixels, so the controlled side's own acceleration never applies) and
// hands them as one batch to the injection thread, which owns its own connection and
// replays them with XTest. The X server repeats held keys itself, so this injector guards
// stuck keys (the core arms no key repeat of its own).

#include "platform/input.h"
#include "platform/linux/screen.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace quillomare::platform::linux {

struct InjectRecord {
    enum class Kind : std::uint8_t { MotionAbs, MotionRel, Button, Key };
    Kind kind = Kind::MotionAbs;
    int a = 0, b = 0;  // x, y / dx, dy / button / keycode
    bool press = false;
    friend bool operator==(const InjectRecord&, const InjectRecord&) = default;
};

// The X button of a mouse button (Other(n) is n + 7); none when out of range.
std::optional<int> x_button_of(core::MouseButton button);

// Wheel notches: each axis keeps its fraction of a notch (15 units) between calls, drops it
// when the direction turns, and one call sends at most 30 clicks, vertical first.
class ScrollPlanner {
public:
    static constexpr int kMaxNotches = 30;
    std::vector<InjectRecord> plan(double dx, double dy);

private:
    double rest_x_ = 0, rest_y_ = 0;
};

class Injector final : public input::Injector {
public:
    // Opens the injection connection and starts the injection thread. `screens` is the
    // query side used to plan moves; `clock` times the 300 ms life of the last position.
    static std::expected<std::shared_ptr<Injector>, input::PlatformError> create(
        const std::string& display, std::shared_ptr<ScreenSource> screens, MonoClock clock = {});
    ~Injector() override;

    input::Result move_by(double dx, double dy) override;
    input::Result move_to(double x, double y) override;
    input::Result button(core::MouseButton button, bool pressed) override;
    input::Result scroll(double dx, double dy) override;
    input::Result key(std::uint32_t usage, std::uint8_t mods, bool pressed) override;
    input::Result text(const std::string& text) override;
    bool guards_stuck_keys() const override { return true; }
    input::Result release_held() override;
    input::Result release_held_keep_drag() override;
    std::uint64_t pointer_moves_done() const override;
    std::optional<input::Point> known_position() const override;

    // Waits until every batch sent so far has reached the X server; false on timeout or
    // without an injection thread.
    bool wait_delivered(std::chrono::milliseconds timeout);

    struct Impl;

private:
    explicit Injector(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace quillomare::platform::linux
