#include "platform/uia/uia_install.h"

#include "platform/sim/uia.h"
#include "platform/uia/uia_install_admin.h"
#include "platform/uia/uia_install_service.h"
#include "platform/uia/uia_rig.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace quillomare::testing::uia_install_test {
namespace {

using namespace uia_rig;
using namespace std::chrono_literals;
namespace ui = platform::uia_install;
namespace sim = platform::sim;
namespace stdfs = std::filesystem;
using platform::setup::HelperStatus;
using platform::setup::HelperTarget;

// The install runs on real files in a temporary folder; the service manager is simulated.
// Making folders root's needs root (CI runs as root).
struct InstallRig {
    InstallRig() {
        ::chmod(dir.path().c_str(), 0755);
        stdfs::create_directories(exe().parent_path());
        write_all(exe(), "the running program, build 2");
        context.places = places;
        context.own_exe = exe();
        context.service = &service;
        context.log = &log;
        context.own_pid = 4242;
    }
    stdfs::path exe() const { return dir.path() / "bin" / "quillomare"; }
    stdfs::path aside() const { return places.helper_dir / "quillomare.old-4242"; }

    TempDir dir;
    core::ManualClock clock;
    uia::HelperPlaces places{dir.path() / "opt" / "quillomare", dir.path() / "var" / "quillomare"};
    sim::ServiceControl service;
    uia::HelperLog log{places, clock};
    ui::InstallContext context;
};

bool skip_without_root() { return ::geteuid() != 0; }

// A POSIX access list as the kernel keeps it (it refuses a malformed one): version 2, then
// entries of tag u16, permissions u16 and id u32, in tag order.
constexpr std::uint16_t acl_user = 0x02, acl_group = 0x08;
bool set_access_list(const stdfs::path& path, std::uint16_t tag, std::uint16_t perm, std::uint16_t mask) {
    std::vector<std::uint8_t> bytes;
    auto put = [&](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto entry = [&](std::uint16_t t, std::uint16_t p, std::uint32_t id) {
        put(t, 2);
        put(p, 2);
        put(id, 4);
    };
    constexpr std::uint32_t none = 0xFFFFFFFF;
    put(2, 4);
    entry(0x01, 7, none);
    if (tag == acl_user) entry(acl_user, perm, 65534);
    entry(0x04, 5, none);
    if (tag == acl_group) entry(acl_group, perm, 65534);
    entry(0x10, mask, none);
    entry(0x20, 5, none);
    return ::setxattr(path.c_str(), "system.posix_acl_access", bytes.data(), bytes.size(), 0) == 0;
}

TEST(InstallUiaService, FirstInstall) {
    if (skip_without_root()) GTEST_SKIP() << "making folders root's needs root";
    InstallRig rig;
    auto done = ui::install_uia_service(rig.context);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(slurp(rig.places.staged_exe()), "the running program, build 2");
    EXPECT_FALSE(stdfs::exists(rig.places.staged_new()));
    EXPECT_EQ(log_texts(rig.places), (std::vector<std::string>{
                                         fmt::format("install: staging {} -> {}", rig.exe().string(),
                                                     rig.places.staged_exe().string()),
                                         "install: service created and started",
                                     }));
    EXPECT_EQ(rig.service.calls(), (std::vector<std::string>{"create", "start"}));
    const auto def = rig.service.definition();
    ASSERT_TRUE(def);
    EXPECT_EQ(def->name, "quillomare-uia");
    EXPECT_EQ(def->display_name, "Quillomare UIAccess Helper");
    EXPECT_EQ(def->description,
              "Lets a computer you control this PC from click Windows administrator prompts (Quillomare, ADR-095).");
    EXPECT_EQ(def->command_line, rig.places.staged_exe().string() + " --uia-service");
    for (const auto& folder : {rig.places.helper_dir, rig.places.data_dir}) {
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 0777, 0755u);
    }
    EXPECT_EQ(ui::helper_status(rig.places, rig.exe(), rig.service), HelperStatus::Running);
}

TEST(InstallUiaService, OverARunningServiceAndItsLeftovers) {
    if (skip_without_root()) GTEST_SKIP() << "making folders root's needs root";
    InstallRig rig;
    stdfs::create_directories(rig.places.helper_dir);
    write_all(rig.places.staged_exe(), "build 1");
    write_all(rig.places.helper_dir / "quillomare.old-123", "left by an earlier swap");
    rig.service.install_running(ui::helper_service_definition(rig.places.staged_exe()));
    rig.service.set_stop_lag(3);
    int sleeps = 0;
    rig.context.sleep = [&](std::chrono::milliseconds d) {
        EXPECT_EQ(d, 100ms);
        ++sleeps;
    };
    EXPECT_EQ(ui::helper_status(rig.places, rig.exe(), rig.service), HelperStatus::Stale);

    auto done = ui::install_uia_service(rig.context);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(rig.service.calls(), (std::vector<std::string>{"stop", "remove", "create", "start"}));
    EXPECT_EQ(sleeps, 3);
    EXPECT_EQ(slurp(rig.places.staged_exe()), "the running program, build 2");
    EXPECT_FALSE(stdfs::exists(rig.places.helper_dir / "quillomare.old-123"));
    EXPECT_FALSE(stdfs::exists(rig.aside()));
    EXPECT_EQ(ui::helper_status(rig.places, rig.exe(), rig.service), HelperStatus::Running);
}

TEST(InstallUiaService, AFailedSwapPutsTheOldCopyBackAndRestartsIt) {
    if (skip_without_root()) GTEST_SKIP() << "making folders root's needs root";
    InstallRig rig;
    stdfs::create_directories(rig.places.helper_dir);
    write_all(rig.places.staged_exe(), "build 1");
    rig.service.install_running(ui::helper_service_definition(rig.places.staged_exe()));
    // The rename of the new copy into place fails (a seam: as root no real rename does).
    rig.context.rename = [&](const stdfs::path& from, const stdfs::path& to) {
        if (from == rig.places.staged_new()) return std::make_error_code(std::errc::permission_denied);
        std::error_code ec;
        stdfs::rename(from, to, ec);
        return ec;
    };
    auto done = ui::install_uia_service(rig.context);
    ASSERT_FALSE(done);
    const std::string error = std::make_error_code(std::errc::permission_denied).message();
    EXPECT_EQ(done.error(), fmt::format("replacing {}: {}", rig.places.staged_exe().string(), error));
    EXPECT_EQ(slurp(rig.places.staged_exe()), "build 1");
    EXPECT_FALSE(stdfs::exists(rig.places.staged_new()));
    EXPECT_FALSE(stdfs::exists(rig.aside()));
    EXPECT_EQ(rig.service.calls(), (std::vector<std::string>{"stop", "start"}));
    const auto lines = log_texts(rig.places);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "install: old service restarted");
    EXPECT_EQ(lines[2], "install: swap FAILED — " + error);

