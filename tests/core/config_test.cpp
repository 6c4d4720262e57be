#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "core/config.h"
#include "core/config_read.h"
#include "core/config_write.h"

namespace quillomare::core::config_test {
namespace {

const FixedEnvironment host_env{{"HOSTNAME", "deskbox"}};

Uuid uuid(std::string_view text) { return parse_uuid(text).value(); }

constexpr std::string_view defaults_text = R"(device_name = "deskbox"
theme = "system"
auto_discover = true
auto_connect = false
clipboard_sync = true
hide_remote_cursor = true
keep_awake = true
close_to_tray = true
launch_at_login = true
auto_update = true
switch_hotkeys = true
share_keyboard = false
restrict_incoming_to_lan = true
cloud = false
web_bridge = false
web_bridge_port = 41418
drop_folder = ""
seen_notifications = []
extend_receiver = false
extend_serial = 4
extend_stats_overlay = true

[devices]

[layout]
revision = 0
edited_by = "00000000-0000-0000-0000-000000000000"

[layout.places]
)";

constexpr std::string_view populated_text = R"(device_name = "Desk \"A\"\\office"
theme = "dark"
auto_discover = false
auto_connect = true
clipboard_sync = false
hide_remote_cursor = false
keep_awake = false
close_to_tray = false
launch_at_login = false
auto_update = false
switch_hotkeys = false
share_keyboard = true
restrict_incoming_to_lan = false
cloud = true
web_bridge = true
web_bridge_port = 8080
drop_folder = "~/Inbox"
diag_port = 0
seen_notifications = [
    7,
    -1,
]
extend_receiver = true
extend_serial = 4294967295
extend_stats_overlay = false

[devices.9b2c6d1e-0000-4000-8000-00000000000a]
edge = "left"
align = 0.25
pointer_gain = 2.0
pointer_accel = -0.0
scroll_speed = nan
scroll_natural = true
translate_modifiers = true

[devices."my laptop"]
edge = "auto"
align = 0.0
pointer_gain = 1.5
pointer_accel = 3.0
scroll_speed = 1.0
scroll_natural = false
translate_modifiers = false

[layout]
revision = 9223372036854775807
edited_by = "9b2c6d1e-0000-4000-8000-00000000000a"

[layout.places.0a000000-0000-4000-8000-000000000000]
x = -1920.0
y = 0.5
w = 1920.0
h = 1080.0

[layout.places.9b2c6d1e-0000-4000-8000-00000000000a]
x = 0.0
y = 0.0
w = 2560.0
h = 1440.0
)";

Config populated() {
    Config c = default_config(host_env);
    c.device_name = "Desk \"A\"\\office";
    c.theme = Theme::Dark;
    c.auto_discover = false;
    c.auto_connect = true;
    c.clipboard_sync = false;
    c.hide_remote_cursor = false;
    c.keep_awake = false;
    c.close_to_tray = false;
    c.launch_at_login = false;
    c.auto_update = false;
    c.switch_hotkeys = false;
    c.share_keyboard = true;
    c.restrict_incoming_to_lan = false;
    c.cloud = true;
    c.devices["my laptop"] = DeviceSettings{};
    c.devices["9b2c6d1e-0000-4000-8000-00000000000a"] =
        DeviceSettings{EdgePreference::Left, 0.25, 2.0, -0.0, std::nan(""), true, true};
    c.layout.revision = std::numeric_limits<std::uint64_t>::max();  // clamped when written
    c.layout.edited_by = uuid("9b2c6d1e-0000-4000-8000-00000000000a");
    c.layout.places[uuid("9b2c6d1e-0000-4000-8000-00000000000a")] = Place{0, 0, 2560, 1440};
    c.layout.places[uuid("0a000000-0000-4000-8000-000000000000")] = Place{-1920, 0.5, 1920, 1080};
    c.web_bridge = true;
    c.web_bridge_port = 8080;
    c.drop_folder = "~/Inbox";
    c.diag_port = 0;
    c.seen_notifications = {7, std::numeric_limits<std::uint64_t>::max()};
    c.extend_receiver = true;
    c.extend_serial = 4294967295u;
    c.extend_stats_overlay = false;
    return c;
}

Config read(std::string_view text) {
    auto c = parse_config(text, host_env);
    EXPECT_TRUE(c.has_value()) << c.error();
    return c.value_or(Config{});
}

