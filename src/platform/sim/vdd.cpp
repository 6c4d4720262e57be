#include "platform/sim/vdd.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

namespace quillomare::platform::sim {

namespace {

namespace stdfs = std::filesystem;
using platform::video::vdd::DisplayModeEntry;
using platform::video::vdd::StagedMode;

std::vector<std::string> vdd_split(std::string_view line, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto at = line.find(sep, start);
        parts.emplace_back(line.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

// Tabs and line ends would break the record; the sim's texts never hold them.
std::string vdd_field(std::string_view text) {
    std::string out(text);
    std::replace_if(out.begin(), out.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    return out;
}

template <class T>
T vdd_number(std::string_view text) {
    T value{};
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

std::string vdd_modes_text(const std::vector<DisplayModeEntry>& modes) {
    std::string out;
    for (const auto& m : modes) {
        if (!out.empty()) out += ',';
        out += fmt::format("{}x{}@{}", m.width, m.height, m.hz);
    }
    return out;
}

std::vector<DisplayModeEntry> vdd_parse_modes(std::string_view text) {
    std::vector<DisplayModeEntry> modes;
    if (text.empty()) return modes;
    for (const auto& item : vdd_split(text, ',')) {
        const auto x = item.find('x');
        const auto at = item.find('@');
        if (x == std::string::npos || at == std::string::npos || at < x) continue;
        modes.push_back({vdd_number<std::uint32_t>(std::string_view(item).substr(0, x)),
                         vdd_number<std::uint32_t>(std::string_view(item).substr(x + 1, at - x - 1)),
                         vdd_number<std::uint32_t>(std::string_view(item).substr(at + 1))});
    }
    return modes;
}

std::string vdd_staged_text(const StagedMode& m) { return fmt::format("{} {} {} {} {}", m.width, m.height, m.hz, m.x, m.y); }

StagedMode vdd_parse_staged(std::string_view text) {
    const auto parts = vdd_split(text, ' ');
    StagedMode m;
    if (parts.size() != 5) return m;
    m.width = vdd_number<std::uint32_t>(parts[0]);
    m.height = vdd_number<std::uint32_t>(parts[1]);
    m.hz = vdd_number<std::uint32_t>(parts[2]);
    m.x = vdd_number<std::int32_t>(parts[3]);
    m.y = vdd_number<std::int32_t>(parts[4]);
    return m;
}

std::string vdd_serialize(const VddState& s) {
    std::string out;
    auto line = [&](std::string_view key, const auto&... values) {
        out += key;
        ((out += '\t', out += fmt::format("{}", values)), ...);
        out += '\n';
    };
    if (!s.enumeration_error.empty()) line("enumeration_error", vdd_field(s.enumeration_error));
    if (s.primary) line("primary", s.primary->width, s.primary->height);
    for (const auto& d : s.devnodes)
        line("devnode", vdd_field(d.hardware_id), int{d.started}, d.problem_code, int{d.driver_bound},
             vdd_field(d.instance_id));
    for (const auto& [published, original] : s.driver_store) line("package", vdd_field(published), vdd_field(original));
    for (const auto& d : s.displays)
        line("display", vdd_field(d.name), vdd_field(d.device_string), int{d.attached}, vdd_field(d.monitor), vdd_modes_text(d.modes),
             vdd_staged_text(d.current));
    line("reloads", s.reloads, s.last_reload_hex);
    line("reload_does_nothing", int{s.reload_does_nothing});
    line("modes_after_reloads", s.modes_after_reloads);
    line("arriving_modes", vdd_modes_text(s.arriving_modes));
    line("arriving_monitor", vdd_field(s.arriving_monitor));
    line("refuse_apply", s.refuse_apply);
    line("refuse", int{s.refuse_activate}, int{s.refuse_extend}, int{s.refuse_detach}, int{s.refuse_snapshot},
         int{s.refuse_restore});
    line("counts", s.applies, s.activations, s.extends, s.detaches, s.restores, s.devnodes_created, s.driver_installs);
    return out;
}

VddState vdd_parse(std::string_view text) {
    VddState s;
    s.primary.reset();
    for (const auto& raw : vdd_split(text, '\n')) {
        if (raw.empty()) continue;
        const auto f = vdd_split(raw, '\t');
        const std::string& key = f[0];
        auto at = [&](std::size_t i) -> std::string_view { return i < f.size() ? std::string_view(f[i]) : ""; };
        if (key == "enumeration_error") s.enumeration_error = at(1);
        else if (key == "primary") s.primary = platform::video::vdd::Size{vdd_number<std::uint32_t>(at(1)), vdd_number<std::uint32_t>(at(2))};
        else if (key == "devnode")
            s.devnodes.push_back({std::string(at(1)), at(2) == "1", vdd_number<std::uint32_t>(at(3)), at(4) == "1",
                                  std::string(at(5))});
        else if (key == "package") s.driver_store.emplace_back(at(1), at(2));
        else if (key == "display")
            s.displays.push_back({std::string(at(1)), std::string(at(2)), at(3) == "1", std::string(at(4)),
                                  vdd_parse_modes(at(5)), vdd_parse_staged(at(6))});
        else if (key == "reloads") {
            s.reloads = vdd_number<std::uint32_t>(at(1));
            s.last_reload_hex = at(2);
        } else if (key == "reload_does_nothing") s.reload_does_nothing = at(1) == "1";
        else if (key == "modes_after_reloads") s.modes_after_reloads = vdd_number<std::uint32_t>(at(1));
        else if (key == "arriving_modes") s.arriving_modes = vdd_parse_modes(at(1));
        else if (key == "arriving_monitor") s.arriving_monitor = at(1);
        else if (key == "refuse_apply") s.refuse_apply = vdd_number<std::uint32_t>(at(1));
        else if (key == "refuse") {
            s.refuse_activate = at(1) == "1";
            s.refuse_extend = at(2) == "1";
            s.refuse_detach = at(3) == "1";
            s.refuse_snapshot = at(4) == "1";
            s.refuse_restore = at(5) == "1";
        } else if (key == "counts") {
            s.applies = vdd_number<std::uint32_t>(at(1));
            s.activations = vdd_number<std::uint32_t>(at(2));
            s.extends = vdd_number<std::uint32_t>(at(3));
            s.detaches = vdd_number<std::uint32_t>(at(4));
            s.restores = vdd_number<std::uint32_t>(at(5));
            s.devnodes_created = vdd_number<std::uint32_t>(at(6));
            s.driver_installs = vdd_number<std::uint32_t>(at(7));
        }
    }
    return s;
}

std::string vdd_hex(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
    return out;
}

// The folder's lock for one read-change-write.
class VddStateLock {
public:
    explicit VddStateLock(const stdfs::path& dir)
        : fd_(::open((dir / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~VddStateLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    VddStateLock(const VddStateLock&) = delete;
    VddStateLock& operator=(const VddStateLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_;
};

VddDisplayState* vdd_display_named(VddState& s, std::string_view name) {
    for (auto& d : s.displays)
        if (d.name == name && platform::video::vdd::is_driver_display(d.device_string)) return &d;
    return nullptr;
}

std::int32_t vdd_rightmost(const VddState& s) {
    std::int32_t edge = s.primary ? static_cast<std::int32_t>(s.primary->width) : 0;
    for (const auto& d : s.displays)
        if (d.attached) edge = std::max(edge, d.current.x + static_cast<std::int32_t>(d.current.width));
    return edge;
}

const VddDevnode* vdd_driver_node(const VddState& s) {
    for (const auto& n : s.devnodes)
        if (platform::video::vdd::is_driver_hardware_id(n.hardware_id)) return &n;
    return nullptr;
}

bool vdd_driver_running(const VddState& s) {
    const auto* node = vdd_driver_node(s);
    return node != nullptr && node->driver_bound && node->started && node->problem_code == 0;
}

}  // namespace

VddState VddState::installed() {
    VddState s;
    s.devnodes.push_back({});
    s.displays.push_back({"\\\\.\\DISPLAY2", std::string(platform::video::vdd::display_device_string), false,
                          "Generic Monitor (MTT1337)",
                          {{1920, 1080, 60}, {2560, 1440, 60}, {1280, 720, 60}, {1920, 1080, 30}, {1280, 720, 30}},
                          {}});
    s.driver_store.emplace_back("oem42.inf", "mttvdd.inf");
    return s;
}

stdfs::path vdd_state_file(const stdfs::path& dir) { return dir / "state"; }
stdfs::path vdd_settings_folder(const stdfs::path& dir) { return dir / "VirtualDisplayDriver"; }
stdfs::path vdd_program_data(const stdfs::path& dir) { return dir / "ProgramData" / "Quillomare"; }

std::expected<VddState, std::string> load_vdd_state(const stdfs::path& dir) {
    std::ifstream in(vdd_state_file(dir), std::ios::binary);
    if (!in) {
        std::error_code ec;
        if (!stdfs::exists(vdd_state_file(dir), ec) && stdfs::is_directory(dir, ec)) {
            VddState none;
            none.primary = platform::video::vdd::Size{1920, 1080};
            return none;  // a fresh folder: no driver yet
        }
        return std::unexpected(fmt::format("cannot read the simulated driver's state in {}", dir.string()));
    }
    std::stringstream text;
    text << in.rdbuf();
    return vdd_parse(text.str());
}

std::expected<void, std::string> save_vdd_state(const stdfs::path& dir, const VddState& state) {
    const stdfs::path tmp = dir / "state.tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << vdd_serialize(state);
        if (!out.flush()) return std::unexpected(fmt::format("cannot write {}", tmp.string()));
    }
    std::error_code ec;
    stdfs::rename(tmp, vdd_state_file(dir), ec);
    if (ec) return std::unexpected(fmt::format("cannot write the simulated driver's state: {}", ec.message()));
    return {};
}

std::expected<void, std::string> update_vdd_state(const stdfs::path& dir, const std::function<void(VddState&)>& change) {
    VddStateLock lock(dir);
    if (!lock.held()) return std::unexpected(fmt::format("cannot lock the simulated driver's state in {}", dir.string()));
    auto state = load_vdd_state(dir);
    if (!state) return std::unexpected(state.error());
    change(*state);
    return save_vdd_state(dir, *state);
}

template <class T>
std::expected<T, std::string> VddDriver::with_state(const std::function<T(VddState&)>& body) const {
    VddStateLock lock(dir_);
    if (!lock.held()) return std::unexpected(fmt::format("cannot lock the simulated driver's state in {}", dir_.string()));
    auto state = load_vdd_state(dir_);
    if (!state) return std::unexpected(state.error());
    const std::string before = vdd_serialize(*state);
    T result = body(*state);
    if (vdd_serialize(*state) != before)
        if (auto saved = save_vdd_state(dir_, *state); !saved) return std::unexpected(saved.error());
    return result;
}

std::expected<platform::video::vdd::DriverStatus, std::string> VddDriver::device_status() {
    using R = std::expected<platform::video::vdd::DriverStatus, std::string>;
    auto r = with_state<R>([](VddState& s) -> R {
        using platform::video::vdd::DriverState;
        if (!s.enumeration_error.empty())
            return std::unexpected(fmt::format("device enumeration failed ({})", s.enumeration_error));
        const auto* node = vdd_driver_node(s);
        if (node == nullptr) return platform::video::vdd::DriverStatus{DriverState::Absent, 0};
        if (node->driver_bound && node->started && node->problem_code == 0)
            return platform::video::vdd::DriverStatus{DriverState::Running, 0};
        // A node without its driver reports "no driver installed" (28).
        return platform::video::vdd::DriverStatus{DriverState::Problem, node->driver_bound ? node->problem_code : 28u};
    });
    if (!r) return std::unexpected(fmt::format("device enumeration failed ({})", r.error()));
    return *r;
}

std::vector<platform::video::vdd::VirtualDisplay> VddDriver::find_displays() {
    auto r = with_state<std::vector<platform::video::vdd::VirtualDisplay>>([](VddState& s) {
        std::vector<platform::video::vdd::VirtualDisplay> out;
        if (!vdd_driver_running(s)) return out;
        for (const auto& d : s.displays)
            if (platform::video::vdd::is_driver_display(d.device_string)) out.push_back({d.name, d.attached});
        return out;
    });
    return r ? *r : std::vector<platform::video::vdd::VirtualDisplay>{};
}

std::vector<DisplayModeEntry> VddDriver::mode_list(std::string_view display) {
    auto r = with_state<std::vector<DisplayModeEntry>>([&](VddState& s) {
        const auto* d = vdd_display_named(s, display);
        return d != nullptr ? d->modes : std::vector<DisplayModeEntry>{};
    });
    return r ? *r : std::vector<DisplayModeEntry>{};
}

std::string VddDriver::monitor_description(std::string_view display) {
    auto r = with_state<std::string>([&](VddState& s) {
        const auto* d = vdd_display_named(s, display);
        return d == nullptr || d->monitor.empty() ? std::string("none") : d->monitor;
    });
    return r ? *r : std::string("none");
}

std::expected<void, std::string> VddDriver::reload_driver(std::string_view, const DisplayModeEntry&) {
    using R = std::expected<void, std::string>;
    auto r = with_state<R>([](VddState& s) -> R {
        if (!vdd_driver_running(s))
            return std::unexpected(std::string("VDD control pipe open failed (The system cannot find the file specified.)"));
        s.last_reload_hex = vdd_hex(platform::video::vdd::reload_command_bytes());
        ++s.reloads;
        if (s.reload_does_nothing) return {};
        if (s.modes_after_reloads != 0 && s.reloads == s.modes_after_reloads)
            for (auto& d : s.displays)
                if (d.modes.size() < 2) {
                    d.modes = s.arriving_modes;
                    if (!s.arriving_monitor.empty()) d.monitor = s.arriving_monitor;
                }
        return {};
    });
    if (!r) return std::unexpected(r.error());
    return *r;
}

std::optional<std::string> VddDriver::settings_file_path() const {
    return (vdd_settings_folder(dir_) / "vdd_settings.xml").string();
}

std::expected<std::string, std::string> VddDriver::read_settings_file() {
    std::ifstream in(*settings_file_path(), std::ios::binary);
    if (!in) return std::unexpected(fmt::format("cannot open {}", *settings_file_path()));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<platform::video::vdd::Size> VddDriver::primary_size() {
    auto r = with_state<std::optional<platform::video::vdd::Size>>([](VddState& s) { return s.primary; });
    return r ? *r : std::nullopt;
}

std::int32_t VddDriver::rightmost_edge() {
    auto r = with_state<std::int32_t>([](VddState& s) { return vdd_rightmost(s); });
    return r ? *r : 0;
}

std::expected<void, std::string> VddDriver::apply_mode(std::string_view display, const StagedMode& mode) {
    using R = std::expected<void, std::string>;
    auto r = with_state<R>([&](VddState& s) -> R {
        ++s.applies;
        auto* d = vdd_display_named(s, display);
        if (d == nullptr) return std::unexpected(fmt::format("display change refused ({}, staged DISP_CHANGE_BADPARAM (-5))", display));
        if (s.refuse_apply > 0) {
            --s.refuse_apply;
            return std::unexpected(fmt::format("display change refused ({}, staged DISP_CHANGE_FAILED (-1))", display));
        }
        d->attached = true;
        d->current = mode;
        return {};
    });
    if (!r) return std::unexpected(r.error());
    return *r;
}

std::expected<platform::video::vdd::PathActivation, std::string> VddDriver::activate_path(std::string_view display) {
    using R = std::expected<platform::video::vdd::PathActivation, std::string>;
    auto r = with_state<R>([&](VddState& s) -> R {
        ++s.activations;
        auto* d = vdd_display_named(s, display);
        if (d != nullptr && d->attached) return platform::video::vdd::PathActivation::AlreadyActive;
        if (d == nullptr || s.refuse_activate || d->monitor.empty())
            return std::unexpected(fmt::format(
                "no activatable CCD path for {} (paths={}, none with an available target — is the VDD monitor "
                "plugged in?)",
                display, s.displays.size() + 1));
        const auto mode = d->modes.empty() ? DisplayModeEntry{1920, 1080, 60} : d->modes.front();
        d->current = {mode.width, mode.height, mode.hz, vdd_rightmost(s), 0};
        d->attached = true;
        return platform::video::vdd::PathActivation::Activated;
    });
    if (!r) return std::unexpected(r.error());
    return *r;
}

std::expected<void, std::string> VddDriver::extend_topology() {
    using R = std::expected<void, std::string>;
    auto r = with_state<R>([](VddState& s) -> R {
        ++s.extends;
        if (s.refuse_extend) return std::unexpected(std::string("SetDisplayConfig extend failed (code 31)"));
        for (auto& d : s.displays) {
            if (d.attached || d.monitor.empty()) continue;
            const auto mode = d.modes.empty() ? DisplayModeEntry{1920, 1080, 60} : d.modes.front();
            d.current = {mode.width, mode.height, mode.hz, vdd_rightmost(s), 0};
            d.attached = true;
        }
        return {};
    });
    if (!r) return std::unexpected(r.error());
    return *r;
}

std::expected<void, std::string> VddDriver::detach(std::string_view display) {
    using R = std::expected<void, std::string>;
    auto r = with_state<R>([&](VddState& s) -> R {
        ++s.detaches;
        auto* d = vdd_display_named(s, display);
        if (d == nullptr || s.refuse_detach)
            return std::unexpected(fmt::format("display change refused ({}, staged DISP_CHANGE_FAILED (-1))", display));
        d->attached = false;
        d->current = {};
        return {};
    });
    if (!r) return std::unexpected(r.error());
    return *r;
}

std::expected<platform::video::vdd::ConfigSnapshot, std::string> VddDriver::query_config() {
    using R = std::expected<platform::video::vdd::ConfigSnapshot, std::string>;
    auto r = with_state<R>([](VddState& s) -> R {
        if (s.refuse_snapshot) return std::unexpected(std::string("display config query failed (code 87)"));
        platform::video::vdd::ConfigSnapshot snap;
        snap.paths = s.primary ? 1 : 0;
        for (const auto& d : s.displays) {
            if (d.attached) ++snap.paths;
            snap.state += fmt::format("{}\t{}\t{}\n", vdd_field(d.name), int{d.attached}, vdd_staged_text(d.current));
        }
        return snap;
    });
    if (!r) return std::unexpected(r.error());
    return *r;
}

std::expected<void, std::string> VddDriver::restore_config(const platform::video::vdd::ConfigSnapshot& snapshot) {
    using R = std::expected<void, std::string>;
    auto r = with_state<R>([&](VddState& s) -> R {
        if (s.refuse_restore) return std::unexpected(std::string("display config restore failed (code 87)"));
        ++s.restores;
        for (const auto& line : vdd_split(snapshot.state, '\n')) {
            const auto f = vdd_split(line, '\t');
            if (f.size() != 3) continue;
            for (auto& d : s.displays)
                if (d.name == f[0]) {
                    d.attached = f[1] == "1";
                    d.current = vdd_parse_staged(f[2]);
                }
        }
        return {};
    });
    if (!r) return std::unexpected(r.error());
    return *r;
}

std::optional<platform::video::DisplayMode> VddDriver::read_current(std::string_view name) const {
    auto r = with_state<std::optional<platform::video::DisplayMode>>([&](VddState& s) -> std::optional<platform::video::DisplayMode> {
        for (const auto& d : s.displays) {
            if (d.name != name) continue;
            if (!d.attached) return platform::video::DisplayMode{0, 0, 0, 0};  // a display outside the desktop has no mode
            return platform::video::DisplayMode{d.current.x, d.current.y, d.current.width, d.current.height};
        }
        return std::nullopt;
    });
    return r ? *r : std::nullopt;
}

std::expected<void, std::string> VddDriver::create_devnode() {
    using R = std::expected<void, std::string>;
    auto r = with_state<R>([](VddState& s) -> R {
        VddDevnode node;
        node.instance_id = fmt::format("ROOT\\DISPLAY\\{:04}", s.devnodes.size());
        node.driver_bound = false;
        node.started = false;
        s.devnodes.push_back(node);
        ++s.devnodes_created;
        return {};
    });
    if (!r) return std::unexpected(r.error());
    return *r;
}

std::expected<bool, std::string> VddDriver::install_driver() {
    using R = std::expected<bool, std::string>;
    auto r = with_state<R>([](VddState& s) -> R {
        bool installed = false;
        for (auto& n : s.devnodes) {
            if (!platform::video::vdd::is_driver_hardware_id(n.hardware_id) || n.driver_bound) continue;
            n.driver_bound = true;
            n.started = true;
            n.problem_code = 0;
            installed = true;
        }
        if (!installed) return false;
        ++s.driver_installs;
        if (std::none_of(s.driver_store.begin(), s.driver_store.end(),
                         [](const auto& p) { return p.second == "mttvdd.inf"; }))
            s.driver_store.emplace_back(fmt::format("oem{}.inf", 40 + s.driver_store.size()), "mttvdd.inf");
        // The running driver brings its display up, its monitor not yet there.
        if (std::none_of(s.displays.begin(), s.displays.end(),
                         [](const VddDisplayState& d) { return platform::video::vdd::is_driver_display(d.device_string); }))
            s.displays.push_back({"\\\\.\\DISPLAY2", std::string(platform::video::vdd::display_device_string), false,
                                  "Generic Monitor (MTT1337)",
                                  {{1920, 1080, 60}, {2560, 1440, 60}, {1280, 720, 60}, {1920, 1080, 30}},
                                  {}});
        return true;
    });
    if (!r) return std::unexpected(r.error());
    return *r;
}

std::vector<std::string> VddDriver::devnode_instance_ids() {
    auto r = with_state<std::vector<std::string>>([](VddState& s) {
        std::vector<std::string> ids;
        for (const auto& n : s.devnodes)
            if (platform::video::vdd::is_driver_hardware_id(n.hardware_id)) ids.push_back(n.instance_id);
        return ids;
    });
    return r ? *r : std::vector<std::string>{};
}

bool VddDriver::remove_devnode(std::string_view instance_id) {
    auto r = with_state<bool>([&](VddState& s) {
        const auto before = s.devnodes.size();
        std::erase_if(s.devnodes, [&](const VddDevnode& n) { return n.instance_id == instance_id; });
        return s.devnodes.size() != before;
    });
    return r && *r;
}

std::string VddDriver::driver_store_listing() {
    auto r = with_state<std::string>([](VddState& s) {
        std::string text = "Microsoft PnP Utility\r\n\r\n";
        for (const auto& [published, original] : s.driver_store)
            text += fmt::format("Published Name:     {}\r\nOriginal Name:      {}\r\nProvider Name:      "
                                "Vendor\r\nClass Name:         Display adapters\r\n\r\n",
                                published, original);
        return text;
    });
    return r ? *r : std::string{};
}

std::expected<void, std::string> VddDriver::remove_driver_package(std::string_view published_name) {
    using R = std::expected<void, std::string>;
    auto r = with_state<R>([&](VddState& s) -> R {
        const auto before = s.driver_store.size();
        std::erase_if(s.driver_store, [&](const auto& p) { return p.first == published_name; });
        if (s.driver_store.size() == before) return std::unexpected(std::string("Failed to delete driver package: Element not found."));
        for (auto& n : s.devnodes) n.driver_bound = false;
        return {};
    });
    if (!r) return std::unexpected(r.error());
    return *r;
}

}  // namespace quillomare::platform::sim