    // The restart fails too: said in the log.
    rig.service.fail_start(std::string("The service did not respond."));
    EXPECT_FALSE(ui::install_uia_service(rig.context));
    EXPECT_EQ(log_texts(rig.places)[4], "install: restart FAILED — The service did not respond.");
}

TEST(InstallUiaService, EachStepEndsWithItsOwnError) {
    if (skip_without_root()) GTEST_SKIP() << "making folders root's needs root";
    {
        InstallRig rig;
        rig.context.own_exe = std::unexpected(std::string("No such file or directory"));
        EXPECT_EQ(ui::install_uia_service(rig.context).error(), "current_exe: No such file or directory");
    }
    {
        InstallRig rig;  // the running program is missing: nothing to copy
        stdfs::remove(rig.exe());
        auto done = ui::install_uia_service(rig.context);
        ASSERT_FALSE(done);
        EXPECT_TRUE(done.error().starts_with("copying to " + rig.places.staged_new().string() + ": ")) << done.error();
        EXPECT_TRUE(rig.service.calls().empty());
    }
    {
        InstallRig rig;
        stdfs::create_directories(rig.dir.path() / "opt");
        write_all(rig.places.helper_dir, "a file");
        EXPECT_TRUE(ui::install_uia_service(rig.context).error().starts_with("creating " + rig.places.helper_dir.string()));
    }
    const struct {
        const char* what;
        std::function<void(sim::ServiceControl&)> arrange;
        std::string error;
        std::string line;
    } steps[] = {
        {"manager", [](sim::ServiceControl& s) { s.fail_manager(true); }, "cannot open the service manager (not elevated?)", ""},
        {"create", [](sim::ServiceControl& s) { s.fail_create(std::string("Access is denied.")); },
         "could not create the service: Access is denied.", "install: create_service FAILED — Access is denied."},
        {"start", [](sim::ServiceControl& s) { s.fail_start(std::string("The service did not respond.")); },
         "the service did not start: The service did not respond.", "install: start FAILED — The service did not respond."},
    };
    for (const auto& step : steps) {
        InstallRig rig;
        step.arrange(rig.service);
        auto done = ui::install_uia_service(rig.context);
        ASSERT_FALSE(done) << step.what;
        EXPECT_EQ(done.error(), step.error) << step.what;
        if (!step.line.empty()) {
            EXPECT_EQ(log_texts(rig.places).back(), step.line) << step.what;
        }
    }
}

