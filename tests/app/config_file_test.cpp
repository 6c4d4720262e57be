/*
 * Loads and saves config.toml in a temporary folder, with the environment, host name and clock
 * supplied by the test. The fixture's `load` passes all three to `load_config_from`, and tests
 * then compare the result with `default_config(env)` and look at what is left on disk and in the
 * captured log. A rejected file is moved to a name built from the clock, so `set_aside` can find
 * it as long as the clock has not moved since the load. The last test goes through the process
 * environment instead of the fixture.
 */
#include <gtest/gtest.h>

#include <limits>

#include "app/config_store.h"
#include "app/temp_dir.h"
#include "core/config_write.h"
#include "core/log.h"

namespace quillomare::app::config_store::config_file_test {
namespace {

using testing::read_all;
using testing::TempDir;
using testing::write_all;
namespace fs = std::filesystem;

constexpr const char* target = "quillomare_app::config_store";

struct ConfigFileFixture : ::testing::Test {
    TempDir tmp;
    fs::path file = tmp / "config.toml";
    core::FixedEnvironment env{{"HOSTNAME", "deskbox"}};
    std::optional<std::string> host = "deskbox";
    core::ManualClock clock;
    core::log::Capture capture;

    core::Config load() {
        // The lambda reads `host` when it is called, so a test can assign another name before its
        // next `load`.
        return load_config_from(file, env, [this] { return host; }, clock);
    }
    fs::path set_aside() const { return quarantine_path(file, clock.wall_now()); }
};

TEST_F(ConfigFileFixture, AbsentOrEmptyFileGivesDefaultsQuietly) {
    EXPECT_EQ(load(), core::default_config(env));
    EXPECT_FALSE(fs::exists(file));
    write_all(file, "");
    EXPECT_EQ(load(), core::default_config(env));
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(capture.events().empty());
}

TEST_F(ConfigFileFixture, InvalidFileIsSetAsideAndEveryKeyDefaulted) {
    // A valid key stands before the fault in each text, yet the result must equal the defaults as
    // a whole. The faults are a wrongly cased theme, a port above 65535, an incomplete place and a
    // syntax error.
    const std::vector<std::string> texts = {
        "auto_connect = true\ntheme = \"Dark\"\n",
        "auto_connect = true\nweb_bridge_port = 70000\n",
        "auto_connect = true\n[layout.places.0a000000-0000-4000-8000-000000000000]\nx = 1\n",
        "auto_connect = true\ntheme = \n",
    };
    for (const auto& text : texts) {
        write_all(file, text);
        capture.clear();
        const auto c = load();
        EXPECT_EQ(c, core::default_config(env)) << text;
        EXPECT_EQ(read_all(set_aside()), text);
        EXPECT_FALSE(fs::exists(file));
        const auto warned = capture.find(target, "invalid config, using defaults: config error: TOML parse error at line ");
        ASSERT_EQ(warned.size(), 1u) << text;
        EXPECT_EQ(warned[0].level, core::log::Level::warn);
        // Quarantine names carry whole seconds. One second more gives the next text its own name,
        // so `read_all(set_aside())` cannot find the previous case's file.
        clock.advance(std::chrono::seconds(1));
    }
}

TEST_F(ConfigFileFixture, FileThatIsNotUtf8IsUnreadable) {
    // The length is given because the text holds NUL bytes; without it the string would end after
    // three of the six.
    write_all(file, std::string("\xff\xfet\0h\0", 6));  // UTF-16
    EXPECT_EQ(load(), core::default_config(env));
    const auto logged = capture.find(target, "config.toml exists but cannot be read (");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, core::log::Level::err);
    EXPECT_NE(logged[0].message.find(") — using defaults"), std::string::npos);
    EXPECT_TRUE(fs::exists(set_aside()));
}

TEST(DeviceNameFixUp, Table) {
    struct Case {
        std::string stored;
        std::optional<std::string> host;
        std::string expected;
    };
    // Only an empty name or exactly "My Computer" is replaced. Trailing ".local" is stripped
    // repeatedly and case-sensitively, so "box.local.local" gives "box" while "box.LOCAL" stays.
    // When nothing remains, as with ".local", the stored name is kept.
    const std::vector<Case> cases = {
        {"", "box.local", "box"},
        {"My Computer", "box.local.local", "box"},
        {"My Computer", "box", "box"},
        {"My Computer", ".local", "My Computer"},
        {"My Computer", ".local.local", "My Computer"},
        {"My Computer", "local", "local"},
        {"My Computer", "box.LOCAL", "box.LOCAL"},
        {"my computer", "box", "my computer"},
        {"Desk", "box", "Desk"},
        {"My Computer", std::nullopt, "My Computer"},
    };
    for (const auto& c : cases) EXPECT_EQ(fix_device_name(c.stored, c.host), c.expected) << c.stored;
}

TEST_F(ConfigFileFixture, HostNameReplacesThePlaceholderAtLoad) {
    env.unset("HOSTNAME");
    host = "studio.local";
    EXPECT_EQ(load().device_name, "studio");
    write_all(file, "device_name = \"My Computer\"\ntheme = \"dark\"\n");
    const auto c = load();
    EXPECT_EQ(c.device_name, "studio");
    EXPECT_EQ(c.theme, core::Theme::Dark);
    EXPECT_EQ(read_all(file), "device_name = \"My Computer\"\ntheme = \"dark\"\n");  // nothing written back
}

TEST_F(ConfigFileFixture, SaveWritesCanonicalTextThatLoadsBack) {
    auto c = core::default_config(env);
    c.layout.revision = std::numeric_limits<std::uint64_t>::max();
    c.seen_notifications = {1ull << 63};
    const auto dir = tmp / "fresh" / "Quillomare";
    ASSERT_TRUE(save_config_in(dir, c));
    EXPECT_EQ(read_all(dir / "config.toml"), core::render_config(c));
    file = dir / "config.toml";
    const auto back = load();
    // TOML integers are signed 64-bit here, so the largest unsigned revision comes back as 2^63 -
    // 1. The notification id 2^63 is past that limit too but must survive exactly, which is why
    // the fields are compared separately.
    EXPECT_EQ(back.layout.revision, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    EXPECT_EQ(back.seen_notifications, c.seen_notifications);
    EXPECT_FALSE(fs::exists(dir / "config.toml.tmp"));
}

TEST_F(ConfigFileFixture, SaveIntoAFileWhereTheFolderShouldBeFails) {
    write_all(tmp / "blocked", "x");
    EXPECT_FALSE(save_config_in(tmp / "blocked", core::default_config(env)));
    EXPECT_EQ(read_all(tmp / "blocked"), "x");
}

TEST(ConfigSave, UsesTheConfiguredFolder) {
    TempDir tmp;
    const auto dir = tmp / "cfg";
    ::setenv("QUILLOMARE_CONFIG_DIR", dir.c_str(), 1);
    core::Config c;
    c.device_name = "env box";
    // The result is kept in a bool so that the variable is unset before any assertion; a failing
    // ASSERT returns at once and would leave the folder set for later tests in this process.
    const bool saved = save_config(c).has_value();
    ::unsetenv("QUILLOMARE_CONFIG_DIR");
    ASSERT_TRUE(saved);
    EXPECT_NE(read_all(dir / "config.toml").find("device_name = \"env box\"\n"), std::string::npos);
}

}  // namespace
}  // namespace quillomare::app::config_store::config_file_test
