#pragma once
// The virtual display the host extends its desktop onto, and the driver that provides it:
// its status, its displays and their modes, the settings file it reads, and attaching a
// display beside the primary one (mode chosen from the display's real list, three ways of
// increasing force), detaching it, and the configuration snapshot that undoes a failed
// attach. The rules live here; a `Driver` backend does what the system does: a spare RandR
// output of the X server (linux/video/xrandr_driver), or a simulated driver in a state
// folder that several processes share (sim/vdd).

#include "core/clock.h"
#include "platform/video/display_mode.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillomare::platform::video::vdd {

inline constexpr std::string_view log_target = "quillomare_platform::video::vdd";

enum class DriverState : std::uint8_t { Absent, Running, Problem };

struct DriverStatus {
    DriverState state = DriverState::Absent;
    std::uint32_t problem_code = 0;  // Problem only; 0 when the node reports none
    friend bool operator==(const DriverStatus&, const DriverStatus&) = default;
};

struct VirtualDisplay {
    std::string name;
    bool attached = false;  // part of the desktop
    friend bool operator==(const VirtualDisplay&, const VirtualDisplay&) = default;
};

struct DisplayModeEntry {
    std::uint32_t width = 0, height = 0, hz = 0;
    friend bool operator==(const DisplayModeEntry&, const DisplayModeEntry&) = default;
};

// What attach asks the display to become; x, y relative to the primary display's top-left.
struct StagedMode {
    std::uint32_t width = 0, height = 0, hz = 0;
    std::int32_t x = 0, y = 0;
    friend bool operator==(const StagedMode&, const StagedMode&) = default;
};

struct Size {
    std::uint32_t width = 0, height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// The display configuration as the backend can put it back; `paths` counts its active
// displays (for the log).
struct ConfigSnapshot {
    std::uint32_t paths = 0;
    std::string state;
    friend bool operator==(const ConfigSnapshot&, const ConfigSnapshot&) = default;
};

enum class PathActivation : std::uint8_t { AlreadyActive, Activated };

// One backend. Every call is a synchronous query or change of the system's display state;
// nothing is kept between calls.
class Driver : public DisplayModes {
public:
    // The driver's device: "device enumeration failed ({})" when it cannot be looked for.
    virtual std::expected<DriverStatus, std::string> device_status() = 0;
    // The driver's displays in the system's order; empty when none.
    virtual std::vector<VirtualDisplay> find_displays() = 0;
    // The modes the display lists; empty when no display has that name.
    virtual std::vector<DisplayModeEntry> mode_list(std::string_view display) = 0;
    // The monitor behind the display, or "none".
    virtual std::string monitor_description(std::string_view display) = 0;
    // Asks the driver to bring up the display's monitor; `wanted` is the mode attach is about
    // to ask for (a backend that must create modes adds it to the standard ones).
    virtual std::expected<void, std::string> reload_driver(std::string_view display, const DisplayModeEntry& wanted) = 0;
    // The settings file the driver reads; none when it reads none.
    virtual std::optional<std::string> settings_file_path() const = 0;
    virtual std::expected<std::string, std::string> read_settings_file() = 0;

