// The driver installation over the simulated driver, with real files, bsdtar and root's
// rights (skipped when the test does not run as root), its file policy, and the
// uninstaller's lines for the virtual display.

#include "platform/linux/video/vdd_install.h"

#include "app/temp_dir.h"
#include "core/log.h"
#include "platform/linux/video/install_policy.h"
#include "support/child.h"
#include "support/xvfb.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace quillomare::testing::vdd_install_test {

namespace inst = quillomare::platform::linux::video::vdd_install;
namespace policy = quillomare::platform::linux::video::install_policy;
namespace sim = quillomare::platform::sim;
namespace stdfs = std::filesystem;
using quillomare::core::log::Capture;

constexpr std::string_view target = "quillomare_platform::video::vdd_install";
const std::string settings_text = "<vdd><width>1920</width><height>1080</height><g_refresh_rate>60</g_refresh_rate></vdd>";

// A package made by the test: the driver's folder with the files named (all four unless
// told otherwise), zipped by bsdtar.
stdfs::path make_package(const stdfs::path& where, std::vector<std::string_view> files = {std::begin(inst::package_files),
                                                                                          std::end(inst::package_files)}) {
    const stdfs::path src = where / "src";
    stdfs::create_directories(src / "VirtualDisplayDriver");
    for (auto f : files) write_all(src / "VirtualDisplayDriver" / std::string(f), f == "vdd_settings.xml" ? settings_text : "x");
    const stdfs::path zip = where / "package.zip";
    EXPECT_EQ(run_program({"/usr/bin/bsdtar", "-a", "-cf", zip.string(), "-C", src.string(), "VirtualDisplayDriver"}), 0);
    stdfs::remove_all(src);
    return zip;
}

struct Install : ::testing::Test {
    TempDir dir;
    stdfs::path sim_dir = dir.path() / "vdd";
    stdfs::path downloads = dir.path() / "downloads";
    std::optional<sim::VddDriver> driver;
    inst::InstallContext context;

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the installation runs as root";
        stdfs::create_directories(sim_dir);
        stdfs::create_directories(downloads);
        driver.emplace(sim_dir);
        context.archive = make_package(downloads);
        context.package = {"25.7.23", *inst::file_sha256(context.archive), "", ""};
        context.program_data = sim::vdd_program_data(sim_dir);
        context.settings_folder = sim::vdd_settings_folder(sim_dir);
        context.driver = &*driver;
    }
    std::string log_line() { return read_all(downloads / "install.log"); }
    stdfs::path extraction() { return context.program_data / "vdd-25.7.23"; }
    stdfs::path staged() { return context.program_data / "vdd-25.7.23.zip"; }
};

TEST_F(Install, AFreshInstallPutsEverythingInPlaceAndASecondOneChangesNothing) {
    {
        Capture log;
        ASSERT_TRUE(inst::install_vdd(context));
        EXPECT_EQ(log_line(), "ok: driver + devnode + settings in place\n");
        EXPECT_TRUE(log.contains(target, "Root\\MttVDD devnode created"));
        EXPECT_TRUE(log.contains(target, "VDD settings reload skipped (driver not running yet)"));
    }
    EXPECT_EQ(read_all(context.settings_folder / "vdd_settings.xml"), settings_text);
    EXPECT_FALSE(stdfs::exists(staged()));
    EXPECT_TRUE(stdfs::exists(extraction() / "VirtualDisplayDriver" / "MttVDD.inf"));
    for (const auto& folder : {context.program_data, context.settings_folder, extraction()}) {
        struct stat st{};
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0755u) << folder;
    }
    auto status = driver->device_status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->state, platform::video::vdd::DriverState::Running);
    EXPECT_EQ(driver->find_displays().size(), 1u);

    Capture log;
    ASSERT_TRUE(inst::install_vdd(context));
    EXPECT_EQ(log_line(), "ok: driver + devnode + settings in place\n");
    EXPECT_TRUE(log.contains(target, "Root\\MttVDD devnode already present — not creating another"));
    EXPECT_TRUE(log.contains(target, "the devnode already carries this driver — nothing to update"));
    const auto s = *sim::load_vdd_state(sim_dir);
    EXPECT_EQ(s.devnodes_created, 1u);
    EXPECT_EQ(s.driver_installs, 1u);
}

