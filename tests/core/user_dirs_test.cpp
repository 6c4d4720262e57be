#include "core/user_dirs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

namespace quillomare::core {
namespace {

namespace stdfs = std::filesystem;

struct UserDirs : ::testing::Test {
    stdfs::path home;
    void SetUp() override {
        char tmpl[] = "/tmp/qm-user-dirs-XXXXXX";
        home = ::mkdtemp(tmpl);
        stdfs::create_directories(home / ".config");
    }
    void TearDown() override { stdfs::remove_all(home); }
    void file(const stdfs::path& dir, const std::string& text) {
        stdfs::create_directories(dir);
        std::ofstream(dir / "user-dirs.dirs") << text;
    }
};

TEST_F(UserDirs, TheLinesXdgUserDirsWrites) {
    const FixedEnvironment env{{"HOME", home.string()}};
    const struct {
        const char* text;
        std::optional<stdfs::path> desktop;
    } cases[] = {
        {"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", home / "Schreibtisch"},
        {"# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Dl\"\nXDG_DESKTOP_DIR=\"$HOME/\"\n", home},
        {"XDG_DESKTOP_DIR=\"/srv/desk\"\n", stdfs::path("/srv/desk")},
        {"XDG_DESKTOP_DIR=\"$HOMEWORK/x\"\n", std::nullopt},  // another variable, not $HOME
        {"XDG_DESKTOP_DIR=\"relative/desk\"\n", std::nullopt},
        {"XDG_DESKTOP_DIR=\"$HOME/unterminated\n", std::nullopt},
        {"XDG_DESKTOP_DIRS=\"$HOME/x\"\n", std::nullopt},  // a longer key is not this one
        {"XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n", std::nullopt},
    };
    for (const auto& c : cases) {
        file(home / ".config", c.text);
        EXPECT_EQ(user_dir(env, "XDG_DESKTOP_DIR", home), c.desktop) << c.text;
    }
    stdfs::remove(home / ".config" / "user-dirs.dirs");
    EXPECT_EQ(user_dir(env, "XDG_DESKTOP_DIR", home), std::nullopt);
}

TEST_F(UserDirs, TheFileIsReadFromTheConfigHome) {
    file(home / "cfg", "XDG_DESKTOP_DIR=\"$HOME/FromCfg\"\n");
    file(home / ".config", "XDG_DESKTOP_DIR=\"$HOME/FromDot\"\n");
    EXPECT_EQ(user_dir(FixedEnvironment{{"XDG_CONFIG_HOME", (home / "cfg").string()}}, "XDG_DESKTOP_DIR", home),
              home / "FromCfg");
    // A relative XDG_CONFIG_HOME is ignored, as the base-directory rules say.
    EXPECT_EQ(user_dir(FixedEnvironment{{"XDG_CONFIG_HOME", "cfg"}}, "XDG_DESKTOP_DIR", home), home / "FromDot");
}

}  // namespace
}  // namespace quillomare::core
