#pragma once
// The device table as the main window shows it: the device list's rows, and the
// arrangement editor's tiles with the list of live computers that are not arranged yet.

#include "app/core/base/devices.h"
#include "core/place.h"
#include "core/uuid.h"

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillomare::exe::ui_logic {

using app::core::devices::DeviceState;
using app::core::devices::DeviceView;

// "discovered", "connecting", "authenticating", "connected", "reconnecting", "offline".
std::string_view state_word(DeviceState state);
// "macOS", "Windows", "Linux", "Unknown".
std::string_view os_label(core::OsKind os);
// 0 "left", 1 "right", 2 "top", 3 "bottom", anything else "".
std::string_view edge_label(unsigned side);
// A link that is up or on its way: connected, connecting, authenticating, reconnecting.
bool is_live_link_state(std::string_view word);

struct DeviceRow {
    std::string name;
    std::string id;  // lower-case hyphenated UUID
    std::string state;
    std::string os;
    std::string version_note;
    std::string edge;
    double pointer_speed = 1.5;
    double fast_move_boost = 3.0;
    double scroll_speed = 1.0;
    bool natural_scroll = false;
    bool swap_cmd_ctrl = false;
    bool placed = false;
    bool extending = false;
    bool flag = false;  // the row's trusted flag, passed through to the device settings page
    bool present = false;  // counted by the core's arrangement: only these get tiles

    friend bool operator==(const DeviceRow&, const DeviceRow&) = default;
};

DeviceRow device_row(const DeviceView& view);
std::vector<DeviceRow> device_rows(std::span<const DeviceView> views);

struct ArrangementTile {
    std::string name;
    std::string os;
    std::string link_state;
    std::string id;
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
    bool extending = false;
    bool this_computer = false;
    bool reachable = false;

    friend bool operator==(const ArrangementTile&, const ArrangementTile&) = default;
};

struct DeviceModel {
    // This computer and every present row with a usable id, sorted, without duplicates: the
    // same set the core snaps against, so a drop lands where the preview showed it.
    std::set<core::Uuid> present;
    std::vector<ArrangementTile> tiles;     // this computer first
    std::vector<ArrangementTile> unplaced;  // present computers without a (usable) place
    double x = 0.0, y = 0.0, width = 0.0, height = 0.0;
    double max_screen_width = 0.0, max_screen_height = 0.0;
    int unreachable_count = 0;
    int connected_count = 0;

    friend bool operator==(const DeviceModel&, const DeviceModel&) = default;
};

// The arrangement models from the device rows and the stored arrangement. `this_device`
// is unknown until the identity is; `device_name` labels this computer's tile ("This
// computer" when empty).
DeviceModel device_model(std::span<const DeviceRow> rows, const core::Layout& stored,
                         const std::optional<core::Uuid>& this_device, std::string_view device_name);

}  // namespace quillomare::exe::ui_logic