    // The primary display's size; none when there is no primary.
    virtual std::optional<Size> primary_size() = 0;
    // The largest right edge of the attached displays, relative to the primary's origin.
    virtual std::int32_t rightmost_edge() = 0;
    // Way one: sets the display to the mode at the position.
    virtual std::expected<void, std::string> apply_mode(std::string_view display, const StagedMode& mode) = 0;
    // Way two: activates the display's path without a mode of our choosing.
    virtual std::expected<PathActivation, std::string> activate_path(std::string_view display) = 0;
    // Way three: extends the desktop onto every display the system has.
    virtual std::expected<void, std::string> extend_topology() = 0;
    virtual std::expected<void, std::string> detach(std::string_view display) = 0;
    virtual std::expected<ConfigSnapshot, std::string> query_config() = 0;
    virtual std::expected<void, std::string> restore_config(const ConfigSnapshot& snapshot) = 0;
    // The host's start error when the driver offers no display. A driver that an install
    // can bring says it is not installed; one that no install can help must not.
    virtual std::string missing_display_error() const;
};

// How attach waits: a clock and a sleep (the real ones when left empty).
struct Waits {
    const core::Clock* clock = nullptr;
    std::function<void(std::chrono::milliseconds)> sleep;
    core::MonoTime now() const;
    void pause(std::chrono::milliseconds d) const;
};

// ---- the driver's identity (used by the simulated device list)

inline constexpr std::string_view hardware_id = "Root\\MttVDD";
inline constexpr std::string_view display_device_string = "Virtual Display Driver";
// The settings this program generated in early builds, which the driver never serves.
inline constexpr std::string_view own_settings_marker = "<width>2240</width>";
inline constexpr std::string_view not_installed_error =
    "the virtual display driver is not installed (extend first-use will install it)";

// The whole id equals the driver's, ASCII letters in any case.
bool is_driver_hardware_id(std::string_view id);
// A display device string names the driver (case-sensitive substring).
bool is_driver_display(std::string_view device_string);
// The reload command as the driver's control pipe takes it: "RELOAD_DRIVER" in UTF-16LE,
// 26 bytes, no terminator.
std::string reload_command_bytes();

// ---- the settings-file check

// The frame rate the settings are looked up at: mHz / 1000, at least 30.
std::uint32_t settings_hz(std::uint32_t fps_mhz);
// The settings text offers width × height at hz.
bool settings_offer_mode(std::string_view text, std::uint32_t width, std::uint32_t height, std::uint32_t hz);
// Logs what the settings file says about the mode; changes nothing. Nothing to say for a
// driver without one.
void check_settings_file(Driver& driver, std::uint32_t width, std::uint32_t height, std::uint32_t fps_mhz);

// ---- attach and detach

// The frequency attach asks for: mHz / 1000, at least 30.
std::uint32_t target_hz(std::uint32_t fps_mhz);
// Of 30, 60, 90, 120, 144, 165 and 244 the one nearest to hz; the lower on a tie.
std::uint32_t nearest_standard_hz(std::uint32_t hz);

struct ModeChoice {
    DisplayModeEntry mode;
    bool size_differs = false;  // the list had no mode of the requested size
};
// Exact size first, else every mode, by pixel-count difference then frequency difference;
// the first of equals wins. An empty list gives the requested size at the nearest standard
// frequency.
ModeChoice choose_mode(const std::vector<DisplayModeEntry>& listed, std::uint32_t width, std::uint32_t height,
                       std::uint32_t hz);

struct Position {
    std::int32_t x = 0, y = 0;
    friend bool operator==(const Position&, const Position&) = default;
};
// Where the display goes for an edge (0 left, 1 right, 2 top, 3 bottom, 4 none), relative to
// the primary's origin: beside the primary, or at the rightmost edge for edge 4 and when no
// primary is known.
Position placement(std::uint8_t edge, std::optional<Size> primary, std::int32_t rightmost, std::uint32_t width,
                   std::uint32_t height);

// The sentence the pipeline thread answers with its settings repair.
inline constexpr std::string_view monitor_did_not_start = "virtual monitor did not start";
std::string attach_error(Driver& driver, std::string_view error, std::string_view display);

// Attaches the display at the stream's size and rate beside the primary on `edge`.
std::expected<void, std::string> attach(Driver& driver, std::string_view display, std::uint32_t width,
                                        std::uint32_t height, std::uint32_t fps_mhz, std::uint8_t edge,
                                        const Waits& waits = {});
// Detaches the display; a refusal is logged ("VDD detach failed (display may linger)").
void detach_display(Driver& driver, std::string_view display);
// Detaches every attached display of the driver; how many were detached.
std::size_t detach_attached(Driver& driver);

std::optional<ConfigSnapshot> snapshot(Driver& driver);
void restore(Driver& driver, const std::optional<ConfigSnapshot>& snapshot);

// The text of a device problem code for the host's start error.
std::string_view problem_description(std::uint32_t code);

}  // namespace quillomare::platform::video::vdd