TEST_F(Install, EachRefusalEndsTheInstallWithItsLineInTheLog) {
    struct Case {
        const char* name;
        std::function<void()> setup;
        std::string error;
    } cases[] = {
        {"not elevated", [&] { context.elevated = [] { return false; }; }, "the install verb must run elevated"},
        {"a digest that differs",
         [&] { context.package.sha256 = std::string(64, '0'); },
         "the package does not match the pinned SHA-256 (got " + *inst::file_sha256(context.archive) + ")"},
        {"no digest pinned", [&] { context.package.sha256.clear(); }, std::string(inst::no_package_pinned)},
        {"not a zip",
         [&] {
             write_all(context.archive, "not a zip");
             context.package.sha256 = *inst::file_sha256(context.archive);
         },
         "package extraction failed: "},
        {"the third file missing (and the fourth)",
         [&] {
             context.archive = make_package(downloads, {"MttVDD.inf", "MttVDD.dll"});
             context.package.sha256 = *inst::file_sha256(context.archive);
         },
         "the package is missing mttvdd.cat"},
        {"the second and third missing: only the first is named",
         [&] {
             context.archive = make_package(downloads, {"MttVDD.inf", "vdd_settings.xml"});
             context.package.sha256 = *inst::file_sha256(context.archive);
         },
         "the package is missing MttVDD.dll"},
        {"no simulated driver", [&] { context.driver = nullptr; }, std::string(inst::no_driver_on_linux)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto saved = context;
        c.setup();
        auto done = inst::install_vdd(context);
        ASSERT_FALSE(done);
        EXPECT_NE(done.error().find(c.error), std::string::npos) << done.error();
        EXPECT_EQ(log_line(), "error: " + done.error() + "\n");
        EXPECT_FALSE(stdfs::exists(context.settings_folder / "vdd_settings.xml"));
        context = saved;
    }
}

TEST_F(Install, AMismatchingDigestLeavesTheExtractionFolderAsItWas) {
    stdfs::create_directories(extraction());
    write_all(extraction() / "earlier", "kept");
    context.package.sha256 = std::string(64, 'a');
    ASSERT_FALSE(inst::install_vdd(context));
    EXPECT_EQ(read_all(extraction() / "earlier"), "kept");
    EXPECT_FALSE(stdfs::exists(staged()));  // the staged copy goes, the given archive stays
    EXPECT_TRUE(stdfs::exists(context.archive));
}

TEST_F(Install, RunUnelevatedTheVerbRefusesAndSaysSoInTheLog) {
    // As nobody: the folder of the archive is open to it so that it can write install.log.
    stdfs::permissions(dir.path(), stdfs::perms::all);
    stdfs::permissions(downloads, stdfs::perms::all);
    stdfs::permissions(context.archive, stdfs::perms::all);
    context.elevated = nullptr;
    const int status = in_child([&] {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
        ::_exit(inst::install_vdd(context) ? 1 : 0);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(log_line(), "error: the install verb must run elevated\n");
    EXPECT_FALSE(stdfs::exists(context.program_data));
}

TEST_F(Install, LinksAtTheStagedPathTheSettingsFileAndTheLogAreRemovedAsLinks) {
    const stdfs::path victim_dir = dir.path() / "victims";
    stdfs::create_directories(victim_dir);
    for (auto name : {"a", "b", "c"}) write_all(victim_dir / name, "untouched");
    stdfs::create_directories(context.program_data);
    stdfs::create_directories(context.settings_folder);
    stdfs::create_symlink(victim_dir / "a", staged());
    stdfs::create_symlink(victim_dir / "b", context.settings_folder / "vdd_settings.xml");
    stdfs::create_symlink(victim_dir / "c", downloads / "install.log");
    ASSERT_TRUE(inst::install_vdd(context));
    for (auto name : {"a", "b", "c"}) EXPECT_EQ(read_all(victim_dir / name), "untouched") << name;
    EXPECT_FALSE(stdfs::is_symlink(context.settings_folder / "vdd_settings.xml"));
    EXPECT_FALSE(stdfs::is_symlink(downloads / "install.log"));
    EXPECT_EQ(log_line(), "ok: driver + devnode + settings in place\n");
}

TEST(InstallPolicy, DescriptionsRemovalLinesAndWhatForceRemoveTouches) {
    TempDir dir;
    const stdfs::path missing = dir.path() / "missing";
    EXPECT_EQ(policy::describe_path(missing), "absent");
    EXPECT_EQ(policy::remove_file_line(missing), missing.string() + ": not present");
    const stdfs::path folder = dir.path() / "folder";
    stdfs::create_directories(folder / "inner");
    ::chmod(folder.c_str(), 0755);
    EXPECT_TRUE(policy::describe_path(folder).starts_with("a directory, attributes 0x41ed, ")) << policy::describe_path(folder);
    EXPECT_TRUE(policy::describe_path(folder).ends_with(" 0755]")) << policy::describe_path(folder);

    // A link inside a tree is removed as a link: what it points to stays.
    const stdfs::path outside = dir.path() / "outside";
    stdfs::create_directories(outside);
    write_all(outside / "keep", "k");
    stdfs::create_directory_symlink(outside, folder / "inner" / "link");
    ASSERT_TRUE(policy::force_remove(folder, "clearing"));
    EXPECT_FALSE(stdfs::exists(folder));
    EXPECT_EQ(read_all(outside / "keep"), "k");
    // A link in the way of a file goes as a link.
    stdfs::create_symlink(outside / "keep", dir.path() / "in-the-way");
    ASSERT_TRUE(policy::force_remove(dir.path() / "in-the-way", "clearing"));
    EXPECT_EQ(read_all(outside / "keep"), "k");
    EXPECT_EQ(policy::remove_file_line(outside), outside.string() + ": removed");

    const auto ran = policy::run_hidden("no-such-tool-here", {"x"});
    EXPECT_FALSE(ran.success);
    EXPECT_TRUE(ran.text.starts_with("cannot run no-such-tool-here: ")) << ran.text;
    const auto echoed = policy::run_hidden("sh", {"-c", "echo out; echo err >&2; exit 3"});
    EXPECT_FALSE(echoed.success);
    EXPECT_EQ(echoed.text, "out\nerr\n");
}

TEST(VddPurge, TheDriverStoreBlockNamingTheDriversInfIsTheOneRemoved) {
    struct Case {
        const char* name;
        std::string listing;
        std::optional<std::string> want;
    } cases[] = {
        {"capital letters", "Published Name: oem3.inf\r\nOriginal Name: other.inf\r\n\r\nPublished Name:  oem12.inf\r\n"
                            "Original Name:   MTTVDD.INF\r\n",
         "oem12.inf"},
        {"named before any published name", "Original Name: mttvdd.inf\r\nPublished Name: oem4.inf\r\n", std::nullopt},
        {"an empty key forgets", "Published Name: oem5.inf\n: x\nOriginal Name: mttvdd.inf\n", std::nullopt},
        {"oem.inf is too short to count", "Published Name: oem\nOriginal Name: mttvdd.inf\n", std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(inst::published_name(c.listing), c.want) << c.name;
}

TEST(VddPurge, EveryNodeThePackageAndTheSettingsFolderGetALine) {
    TempDir dir;
    auto s = sim::VddState::installed();
    s.devnodes.push_back({});
    s.devnodes.back().instance_id = "ROOT\\DISPLAY\\0001";
    s.devnodes.push_back({"PCI\\VEN_1234", true, 0, true, "PCI\\OTHER"});
    ASSERT_TRUE(sim::save_vdd_state(dir.path(), s));
    const stdfs::path settings = sim::vdd_settings_folder(dir.path());
    stdfs::create_directories(settings);
    sim::VddDriver driver(dir.path());
    EXPECT_EQ(inst::purge_lines(&driver, settings),
              (std::vector<std::string>{"virtual display devnode ROOT\\DISPLAY\\0000: removed",
                                        "virtual display devnode ROOT\\DISPLAY\\0001: removed",
                                        "virtual display driver oem42.inf: removed from the driver store",
                                        settings.string() + ": removed"}));
    EXPECT_EQ(sim::load_vdd_state(dir.path())->devnodes.size(), 1u);  // not the driver's
    EXPECT_EQ(inst::purge_lines(&driver, settings),
              (std::vector<std::string>{"virtual display devnode: none present",
                                        "virtual display driver: not in the driver store",
                                        settings.string() + ": not present"}));
    EXPECT_EQ(inst::purge_lines(nullptr, std::nullopt),
              (std::vector<std::string>{"virtual display devnode: none present",
                                        "virtual display driver: not in the driver store"}));
}

}  // namespace quillomare::testing::vdd_install_test
