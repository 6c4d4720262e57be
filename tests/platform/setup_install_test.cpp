// Self-install and the login item: the install switch and places, the Exec quoting read
// back by an independent desktop-entry reader (gio launch), the install sequence against
// a temporary home with its seams recorded, and the login item's entry.

#include "platform/autostart.h"
#include "platform/desktop_entry.h"
#include "platform/setup_install.h"
#include "platform/single_instance.h"

#include "support/files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace quillomare::platform::setup::setup_install_test {
namespace {

namespace fs = std::filesystem;
using quillomare::core::FixedEnvironment;
using quillomare::testing::slurp;

struct TempHome {
    fs::path dir;
    TempHome() {
        char tmpl[] = "/tmp/qm-install-XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    ~TempHome() { fs::remove_all(dir); }
};

TEST(InstallSwitch, TheVariableOrTheExactArgument) {
    const std::vector<std::string> plain{"/x/quillomare"}, flagged{"/x/quillomare", "--no-install"},
        near{"/x/quillomare", "--no-install=1", "-no-install"}, as_program{"--no-install"};
    EXPECT_FALSE(install_disabled(plain, FixedEnvironment{}));
    EXPECT_TRUE(install_disabled(plain, FixedEnvironment{{"QUILLOMARE_NO_INSTALL", ""}}));
    EXPECT_TRUE(install_disabled(flagged, FixedEnvironment{}));
    EXPECT_FALSE(install_disabled(near, FixedEnvironment{}));
    EXPECT_TRUE(install_disabled(as_program, FixedEnvironment{}));
}

TEST(InstallPlaces, DataAndConfigHomes) {
    EXPECT_EQ(installed_exe_path(FixedEnvironment{{"XDG_DATA_HOME", "/d"}, {"HOME", "/h"}}),
              fs::path("/d/Programs/Quillomare/quillomare"));
    EXPECT_EQ(installed_exe_path(FixedEnvironment{{"XDG_DATA_HOME", "rel"}, {"HOME", "/h"}}),
              fs::path("/h/.local/share/Programs/Quillomare/quillomare"));
    EXPECT_EQ(installed_exe_path(FixedEnvironment{}), std::nullopt);
    EXPECT_EQ(menu_entry_path(FixedEnvironment{{"HOME", "/h"}}), fs::path("/h/.local/share/applications/quillomare.desktop"));
    EXPECT_EQ(autostart::entry_path(FixedEnvironment{{"HOME", "/h"}}), fs::path("/h/.config/autostart/quillomare.desktop"));
    EXPECT_EQ(autostart::entry_path(FixedEnvironment{{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}}),
              fs::path("/c/autostart/quillomare.desktop"));
    EXPECT_EQ(aside_path("/a/quillomare", 4242), fs::path("/a/quillomare.old-4242"));
}

TEST(ExecQuoting, WrittenAsTheEntrySpecificationReadsIt) {
    EXPECT_EQ(desktop_entry::quote_exec("/a b/q"), "\"/a b/q\"");
    EXPECT_EQ(desktop_entry::quote_exec("/a\"b/q"), "\"/a\\\\\"b/q\"");
    EXPECT_EQ(desktop_entry::quote_exec("/a$`b/q"), "\"/a\\\\$\\\\`b/q\"");
    EXPECT_EQ(desktop_entry::quote_exec("/a\\b/q"), "\"/a\\\\\\\\b/q\"");
    EXPECT_EQ(desktop_entry::quote_exec("/100%/q"), "\"/100%%/q\"");
    EXPECT_EQ(desktop_entry::quote_exec("/a\nExec=evil/q"), std::nullopt);
    EXPECT_EQ(desktop_entry::quote_exec("/a\tb/q"), std::nullopt);
    EXPECT_EQ(desktop_entry::quote_exec("/a\xFF/q"), std::nullopt);
}

// gio (GLib's desktop-entry reader) launches the entry; the program it starts records its
// own path. GLib looks for the program before it expands "%%", so a path with "%" cannot
// go through it; that one is checked by the quoting table above.
TEST(ExecQuoting, RoundTripsThroughAnIndependentReader) {
    if (::access("/usr/bin/gio", X_OK) != 0) GTEST_SKIP() << "gio is missing (scripts/install-deps)";
    TempHome home;
    const std::vector<std::string> folders{"a blank", "a \"quote\"", "dollar $HOME", "back`tick`", "back\\slash",
                                           "all of \"$`\\ ' them"};
    for (const auto& name : folders) {
        SCOPED_TRACE(name);
        const fs::path exe = home.dir / name / "quillomare";
        fs::create_directories(exe.parent_path());
        const fs::path record = home.dir / "argv0";
        fs::remove(record);
        // Written aside and renamed: the record exists only once it is whole.
        std::ofstream(exe) << "#!/bin/sh\nprintf '%s' \"$0\" > '" << record.string() << ".tmp'\nmv '" << record.string()
                           << ".tmp' '" << record.string() << "'\n";
        fs::permissions(exe, fs::perms(0755));
        auto text = desktop_entry::entry_text(exe, "", false);
        ASSERT_TRUE(text);
        const fs::path entry = home.dir / "entry.desktop";
        ASSERT_TRUE(desktop_entry::write(entry, *text));
        ASSERT_EQ(std::system(("gio launch '" + entry.string() + "' 2>/dev/null").c_str()), 0) << *text;
        for (int i = 0; i < 2000 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(slurp(record), exe.string());
    }
}

// The install sequence with its outside effects recorded.
struct SelfInstall : ::testing::Test {
    TempHome home;
    fs::path download, config;
    FixedEnvironment env;
    std::vector<fs::path> launched;
    std::vector<std::string> notes, errors;
    InstallSeams seams;
    std::expected<void, std::string> launch_result;

    void SetUp() override {
        download = home.dir / "dl" / "quillomare";
        config = home.dir / "home" / ".config" / "Quillomare";
        fs::create_directories(download.parent_path());
        fs::create_directories(config);
        std::ofstream(download) << "new build";
        env.set("HOME", (home.dir / "home").string());
        seams.current_exe = [this]() -> std::expected<fs::path, std::string> { return download; };
        seams.notify = [this](const std::string& title, const std::string& body) { notes.push_back(title + "|" + body); };
        seams.launch = [this](const fs::path& p) {
            launched.push_back(p);
            return launch_result;
        };
        seams.print_error = [this](const std::string& line) { errors.push_back(line); };
        seams.pid = 4242;
        seams.install_lock_wait = std::chrono::seconds(0);
    }
    fs::path installed() const { return *installed_exe_path(env); }
    InstallOutcome run(std::vector<std::string> args = {"quillomare"}) {
        return ensure_installed(args, env, config, seams);
    }
};

TEST_F(SelfInstall, CopiesWritesTheMenuEntryAndHandsOver) {
    fs::create_directories(installed().parent_path());
    std::ofstream(installed()) << "old build";
    EXPECT_EQ(run(), InstallOutcome::HandedOver);
    EXPECT_EQ(slurp(installed()), "new build");
    EXPECT_EQ(slurp(aside_path(installed(), 4242)), "old build");
    EXPECT_EQ(fs::status(installed()).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_EQ(launched, std::vector<fs::path>{installed()});
    const auto entry = slurp(*menu_entry_path(env));
    EXPECT_NE(entry.find("\nExec=\"" + installed().string() + "\"\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nPath=" + installed().parent_path().string() + "\n"), std::string::npos) << entry;
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(notes.empty());
}

// The desktop shortcut goes into the desktop folder user-dirs.dirs names (else ~/Desktop),
// only when that folder exists, executable as file managers want a trusted entry.
TEST_F(SelfInstall, TheDesktopShortcutGoesWhereTheDesktopFolderIs) {
    const fs::path h = home.dir / "home";
    const struct {
        const char* name;
        const char* user_dirs;  // nullptr: no user-dirs.dirs
        std::vector<fs::path> folders;
        std::optional<fs::path> shortcut;
    } cases[] = {
        {"the usual ~/Desktop", nullptr, {h / "Desktop"}, h / "Desktop" / "quillomare.desktop"},
        {"a named folder", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", {h / "Schreibtisch", h / "Desktop"},
         h / "Schreibtisch" / "quillomare.desktop"},
        {"no desktop folder", nullptr, {}, std::nullopt},
        {"a named folder that is missing", "XDG_DESKTOP_DIR=\"$HOME/Gone\"\n", {}, std::nullopt},
        {"the home folder itself", "XDG_DESKTOP_DIR=\"$HOME\"\n", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* d : {"Desktop", "Schreibtisch", "Gone"}) fs::remove_all(h / d);
        fs::remove(h / ".config" / "user-dirs.dirs");
        fs::remove_all(installed().parent_path());
        if (c.user_dirs) std::ofstream(h / ".config" / "user-dirs.dirs") << c.user_dirs;
        for (const auto& f : c.folders) fs::create_directories(f);
        EXPECT_EQ(desktop_shortcut_path(env), c.shortcut);
        EXPECT_EQ(run(), InstallOutcome::HandedOver);
        for (const auto& f : c.folders) {
            const bool holds_it = c.shortcut && f == c.shortcut->parent_path();
            EXPECT_EQ(fs::is_empty(f), !holds_it) << f;
        }
        if (!c.shortcut) continue;
        EXPECT_EQ(slurp(*c.shortcut), slurp(*menu_entry_path(env)));
        EXPECT_EQ(fs::status(*c.shortcut).permissions(), fs::perms(0755));
    }
    EXPECT_TRUE(errors.empty());
}

TEST_F(SelfInstall, TheInstalledCopyAndTheSwitchRunInPlace) {
    EXPECT_EQ(run({"quillomare", "--no-install"}), InstallOutcome::InPlace);
    env.set("QUILLOMARE_NO_INSTALL", "");
    EXPECT_EQ(run(), InstallOutcome::InPlace);
    env.unset("QUILLOMARE_NO_INSTALL");
    EXPECT_FALSE(fs::exists(installed().parent_path()));
    // A relaunch of the installed copy, reached through a link to its folder.
    fs::create_directories(installed().parent_path());
    std::ofstream(installed()) << "installed";
    fs::create_directory_symlink(installed().parent_path(), home.dir / "link");
    download = home.dir / "link" / "quillomare";
    EXPECT_EQ(run(), InstallOutcome::InPlace);
    EXPECT_TRUE(launched.empty());
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(slurp(installed()), "installed");
}

TEST_F(SelfInstall, ARunningCopyBlocksTheInstall) {
    auto lock = single_instance::acquire(config, std::chrono::seconds(0));
    ASSERT_TRUE(lock.is_held());
    // The lock is per open file: this process's probe finds it busy like another's would.
    EXPECT_EQ(run(), InstallOutcome::HandedOver);
    EXPECT_EQ(notes, std::vector<std::string>{"Quillomare|" + std::string(already_running_text)});
    EXPECT_FALSE(fs::exists(installed()));
    EXPECT_TRUE(launched.empty());
}

TEST_F(SelfInstall, AFailedStepRunsInPlaceWithOneLine) {
    launch_result = std::unexpected(std::string("no such program"));
    EXPECT_EQ(run(), InstallOutcome::InPlace);
    EXPECT_EQ(errors, std::vector<std::string>{
                          "Quillomare: install step skipped (launching the installed copy: no such program) \xE2\x80\x94 "
                          "running in place\n"});
    errors.clear();
    env.unset("HOME");
    EXPECT_EQ(run(), InstallOutcome::InPlace);
    EXPECT_EQ(errors, std::vector<std::string>{
                          "Quillomare: install step skipped (XDG_DATA_HOME and HOME are not set) \xE2\x80\x94 running in place\n"});
    errors.clear();
    env.set("HOME", (home.dir / "home").string());
    seams.current_exe = []() -> std::expected<fs::path, std::string> { return std::unexpected(std::string("gone")); };
    EXPECT_EQ(run(), InstallOutcome::InPlace);
    EXPECT_EQ(errors, std::vector<std::string>{"Quillomare: install step skipped (current_exe: gone) \xE2\x80\x94 running in place\n"});
}

TEST(LoginItem, OnlyTheInstalledCopyRegistersAndOffAlwaysRemoves) {
    TempHome home;
    FixedEnvironment env{{"HOME", home.dir.string()}};
    const fs::path installed = *installed_exe_path(env);
    const fs::path elsewhere = home.dir / "dl" / "quillomare";
    const fs::path entry = *autostart::entry_path(env);

    autostart::set_enabled(true, false, env, elsewhere);
    EXPECT_FALSE(fs::exists(entry));
    autostart::set_enabled(true, true, env, installed);  // the install switch: nothing
    EXPECT_FALSE(fs::exists(entry));
    autostart::set_enabled(true, false, env, installed);
    const auto text = slurp(entry);
    EXPECT_NE(text.find("\nExec=\"" + installed.string() + "\" --autostart\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nX-GNOME-Autostart-enabled=true\n"), std::string::npos) << text;
    autostart::set_enabled(false, true, env, elsewhere);  // the switch holds off removals too
    EXPECT_TRUE(fs::exists(entry));
    autostart::set_enabled(false, false, env, elsewhere);
    EXPECT_FALSE(fs::exists(entry));
    autostart::set_enabled(false, false, env, elsewhere);  // already gone: fine
    EXPECT_FALSE(fs::exists(entry));
}

}  // namespace
}  // namespace quillomare::platform::setup::setup_install_test