TEST(ConfigWrite, DefaultsGolden) {
    EXPECT_EQ(render_config(default_config(host_env)), defaults_text);
    EXPECT_EQ(read(defaults_text), default_config(host_env));
}

TEST(ConfigWrite, PopulatedGoldenAndStableRoundTrip) {
    const auto text = render_config(populated());
    EXPECT_EQ(text, populated_text);
    const auto back = read(text);
    EXPECT_EQ(render_config(back), text);
    EXPECT_EQ(back.layout.revision, 9223372036854775807u);
    EXPECT_EQ(back.seen_notifications, populated().seen_notifications);
    EXPECT_TRUE(std::isnan(back.devices.at("9b2c6d1e-0000-4000-8000-00000000000a").scroll_speed));
    EXPECT_TRUE(std::signbit(back.devices.at("9b2c6d1e-0000-4000-8000-00000000000a").pointer_accel));
    EXPECT_EQ(back.diag_port, std::optional<std::uint16_t>(0));
}

TEST(ConfigWrite, FloatRenderings) {
    const std::vector<std::pair<double, std::string>> cases = {
        {1920.0, "1920.0"},
        {0.25, "0.25"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {-std::numeric_limits<double>::quiet_NaN(), "-nan"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {1e20, "100000000000000000000.0"},
        {1e-7, "0.0000001"},
        {0.1, "0.1"},
        {-1.5, "-1.5"},
        {1.0 / 3.0, "0.3333333333333333"},
    };
    for (const auto& [v, text] : cases) {
        EXPECT_EQ(format_toml_float(v), text);
        if (std::isfinite(v)) {
            auto back = parse_config("[layout.places.0a000000-0000-4000-8000-000000000000]\nx = " + text +
                                         "\ny = 0\nw = 0\nh = 0\n",
                                     host_env);
            ASSERT_TRUE(back) << back.error();
            EXPECT_EQ(back->layout.places.begin()->second.x, v) << text;
        }
    }
}

TEST(ConfigWrite, ArraysKeysAndStrings) {
    Config c = default_config(host_env);
    c.seen_notifications = {42};
    c.devices["tab\there"] = {};
    c.device_name = "line\nbreak \x01 é";
    const auto text = render_config(c);
    EXPECT_NE(text.find("seen_notifications = [42]\n"), std::string::npos);
    EXPECT_NE(text.find("\n[devices.\"tab\\there\"]\n"), std::string::npos);
    EXPECT_EQ(text.find("diag_port"), std::string::npos);
    EXPECT_EQ(read(text), c);
}

TEST(ConfigRead, LenientAboutWhatIsMissingOrUnknown) {
    EXPECT_EQ(read(""), default_config(host_env));
    EXPECT_EQ(read("\xEF\xBB\xBFtheme = \"dark\"\n").theme, Theme::Dark);

    const auto c = read(R"(Theme = "dark"
unknown = [1, "two", {three = 3}]
diag_port = 9000
[mystery.table]
x = 1
[devices.a]
edge = "left"
future_key = "x"
[devices.b]
[layout]
mystery = 5
)");
    EXPECT_EQ(c.theme, Theme::System);
    EXPECT_EQ(c.diag_port, std::optional<std::uint16_t>(9000));
    EXPECT_EQ(c.devices.at("a"), (DeviceSettings{EdgePreference::Left, 0.0, 1.5, 3.0, 1.0, false, false}));
    EXPECT_EQ(c.devices.at("b"), DeviceSettings{});
    EXPECT_EQ(c.layout, Layout{});
    EXPECT_EQ(render_config(c).find("mystery"), std::string::npos);
}

TEST(ConfigRead, RecordForms) {
    const auto c = read(R"(devices.x = ["right", 0.5]
devices.y = { pointer_gain = 2 }
layout = [3, "{0A000000-0000-4000-8000-000000000000}"]
)");
    EXPECT_EQ(c.devices.at("x"), (DeviceSettings{EdgePreference::Right, 0.5, 1.5, 3.0, 1.0, false, false}));
    EXPECT_EQ(c.devices.at("y").pointer_gain, 2.0);
    EXPECT_EQ(c.layout.revision, 3u);
    EXPECT_EQ(c.layout.edited_by, uuid("0a000000-0000-4000-8000-000000000000"));

    const auto p = read(
                        "[layout.places]\n"
                        "\"{0A000000-0000-4000-8000-000000000000}\" = [1, 2, 3, 4, 5]\n"
                        "\"urn:uuid:0b000000-0000-4000-8000-000000000000\" = { x = 1, y = 2, w = 3, h = 4, z = 9 }\n"
                        "0c000000000040008000000000000000 = [0, 0, 0, 0]\n"
                        "0a000000-0000-4000-8000-000000000000 = [7, 7, 7, 7]\n");
    ASSERT_EQ(p.layout.places.size(), 3u);
    // The later spelling of one UUID replaces the earlier.
    EXPECT_EQ(p.layout.places.at(uuid("0a000000-0000-4000-8000-000000000000")), (Place{7, 7, 7, 7}));
    EXPECT_EQ(p.layout.places.at(uuid("0b000000-0000-4000-8000-000000000000")), (Place{1, 2, 3, 4}));
    EXPECT_NE(render_config(p).find("[layout.places.0a000000-0000-4000-8000-000000000000]\n"), std::string::npos);
}

TEST(ConfigRead, MalformedFilesAreRejectedWithTheirCause) {
    struct Case {
        std::string text;
        std::string error;  // the end of the reader's report
    };
    const std::vector<Case> cases = {
        {"theme = \"Dark\"", "key `theme`: unknown variant `Dark`, expected one of `system`, `light`, `dark`"},
        {"auto_connect = 1", "key `auto_connect`: invalid type: integer `1`, expected a boolean"},
        {"auto_connect = \"yes\"", "key `auto_connect`: invalid type: string \"yes\", expected a boolean"},
        {"web_bridge_port = 70000", "key `web_bridge_port`: invalid value: integer `70000`, expected u16"},
        {"web_bridge_port = -1", "key `web_bridge_port`: invalid value: integer `-1`, expected u16"},
        {"web_bridge_port = 8080.0", "key `web_bridge_port`: invalid type: floating point `8080`, expected u16"},
        {"extend_serial = 4294967296", "key `extend_serial`: invalid value: integer `4294967296`, expected u32"},
        {"device_name = 5", "key `device_name`: invalid type: integer `5`, expected a string"},
        {"seen_notifications = 5", "key `seen_notifications`: invalid type: integer `5`, expected a sequence"},
        {"seen_notifications = [1, \"2\"]", "key `seen_notifications[1]`: invalid type: string \"2\", expected u64"},
        {"devices = 3", "key `devices`: invalid type: integer `3`, expected a map"},
        {"devices.a = \"left\"", "key `devices.a`: invalid type: string \"left\", expected struct DeviceSettings"},
        {"[devices.a]\nedge = \"Left\"", "key `devices.a.edge`: unknown variant `Left`, expected one of `auto`, "
                                         "`left`, `right`, `top`, `bottom`"},
        {"[devices.a]\nedge = \"centre\"", "unknown variant `centre`"},
        {"[devices.a]\npointer_gain = true", "key `devices.a.pointer_gain`: invalid type: boolean `true`, expected f64"},
        {"[layout]\nrevision = -1", "key `layout.revision`: invalid value: integer `-1`, expected u64"},
        {"[layout]\nedited_by = \" 0a000000-0000-4000-8000-000000000000\"",
         "key `layout.edited_by`: invalid value: string \" 0a000000-0000-4000-8000-000000000000\", expected a UUID"},
        {"[layout]\nplaces = []", "key `layout.places`: invalid type: sequence, expected a map"},
        {"[layout.places.not-a-uuid]\nx = 1\ny = 1\nw = 1\nh = 1",
         "key `layout.places.not-a-uuid`: invalid value: string \"not-a-uuid\", expected a UUID"},
        {"[layout.places.0a000000-0000-4000-8000-000000000000]\nx = 1\ny = 2\nw = 3",
         "key `layout.places.0a000000-0000-4000-8000-000000000000`: missing field `h`"},
        {"[layout.places]\n0a000000-0000-4000-8000-000000000000 = [1, 2, 3]",
         "key `layout.places.0a000000-0000-4000-8000-000000000000`: invalid length 3, expected struct Place with 4 "
         "elements"},
        {"[layout.places]\n0a000000-0000-4000-8000-000000000000 = { y = 2 }", "missing field `x`"},
        {"theme = \"dark\"\ntheme = \"light\"", "TOML parse error at line 2"},
        {"theme = ", "TOML parse error at line 1"},
    };
    for (const auto& c : cases) {
        auto r = parse_config(c.text, host_env);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_NE(r.error().find(c.error), std::string::npos) << c.text << "\n got: " << r.error();
        EXPECT_TRUE(r.error().starts_with("TOML parse error at line ")) << r.error();
    }
    // The position names where the bad value stands.
    auto r = parse_config("theme = \"dark\"\n\nweb_bridge_port = 70000\n", host_env);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("TOML parse error at line 3, column 19")) << r.error();
}

TEST(ConfigDefaults, DeviceNameFromHostname) {
    EXPECT_EQ(default_config(FixedEnvironment{{"HOSTNAME", "box"}}).device_name, "box");
    EXPECT_EQ(default_config(FixedEnvironment{{"HOSTNAME", " box "}}).device_name, " box ");
    EXPECT_EQ(default_config(FixedEnvironment{{"HOSTNAME", ""}}).device_name, "My Computer");
    EXPECT_EQ(default_config(FixedEnvironment{{"HOSTNAME", "\xff"}}).device_name, "My Computer");
    EXPECT_EQ(default_config(FixedEnvironment{}).device_name, "My Computer");
}

TEST(DeviceSettings, EdgePinsAndUsableFactors) {
    std::map<std::string, DeviceSettings> devices;
    devices["0a000000-0000-4000-8000-000000000000"] = {EdgePreference::Top, 0.5};
    devices["ordinary word"] = {EdgePreference::Left};
    devices["{0B000000-0000-4000-8000-000000000000}"] = {EdgePreference::Auto, 0.75};
    auto pos = devices.cbegin();
    std::vector<EdgePin> pins;
    while (auto pin = next_device_edge_pref(devices, pos)) pins.push_back(*pin);
    ASSERT_EQ(pins.size(), 2u);
    EXPECT_EQ(pins[0].device, uuid("0a000000-0000-4000-8000-000000000000"));
    EXPECT_EQ(pins[0].edge, Edge::Top);
    EXPECT_EQ(pins[1].device, uuid("0b000000-0000-4000-8000-000000000000"));
    EXPECT_EQ(pins[1].edge, std::nullopt);
    EXPECT_EQ(pins[1].align, 0.75);

    const auto inf = std::numeric_limits<double>::infinity();
    const auto usable = usable_input_settings({EdgePreference::Auto, 0.0, std::nan(""), inf, -inf, true, false});
    EXPECT_EQ(usable.pointer_gain, 1.5);
    EXPECT_EQ(usable.pointer_accel, 3.0);
    EXPECT_EQ(usable.scroll_speed, 1.0);
    EXPECT_TRUE(usable.scroll_natural);
    EXPECT_EQ(usable_input_settings({EdgePreference::Auto, 0.0, 0.5, 2.0, -1.0}).scroll_speed, -1.0);

    Config c;
    c.devices["0a000000-0000-4000-8000-000000000000"].pointer_gain = 4.0;
    c.devices["{0B000000-0000-4000-8000-000000000000}"].pointer_gain = 5.0;
    EXPECT_EQ(device_settings_for(c, uuid("0a000000-0000-4000-8000-000000000000")).pointer_gain, 4.0);
    EXPECT_EQ(device_settings_for(c, uuid("0b000000-0000-4000-8000-000000000000")).pointer_gain, 1.5);
}

TEST(ConfigRead, RandomInputNeverCrashes) {
    std::mt19937 rng(7);
    const std::vector<std::string> atoms = {
        "theme", "=", "\"dark\"", "[", "]", "layout", ".", "places", "devices", "0a000000-0000-4000-8000-000000000000",
        "\n", " ", "{", "}", ",", "1", "-5", "1e400", "nan", "inf", "true", "x", "y", "w", "h", "\"", "'", "#",
        "[[", "]]", "revision", "99999999999999999999", "\xff", "edge", "seen_notifications", "1979-05-27"};
    std::uniform_int_distribution<std::size_t> pick(0, atoms.size() - 1);
    std::uniform_int_distribution<int> len(0, 40);
    int accepted = 0;
    for (int i = 0; i < 4000; ++i) {
        std::string text;
        for (int n = len(rng); n > 0; --n) text += atoms[pick(rng)];
        auto r = parse_config(text, host_env);
        if (r) {
            ++accepted;
            // Whatever was accepted writes out and reads back to the same text.
            const auto out = render_config(*r);
            auto again = parse_config(out, host_env);
            ASSERT_TRUE(again) << text << "\n" << again.error();
            EXPECT_EQ(render_config(*again), out);
        }
    }
    EXPECT_GT(accepted, 0);
}

}  // namespace
}  // namespace quillomare::core::config_test