TEST(RemoveUiaService, RemovesTheServiceAndTheStagedCopy) {
    InstallRig rig;
    // Nothing installed: still a success.
    ASSERT_TRUE(ui::remove_uia_service(rig.context));
    EXPECT_EQ(log_texts(rig.places).back(), "install: service removed and staged binary deleted");

    stdfs::create_directories(rig.places.helper_dir);
    write_all(rig.places.staged_exe(), "build 1");
    write_all(rig.places.secret(), std::string(32, 's'));
    rig.service.install_running(ui::helper_service_definition(rig.places.staged_exe()));
    rig.service.fail_remove(std::string("Access is denied."));
    EXPECT_EQ(ui::remove_uia_service(rig.context).error(), "could not delete the service: Access is denied.");
    EXPECT_TRUE(stdfs::exists(rig.places.staged_exe()));
    rig.service.fail_remove(std::nullopt);
    ASSERT_TRUE(ui::remove_uia_service(rig.context));
    EXPECT_FALSE(rig.service.exists());
    EXPECT_FALSE(stdfs::exists(rig.places.staged_exe()));
    EXPECT_TRUE(stdfs::exists(rig.places.secret()));  // left to the uninstaller
    EXPECT_EQ(ui::helper_status(rig.places, rig.exe(), rig.service), HelperStatus::NotInstalled);
}

TEST(HelperStatus, ByStagedCopyAndServiceState) {
    InstallRig rig;
    write_all(rig.exe(), "build 2");
    EXPECT_EQ(ui::helper_status(rig.places, rig.exe(), rig.service), HelperStatus::NotInstalled);
    stdfs::create_directories(rig.places.helper_dir);
    stdfs::copy_file(rig.exe(), rig.places.staged_exe());
    stdfs::last_write_time(rig.places.staged_exe(), stdfs::last_write_time(rig.exe()));
    EXPECT_EQ(ui::helper_status(rig.places, rig.exe(), rig.service), HelperStatus::NotInstalled);  // no service
    rig.service.install_running(ui::helper_service_definition(rig.places.staged_exe()));
    EXPECT_EQ(ui::helper_status(rig.places, rig.exe(), rig.service), HelperStatus::Running);
    rig.service.send_stop();
    EXPECT_EQ(ui::helper_status(rig.places, rig.exe(), rig.service), HelperStatus::Stopped);
    // An update replaced the program without staging it again.
    write_all(rig.exe(), "build 3, longer");
    EXPECT_EQ(ui::helper_status(rig.places, rig.exe(), rig.service), HelperStatus::Stale);
    // Same size, another write time.
    write_all(rig.exe(), "build 2");
    stdfs::last_write_time(rig.exe(), stdfs::last_write_time(rig.places.staged_exe()) + 1h);
    EXPECT_EQ(ui::helper_status(rig.places, rig.exe(), rig.service), HelperStatus::Stale);
    EXPECT_EQ(ui::helper_status(rig.places, std::unexpected(std::string("gone")), rig.service), HelperStatus::Stale);
}

TEST(PendingChange, InFlightUntilTheStatusMovesOrThirtySecondsPass) {
    core::ManualClock clock;
    ui::PendingChange pending(clock);
    EXPECT_FALSE(pending.change_in_flight(HelperStatus::NotInstalled));
    pending.note_change_launched(HelperTarget::Installed);
    clock.advance(29s);
    EXPECT_TRUE(pending.change_in_flight(HelperStatus::NotInstalled));
    clock.advance(2s);
    EXPECT_FALSE(pending.change_in_flight(HelperStatus::NotInstalled));
    // The record is gone: even a status that would match it no longer counts.
    EXPECT_FALSE(pending.change_in_flight(HelperStatus::NotInstalled));

    pending.note_change_launched(HelperTarget::Removed);
    EXPECT_TRUE(pending.change_in_flight(HelperStatus::Running));
    EXPECT_FALSE(pending.change_in_flight(HelperStatus::NotInstalled));  // landed
    EXPECT_FALSE(pending.change_in_flight(HelperStatus::Running));       // and forgotten
}

