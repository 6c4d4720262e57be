/*
 * Chooses a mode and a position for the virtual display, attaches it to the desktop through a
 * Driver backend, and takes it off again. The rules for rate, mode and placement are plain
 * functions of their arguments, while the attach and detach functions make the driver calls and
 * log the outcome. attach() first gives the monitor time to list its modes, then stages one mode
 * and tries stronger ways until the driver accepts it. No state is kept here between calls; a
 * caller that wants to undo a failed attach takes a snapshot() first and passes it to restore().
 */
#include "platform/video/vdd.h"

#include "core/ascii.h"

#include "core/log.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <thread>

namespace quillomare::platform::video::vdd {

namespace {

auto vdd_log() { return core::log::get(log_target); }

// Subtracts the smaller from the larger, because an unsigned difference below zero would wrap to a
// huge value: 30 against 60 gives 30 in either order.
std::int64_t abs_diff(std::uint64_t a, std::uint64_t b) {
    return a > b ? static_cast<std::int64_t>(a - b) : static_cast<std::int64_t>(b - a);
}

constexpr std::array<std::uint32_t, 7> standard_hz = {30, 60, 90, 120, 144, 165, 244};

constexpr std::chrono::seconds reload_wait{5};
// With pauses of exactly this length, the five-second wait reads the mode list at most 20 times.
constexpr std::chrono::milliseconds reload_poll{250};
constexpr std::chrono::milliseconds settle{500};

}  // namespace

std::string Driver::missing_display_error() const { return std::string(not_installed_error); }

core::MonoTime Waits::now() const { return (clock != nullptr ? *clock : core::system_clock()).now(); }

// An injected sleep replaces the real one. It should be paired with an injected clock that it
// advances, since the wait loop in attach() ends only by the clock or by modes arriving.
void Waits::pause(std::chrono::milliseconds d) const {
    if (sleep) sleep(d);
    else std::this_thread::sleep_for(d);
}

bool is_driver_hardware_id(std::string_view id) {
    return core::ascii_iequals(id, hardware_id);
}

bool is_driver_display(std::string_view device_string) {
    return device_string.find(display_device_string) != std::string_view::npos;
}

// Each character is followed by its zero high byte, which is valid UTF-16LE because the command is
// pure ASCII. Callers must send size() bytes: read as a C string, the result would end after "R".
std::string reload_command_bytes() {
    std::string bytes;
    for (char c : std::string_view("RELOAD_DRIVER")) {
        bytes.push_back(c);
        bytes.push_back('\0');
    }
    return bytes;
}

// Integer division drops the fraction before the floor applies: 59940 gives 59, and 23976 gives
// 23, which is raised to 30.
std::uint32_t settings_hz(std::uint32_t fps_mhz) { return std::max<std::uint32_t>(fps_mhz / 1000, 30); }

// A plain text search, not XML parsing: each element must appear exactly as formatted, without
// inner spaces, and is looked for on its own anywhere in the text. The rate may stand in either of
// two elements.
bool settings_offer_mode(std::string_view text, std::uint32_t width, std::uint32_t height, std::uint32_t hz) {
    auto has = [&](const std::string& element) { return text.find(element) != std::string_view::npos; };
    return has(fmt::format("<width>{}</width>", width)) && has(fmt::format("<height>{}</height>", height)) &&
           (has(fmt::format("<g_refresh_rate>{}</g_refresh_rate>", hz)) ||
            has(fmt::format("<refresh_rate>{}</refresh_rate>", hz)));
}

void check_settings_file(Driver& driver, std::uint32_t width, std::uint32_t height, std::uint32_t fps_mhz) {
    const auto path = driver.settings_file_path();
    if (!path) return;
    const std::uint32_t hz = settings_hz(fps_mhz);
    auto text = driver.read_settings_file();
    // An unreadable file is no obstacle, since attach() chooses from the mode list the driver
    // reports and not from this text.
    if (!text) {
        vdd_log()->warn("vdd_settings.xml unreadable — trusting the driver's list error={}", text.error());
        return;
    }
    if (text->find(own_settings_marker) != std::string::npos)
        vdd_log()->warn(
            "these are Quillomare's OWN generated driver settings (b120–b128) — the driver does not serve them and its "
            "virtual monitor never arrives. The elevated repair replaces them with the driver's own file (ADR-161) "
            "path={}",
            *path);
    if (!settings_offer_mode(*text, width, height, hz))
        vdd_log()->warn("the driver's mode list does not offer this mode — the nearest supported mode will apply "
                        "w={} h={} hz={}",
                        width, height, hz);
}

// The same rule as settings_hz(), so the settings check looks up the rate that attach() will
// request; change both together.
std::uint32_t target_hz(std::uint32_t fps_mhz) { return std::max<std::uint32_t>(fps_mhz / 1000, 30); }

// For 75, both 60 and 90 are 15 away and 60 stays, because the table ascends and only a strictly
// nearer entry replaces the best.
std::uint32_t nearest_standard_hz(std::uint32_t hz) {
    std::uint32_t best = standard_hz.front();
    for (std::uint32_t f : standard_hz)
        if (abs_diff(f, hz) < abs_diff(best, hz)) best = f;  // strictly nearer: the lower wins a tie
    return best;
}

// With 1920x1080 at 60 and 144 listed, a request for that size at 90 takes 60 (30 away against
// 54). If 1600x900 is wanted and only 1920x1080 and 1280x720 are listed, 1280x720 wins: its pixel
// count is 518,400 off against 633,600, and size_differs is set.
ModeChoice choose_mode(const std::vector<DisplayModeEntry>& listed, std::uint32_t width, std::uint32_t height,
                       std::uint32_t hz) {
    // Nothing is listed to compare with, so the request itself is staged and size_differs stays
    // false.
    if (listed.empty()) return {{width, height, nearest_standard_hz(hz)}, false};
    std::vector<DisplayModeEntry> candidates;
    std::copy_if(listed.begin(), listed.end(), std::back_inserter(candidates),
                 [&](const DisplayModeEntry& m) { return m.width == width && m.height == height; });
    if (candidates.empty()) candidates = listed;
    // One factor is widened first so that the product is computed in 64 bits.
    const std::uint64_t want_pixels = std::uint64_t{width} * height;
    // Pairs compare left to right, so the frequency matters only between modes with an equal pixel
    // difference.
    auto key = [&](const DisplayModeEntry& m) {
        return std::pair{abs_diff(std::uint64_t{m.width} * m.height, want_pixels), abs_diff(m.hz, hz)};
    };
    const DisplayModeEntry* best = &candidates.front();
    for (const auto& m : candidates)
        if (key(m) < key(*best)) best = &m;
    return {*best, best->width != width || best->height != height};
}

// The new display touches the primary on the chosen edge: on top, a 1080-high display gets y =
// -1080, so its bottom meets the primary's top. The size is cast to signed before negation, as
// negating the unsigned value would wrap. An edge outside 1 to 4 counts as left.
Position placement(std::uint8_t edge, std::optional<Size> primary, std::int32_t rightmost, std::uint32_t width,
                   std::uint32_t height) {
    if (edge != 4) {
        if (primary) {
            switch (edge) {
            case 1: return {static_cast<std::int32_t>(primary->width), 0};
            case 2: return {0, -static_cast<std::int32_t>(height)};
            case 3: return {0, static_cast<std::int32_t>(primary->height)};
            default: return {-static_cast<std::int32_t>(width), 0};
            }
        }
        vdd_log()->info("no primary monitor found — edge placement skipped");
    }
    return {rightmost, 0};
}

// When the driver reports no monitor, the passed error is replaced by advice that contains
// monitor_did_not_start, the phrase the pipeline thread looks for; keep it in the text. Otherwise
// the error is kept and the monitor's description added.
std::string attach_error(Driver& driver, std::string_view error, std::string_view display) {
    const std::string monitor = driver.monitor_description(display);
    if (monitor == "none")
        return fmt::format(
            "the virtual display driver is installed but its {} — Quillomare will ask for permission once to repair "
            "the driver's settings. If it keeps failing, remove \"{}\" under Display adapters in Device Manager and "
            "click Extend again",
            monitor_did_not_start, display_device_string);
    return fmt::format("{} — monitor on {}: {}", error, display, monitor);
}

// Returns an error only after the last permitted way has failed, and does not roll back what
// earlier ways changed; that is left to the caller.
std::expected<void, std::string> attach(Driver& driver, std::string_view display, std::uint32_t width,
                                        std::uint32_t height, std::uint32_t fps_mhz, std::uint8_t edge,
                                        const Waits& waits) {
    const std::optional<Size> primary = edge != 4 ? driver.primary_size() : std::nullopt;
    // The rightmost edge is queried only when placement() will use it; in the other case the 0 is
    // ignored.
    const std::int32_t rightmost = edge == 4 || !primary ? driver.rightmost_edge() : 0;
    const Position at = placement(edge, primary, rightmost, width, height);
    const std::uint32_t hz = target_hz(fps_mhz);

    auto modes = driver.mode_list(display);
    // Fewer than two modes is taken to mean that the monitor has not arrived yet.
    if (modes.size() < 2) {
        vdd_log()->info("the VDD monitor has not arrived with its mode list — reloading the driver advertised={} "
                        "monitor={}",
                        modes.size(), driver.monitor_description(display));
        // A failed reload is not fatal: the wait still runs, and choose_mode() copes with a short
        // or empty list.
        if (auto reloaded = driver.reload_driver(display, {width, height, hz}); !reloaded)
            vdd_log()->warn("VDD reload failed — staging what is there error={}", reloaded.error());
        const auto deadline = waits.now() + reload_wait;
        while (waits.now() < deadline) {
            waits.pause(reload_poll);
            modes = driver.mode_list(display);
            if (modes.size() >= 2) break;
        }
        vdd_log()->info("VDD mode list after the reload wait advertised={}", modes.size());
    }

    const ModeChoice choice = choose_mode(modes, width, height, hz);
    if (choice.size_differs)
        vdd_log()->warn("the monitor does not advertise the negotiated resolution — staging its nearest (capture "
                        "follows the real size) want_w={} want_h={} got_w={} got_h={}",
                        width, height, choice.mode.width, choice.mode.height);
    vdd_log()->info("VDD attach mode chosen from the monitor's real list advertised={} w={} h={} hz={}", modes.size(),
                    choice.mode.width, choice.mode.height, choice.mode.hz);
    const StagedMode staged{choice.mode.width, choice.mode.height, choice.mode.hz, at.x, at.y};

    // The position and mode are fixed by now, so both attempts ask for exactly the same thing.
    if (auto first = driver.apply_mode(display, staged); !first) {
        vdd_log()->info("CDS attach refused — activating the VDD path via CCD error={}", first.error());
        auto activated = driver.activate_path(display);
        if (activated && *activated == PathActivation::AlreadyActive)
            vdd_log()->info("the VDD path is already active — nothing to activate");
        else if (activated)
            vdd_log()->info("activating the VDD path via CCD display={}", display);
        // The whole topology is extended only if activating this one path failed, because that
        // step affects every display. A path that was already active still goes on to the second
        // attempt.
        if (!activated) {
            vdd_log()->warn("CCD activation failed — falling back to the blanket topology extend error={}",
                            activated.error());
            if (auto extended = driver.extend_topology(); !extended)
                return std::unexpected(attach_error(driver, extended.error(), display));
        }
        // Gives the changed topology time to settle before the mode is applied again.
        waits.pause(settle);
        if (auto second = driver.apply_mode(display, staged); !second)
            return std::unexpected(attach_error(driver, second.error(), display));
    }
    vdd_log()->info("VDD display attached display={} w={} h={} hz={} x={} y={} edge={}", display, staged.width,
                    staged.height, staged.hz, staged.x, staged.y, edge);
    return {};
}

// A refusal is only logged, so cleanup paths can call this and carry on.
void detach_display(Driver& driver, std::string_view display) {
    if (auto done = driver.detach(display); !done)
        vdd_log()->warn("VDD detach failed (display may linger) error={}", done.error());
    else
        vdd_log()->info("VDD display detached display={}", display);
}

std::size_t detach_attached(Driver& driver) {
    std::size_t count = 0;
    for (const auto& d : driver.find_displays()) {
        if (!d.attached) continue;
        detach_display(driver, d.name);
        ++count;
    }
    return count;
}

// An empty result does not stop the caller from attaching; it only makes the later restore() a
// no-op.
std::optional<ConfigSnapshot> snapshot(Driver& driver) {
    auto taken = driver.query_config();
    if (!taken) {
        vdd_log()->warn("display config snapshot failed — no undo for a failed attach error={}", taken.error());
        return std::nullopt;
    }
    return std::move(*taken);
}

void restore(Driver& driver, const std::optional<ConfigSnapshot>& snapshot) {
    if (!snapshot) return;
    if (auto done = driver.restore_config(*snapshot); !done)
        vdd_log()->warn("display config restore failed error={}", done.error());
    else
        vdd_log()->info("display config restored after a failed attach paths={}", snapshot->paths);
}

// Gives just the reason, which the caller places inside a longer sentence. Codes not listed,
// including 0 when the node reports none, get the general text.
std::string_view problem_description(std::uint32_t code) {
    switch (code) {
    case 10: return "the device failed to start";
    case 18:
    case 19: return "the driver's registry configuration is damaged — reinstall Windows' display class";
    case 31: return "Windows could not load the driver";
    case 39: return "the driver is missing or Windows blocked it from loading";
    case 44:
    case 47: return "the driver was stopped by an application or by removal";
    case 52:
        return "Windows cannot verify the driver's digital signature — Secure Boot or a driver-signing policy is "
               "refusing it";
    default: return "Windows will not start the driver";
    }
}

}  // namespace quillomare::platform::video::vdd
