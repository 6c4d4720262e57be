#pragma once
// A simulated virtual display driver in a state folder that separate processes share (the
// host, the install verb, the watchdog): its device nodes with their status and problem
// codes, its displays with their mode lists, current modes and positions, the settings file
// it reads, the reload commands it got, and faults a test scripts (a reload that does
// nothing, a mode list that arrives only after some reloads, refusals of each way to
// attach). Every call takes the folder's lock, reads the state, changes it and writes it
// back, so processes see each other's changes. Selected by QUILLOMARE_VDD_SIM.

#include "platform/video/vdd.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillomare::platform::sim {

inline constexpr std::string_view vdd_sim_variable = "QUILLOMARE_VDD_SIM";

struct VddDevnode {
    std::string hardware_id = std::string(platform::video::vdd::hardware_id);
    bool started = true;
    std::uint32_t problem_code = 0;  // 0: none reported
    bool driver_bound = true;        // the driver is installed on it
    std::string instance_id = "ROOT\\DISPLAY\\0000";
};

struct VddDisplayState {
    std::string name;  // the display-device name, e.g. "\\.\DISPLAY7"
    std::string device_string = std::string(platform::video::vdd::display_device_string);
    bool attached = false;
    std::string monitor;  // empty: no monitor
    std::vector<platform::video::vdd::DisplayModeEntry> modes;
    platform::video::vdd::StagedMode current;  // while attached
};

struct VddState {
    std::vector<VddDevnode> devnodes;
    std::string enumeration_error;  // not empty: the device list cannot be read
    std::vector<VddDisplayState> displays;
    // The driver store: (published name, original name) of each package, in its order.
    std::vector<std::pair<std::string, std::string>> driver_store;
    std::optional<platform::video::vdd::Size> primary = platform::video::vdd::Size{1920, 1080};

    // Reloads that reached the driver, and the bytes of the last one.
    std::uint32_t reloads = 0;
    std::string last_reload_hex;

    // Faults.
    bool reload_does_nothing = false;
    // On the reload that makes `reloads` reach this, every display with fewer than two
    // modes gets `arriving_modes` and `arriving_monitor` (0: never).
    std::uint32_t modes_after_reloads = 0;
    std::vector<platform::video::vdd::DisplayModeEntry> arriving_modes;
    std::string arriving_monitor;
    std::uint32_t refuse_apply = 0;  // so many of the next mode changes are refused
    bool refuse_activate = false;
    bool refuse_extend = false;
    bool refuse_detach = false;
    bool refuse_snapshot = false;
    bool refuse_restore = false;

    // What happened.
    std::uint32_t applies = 0, activations = 0, extends = 0, detaches = 0, restores = 0;
    std::uint32_t devnodes_created = 0, driver_installs = 0;

    // The running driver with its one display, as a fresh installation leaves it.
    static VddState installed();
};

// The state folder's files.
std::filesystem::path vdd_state_file(const std::filesystem::path& dir);
// Where the driver reads its settings, and the install verb's protected folders.
std::filesystem::path vdd_settings_folder(const std::filesystem::path& dir);
std::filesystem::path vdd_program_data(const std::filesystem::path& dir);

std::expected<VddState, std::string> load_vdd_state(const std::filesystem::path& dir);
std::expected<void, std::string> save_vdd_state(const std::filesystem::path& dir, const VddState& state);
// Reads, changes and writes the state under the folder's lock.
std::expected<void, std::string> update_vdd_state(const std::filesystem::path& dir,
                                                  const std::function<void(VddState&)>& change);

class VddDriver final : public platform::video::vdd::Driver {
public:
    explicit VddDriver(std::filesystem::path dir) : dir_(std::move(dir)) {}

    const std::filesystem::path& dir() const { return dir_; }

    std::expected<platform::video::vdd::DriverStatus, std::string> device_status() override;
    std::vector<platform::video::vdd::VirtualDisplay> find_displays() override;
    std::vector<platform::video::vdd::DisplayModeEntry> mode_list(std::string_view display) override;
    std::string monitor_description(std::string_view display) override;
    std::expected<void, std::string> reload_driver(std::string_view display,
                                                const platform::video::vdd::DisplayModeEntry& wanted) override;
    std::optional<std::string> settings_file_path() const override;
    std::expected<std::string, std::string> read_settings_file() override;
    std::optional<platform::video::vdd::Size> primary_size() override;
    std::int32_t rightmost_edge() override;
    std::expected<void, std::string> apply_mode(std::string_view display, const platform::video::vdd::StagedMode& mode) override;
    std::expected<platform::video::vdd::PathActivation, std::string> activate_path(std::string_view display) override;
    std::expected<void, std::string> extend_topology() override;
    std::expected<void, std::string> detach(std::string_view display) override;
    std::expected<platform::video::vdd::ConfigSnapshot, std::string> query_config() override;
    std::expected<void, std::string> restore_config(const platform::video::vdd::ConfigSnapshot& snapshot) override;
    std::optional<platform::video::DisplayMode> read_current(std::string_view name) const override;

    // Creates the driver's device node (the install verb).
    std::expected<void, std::string> create_devnode();
    // Binds the driver to the node: false when it already carried it.
    std::expected<bool, std::string> install_driver();

    // The uninstaller's view: the instance ids of the nodes with the driver's hardware id,
    // the driver store as the system lists it, and their removal.
    std::vector<std::string> devnode_instance_ids();
    bool remove_devnode(std::string_view instance_id);
    std::string driver_store_listing();
    std::expected<void, std::string> remove_driver_package(std::string_view published_name);

private:
    // Runs `body` on the locked state; the state is written back when `body` changed it.
    template <class T>
    std::expected<T, std::string> with_state(const std::function<T(VddState&)>& body) const;

    std::filesystem::path dir_;
};

}  // namespace quillomare::platform::sim