TEST(RunElevated, ADeclinedPromptRecordsNothing) {
    core::log::Capture capture;
    sim::ElevationPrompt prompt;
    EXPECT_TRUE(ui::run_elevated(prompt, stdfs::path("/opt/quillomare/quillomare"), "--install-uia-service"));
    prompt.set_declined(std::string("The operation was canceled by the user."));
    EXPECT_FALSE(ui::run_elevated(prompt, stdfs::path("/opt/quillomare/quillomare"), "--remove-uia-service"));
    EXPECT_TRUE(capture.contains(ui::log_target,
                                 "the UAC-control change was not launched (consent declined?) verb=--remove-uia-service "
                                 "error=The operation was canceled by the user."));
    EXPECT_FALSE(ui::run_elevated(prompt, std::unexpected(std::string("gone")), "--install-uia-service"));
    EXPECT_TRUE(capture.contains(ui::log_target, "uia install: cannot find our own binary"));
    EXPECT_EQ(prompt.verbs(), std::vector<std::string>{"--install-uia-service"});
}

TEST(AdminOnly, RootsFilesInRootsFolder) {
    if (skip_without_root()) GTEST_SKIP() << "files of root need root";
    TempDir dir;
    const auto folder = dir.path() / "helper";
    const auto image = folder / "quillomare";
    stdfs::create_directories(folder);
    write_all(image, "image");
    ::chmod(folder.c_str(), 0755);
    ::chmod(image.c_str(), 0755);
    const stdfs::path where = "/opt/quillomare";
    EXPECT_TRUE(ui::check_admin_only(image, where));

    auto refusal = [&](const stdfs::path& p, const std::string& who) {
        return fmt::format("{} is writable by {} — install the service from an admin-only location (/opt/quillomare) "
                           "instead",
                           p.string(), who);
    };
    ::chmod(folder.c_str(), 0775);
    EXPECT_EQ(ui::check_admin_only(image, where).error(), refusal(folder, "gid 0"));
    ::chmod(folder.c_str(), 0755);
    ASSERT_EQ(::chown(image.c_str(), 65534, 65534), 0);
    EXPECT_EQ(ui::check_admin_only(image, where).error(), refusal(image, "uid 65534"));
    ::chmod(image.c_str(), 0757);
    EXPECT_EQ(ui::check_admin_only(image, where).error(), refusal(image, "uid 65534, everyone"));
    ASSERT_EQ(::chown(image.c_str(), 0, 0), 0);
    ::chmod(image.c_str(), 0755);
    // Access-list entries count as well, as far as the list's mask lets them write.
    const struct {
        std::uint16_t tag, perm, mask;
        const char* writers;  // none: admin-only
    } acls[] = {
        {acl_user, 7, 7, "gid 0, uid 65534"},
        {acl_group, 6, 6, "gid 0, gid 65534"},
        {acl_user, 7, 5, nullptr},
        {acl_user, 5, 7, "gid 0"},
    };
    for (const auto& a : acls) {
        ASSERT_TRUE(set_access_list(image, a.tag, a.perm, a.mask)) << std::strerror(errno);
        const auto checked = ui::check_admin_only(image, where);
        if (a.writers) {
            ASSERT_FALSE(checked) << a.writers;
            EXPECT_EQ(checked.error(), refusal(image, a.writers));
        } else {
            EXPECT_TRUE(checked) << checked.error();
        }
    }
    ASSERT_EQ(::removexattr(image.c_str(), "system.posix_acl_access"), 0);
    ::chmod(image.c_str(), 0755);
    // A link is judged by what it points at.
    const auto link = dir.path() / "link";
    stdfs::create_symlink(image, link);
    EXPECT_TRUE(ui::check_admin_only(link, where));
    // Doubt refuses.
    EXPECT_TRUE(ui::check_admin_only(folder / "missing", where).error().starts_with("stat(" + (folder / "missing").string()));

    // The service refuses such an image before it registers.
    ::chmod(folder.c_str(), 0777);
    uia::HelperLog log({dir.path() / "h", dir.path() / "d"});
    bool dispatched = false;
    auto refused = ui::uia_service(image, log, [&]() -> std::expected<void, std::string> {
        dispatched = true;
        return {};
    });
    ASSERT_FALSE(refused);
    EXPECT_FALSE(dispatched);
    EXPECT_TRUE(refused.error().starts_with("refusing to run the LocalSystem service from a user-writable image: " +
                                            folder.string() + " is writable by gid 0, everyone"))
        << refused.error();
    EXPECT_TRUE(log_texts(log.places()).back().starts_with("service: REFUSING to start as LocalSystem — "));
    ::chmod(folder.c_str(), 0755);
    auto by_hand = ui::uia_service(image, log, [] { return std::expected<void, std::string>(std::unexpected(
                                                            std::string("not started by the service manager"))); });
    EXPECT_EQ(by_hand.error(), "service dispatcher: not started by the service manager");
}

