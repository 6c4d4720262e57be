// Showing files and folders: a folder opens through xdg-open, a file is shown selected by
// the file manager's service with a percent-encoded URI, and without a file manager its
// folder opens. The stand-in xdg-open first on PATH records its arguments.

#include "platform/setup_reveal.h"

#include "support/desktop_bus.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace quillomare::platform::setup::setup_reveal_test {
namespace {

namespace fs = std::filesystem;
using quillomare::testing::DesktopBus;
using Calls = std::vector<std::vector<std::string>>;

TEST(FileUri, PercentEncodesAllButTheUnreservedBytes) {
    EXPECT_EQ(file_uri("/home/a/a #b%c \xC3\xA9.txt"), "file:///home/a/a%20%23b%25c%20%C3%A9.txt");
    EXPECT_EQ(file_uri("/x/A-Z_a.b~9"), "file:///x/A-Z_a.b~9");
    EXPECT_EQ(file_uri("/q/?&'\"$`\\\n"), "file:///q/%3F%26%27%22%24%60%5C%0A");
}

// A folder with a stand-in xdg-open on PATH and the one-argument-a-line record it writes.
struct Reveal : ::testing::Test {
    fs::path dir;
    std::string old_path;
    void SetUp() override {
        char tmpl[] = "/tmp/qm-reveal-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        fs::create_directories(dir / "bin");
        std::ofstream(dir / "bin" / "xdg-open")
            << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (dir / "opened.tmp").string()
            << "'\nmv '" << (dir / "opened.tmp").string() << "' '" << (dir / "opened").string() << "'\n";
        fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
        old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", ((dir / "bin").string() + ":" + old_path).c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", old_path.c_str(), 1);
        fs::remove_all(dir);
    }
    // What the stand-in was given; empty when it did not run within 20 s.
    std::string opened() const {
        for (int i = 0; i < 2000 && !fs::exists(dir / "opened"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return quillomare::testing::slurp(dir / "opened");
    }
};

TEST_F(Reveal, AFolderOpensAndAFileIsShownSelected) {
    DesktopBus bus(QM_TEST_TOOLS_DIR);
    if (!bus.ready()) GTEST_SKIP() << "dbus-daemon is not available";
    const auto file = dir / "a #b%c \xC3\xA9.txt";
    std::ofstream(file) << "x";
    reveal_in_explorer(file);
    reveal_in_explorer(dir / "gone.txt");
    ASSERT_TRUE(bus.wait_count(2));
    EXPECT_EQ(bus.calls(), (Calls{{"ShowItems", file_uri(file), ""}, {"ShowItems", file_uri(dir / "gone.txt"), ""}}));
    EXPECT_EQ(file_uri(file), "file://" + dir.string() + "/a%20%23b%25c%20%C3%A9.txt");
    EXPECT_FALSE(fs::exists(dir / "opened"));

    reveal_in_explorer(dir / "bin");
    EXPECT_EQ(opened(), (dir / "bin").string() + "\n");
    EXPECT_EQ(bus.calls().size(), 2u);
}

TEST_F(Reveal, WithoutAFileManagerTheFolderOpens) {
    DesktopBus bus(QM_TEST_TOOLS_DIR, {"org.freedesktop.Notifications"});
    if (!bus.ready()) GTEST_SKIP() << "dbus-daemon is not available";
    const auto file = dir / "it's $(id).txt";
    std::ofstream(file) << "x";
    reveal_in_explorer(file);
    EXPECT_EQ(opened(), dir.string() + "\n");
    EXPECT_TRUE(bus.calls().empty());
}

TEST_F(Reveal, OpenArgumentsStayWhole) {
    open_in_explorer({"/tmp/a b;$(touch pwned)", "`id`"});
    EXPECT_EQ(opened(), "/tmp/a b;$(touch pwned)\n`id`\n");
    EXPECT_FALSE(fs::exists("pwned"));
}

}  // namespace
}  // namespace quillomare::platform::setup::setup_reveal_test