TEST(ServiceCommandLine, QuotesThePathAsTheSystemReadsItBack) {
    const std::pair<const char*, const char*> rows[] = {
        {R"(C:\Quillomare\quillomare.exe)", R"(C:\Quillomare\quillomare.exe)"},
        {R"(C:\Program Files\Quillomare\quillomare.exe)", R"("C:\Program Files\Quillomare\quillomare.exe")"},
        {R"(C:\dir with\trailing\)", R"("C:\dir with\trailing\\")"},
        {R"(a"b)", R"("a\"b")"},
        {R"(a\"b)", R"("a\\\"b")"},
        {"tab\there", "\"tab\there\""},
        {"", R"("")"},
    };
    for (auto [in, want] : rows) EXPECT_EQ(ui::quote_argument(in), want) << in;
    EXPECT_EQ(ui::helper_service_definition("/opt/my apps/quillomare").command_line,
              "\"/opt/my apps/quillomare\" --uia-service");
}

TEST(PurgeLines, ServiceAndFolder) {
    sim::ServiceControl service;
    EXPECT_EQ(ui::purge_service_line(service), "UIAccess service: not installed");
    service.install_running({});
    service.fail_remove(std::string("Access is denied."));
    EXPECT_EQ(ui::purge_service_line(service), "UIAccess service: DELETE FAILED — Access is denied.");
    service.fail_remove(std::nullopt);
    EXPECT_EQ(ui::purge_service_line(service), "UIAccess service: stopped and deleted");

    TempDir dir;
    const auto data = dir.path() / "Quillomare";
    EXPECT_EQ(ui::purge_folder_line(data), data.string() + ": not present");
    stdfs::create_directories(data / "sub");
    write_all(data / "sub" / "uia-helper.log", "x");
    EXPECT_EQ(ui::purge_folder_line(data), data.string() + ": removed");
    EXPECT_FALSE(stdfs::exists(data));
}

TEST(PurgeReport, WithoutElevationOneLineAndNothingTouched) {
    sim::ServiceControl service;
    service.install_running({});
    TempDir dir;
    const auto data = dir.path() / "Quillomare";
    stdfs::create_directories(data);
    write_all(data / "uia-helper.log", "x");
    bool display_cleaned = false;
    auto display = [&] {
        display_cleaned = true;
        return std::vector<std::string>{"virtual display devnode: none present"};
    };
    EXPECT_EQ(ui::purge_report(false, service, data, display),
              std::vector<std::string>{"not elevated — nothing removed (re-run the uninstaller and accept the prompt)"});
    EXPECT_TRUE(stdfs::exists(data / "uia-helper.log"));
    EXPECT_TRUE(service.calls().empty());
    EXPECT_FALSE(display_cleaned);

    // Elevated: every step in its order, a failed one stopping none of the others.
    service.fail_remove(std::string("Access is denied."));
    EXPECT_EQ(ui::purge_report(true, service, data, display),
              (std::vector<std::string>{"UIAccess service: DELETE FAILED — Access is denied.",
                                        "firewall: no rules on this platform", "virtual display devnode: none present",
                                        data.string() + ": removed", std::string(ui::purge_closing_note)}));
    EXPECT_FALSE(stdfs::exists(data));
}

}  // namespace
}  // namespace quillomare::testing::uia_install_test
