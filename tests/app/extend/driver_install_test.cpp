// The host pipeline's answer to a start that failed for want of the driver or of its
// monitor: the download into the cache with its digest check, the consent and the elevated
// run with their failure texts, the one repair per process, and the start once more.

#include "app/extend/driver_install.h"

#include "app/temp_dir.h"
#include "core/log.h"
#include "platform/linux/video/vdd_install.h"
#include "support/service_stub.h"

#include <gtest/gtest.h>

namespace quillomare::testing::driver_install_test {

using namespace quillomare::app::extend::driver_install;
namespace stdfs = std::filesystem;
using quillomare::core::log::Capture;

// Gives after_failed_start the text of a failed start and checks its answer: start again, fail
// with a text, or stop because the session is over. In the Branch tests the services are lambdas
// over the fixture's fields, so a test sets fields before it calls go and afterwards reads what
// the lambdas recorded. The cache folder and the repaired flag last for one test, so a later go
// sees what an earlier one left. The last test runs the real download against a local HTTPS stub.
constexpr std::string_view target = "quillomare_app::extend::host";
// The error text picks the branch: this one leads to the download and install, no_monitor to the
// settings check, and an unrelated text comes back unchanged.
const std::string not_installed = "the virtual display driver is not installed (extend first-use will install it)";
const std::string no_monitor = "the virtual display driver is installed but its virtual monitor did not start — …";
// Hashed in SetUp for the pinned digest and also served by default, so an untouched fixture
// downloads a matching package.
const std::string package_bytes = "the driver package";

// Services whose download serves `served` (or fails) and whose elevated run answers `run`.
struct Branch : ::testing::Test {
    TempDir dir;
    Services services;
    std::vector<std::string> fetched;
    // Empty makes both routes fail; other bytes give a download that succeeds but misses the
    // digest.
    std::optional<std::string> served = package_bytes;
    bool api_fails = false;
    ElevatedRun run;
    int elevations = 0;
    std::optional<std::string> settings;
    std::vector<std::uint8_t> phases;
    bool over = false;
    // Passed by reference into each after_failed_start call, it carries the once-per-process rule;
    // the new fixture of each test starts it at false.
    std::atomic<bool> repaired{false};

    void SetUp() override {
        const stdfs::path source = dir.path() / "source.zip";
        write_all(source, package_bytes);
        services.package = {"25.7.23", *platform::linux::video::vdd_install::file_sha256(source), "https://api/asset",
                            "https://direct/file.zip"};
        services.cache_folder = dir.path() / "cache" / "quillomare-vdd";
        // Captures this, so the fields are read at call time and a test may change them between
        // two calls of go.
        services.download = [this](std::string_view url, const stdfs::path& to,
                                   std::optional<std::string_view> accept) -> std::expected<void, std::string> {
            fetched.push_back(std::string(url) + (accept ? " " + std::string(*accept) : ""));
            if (url == services.package.api_url && api_fails) return std::unexpected(std::string("HTTP 404"));
            if (!served) return std::unexpected(std::string("cannot reach the update server: timed out"));
            write_all(to, *served);
            return {};
        };
        services.elevate = [this](const stdfs::path& archive) {
            ++elevations;
            EXPECT_EQ(archive, cached_archive(services));
            return run;
        };
        services.read_settings = [this] { return settings; };
    }
    Outcome go(const std::string& error) {
        return after_failed_start(error, services,
                                  Hooks{[this](std::uint8_t p) { phases.push_back(p); }, [this] { return over; }},
                                  repaired);
    }
};

TEST_F(Branch, AMissingDriverIsFetchedInstalledAndStartedOnceMore) {
    Capture log;
    const auto outcome = go(not_installed);
    EXPECT_EQ(outcome.next, Next::StartAgain);
    EXPECT_EQ(fetched, std::vector<std::string>{"https://api/asset application/octet-stream"});
    EXPECT_EQ(elevations, 1);
    // The closing 1 comes after the install and while the session still lasts: the test that sets
    // over sees just 3 and 2.
    EXPECT_EQ(phases, (std::vector<std::uint8_t>{3, 2, 1}));
    EXPECT_EQ(read_all(services.cache_folder / "VirtualDisplayDriver-25.7.23.zip"), package_bytes);
    for (auto line : {"extend first use: fetching the pinned virtual display driver package",
                      "driver package verified — asking for the one-time install consent",
                      "virtual display driver installed or repaired — retrying"})
        EXPECT_TRUE(log.contains(target, line)) << line;
    // A cached archive with the right digest is installed without a download.
    fetched.clear();
    // This also shows that repaired does not limit this branch: a missing driver may be installed
    // again in the same process.
    EXPECT_EQ(go(not_installed).next, Next::StartAgain);
    EXPECT_TRUE(fetched.empty());
    EXPECT_EQ(elevations, 2);
}

TEST_F(Branch, EachFailureOfTheDownloadAndTheElevatedRunEndsTheSessionWithItsCause) {
    using K = ElevatedRun::Kind;
    struct Case {
        const char* name;
        std::function<void(Branch&)> setup;
        // Compared as a prefix, since some messages run on, such as the mismatch after "expected
        // ".
        std::string text;
    } cases[] = {
        {"both routes fail", [](Branch& b) { b.served.reset(); },
         "driver download failed: api route: cannot reach the update server: timed out; direct route: cannot reach the "
         "update server: timed out"},
        {"a download that does not match",
         [](Branch& b) { b.served = "something else"; },
         "driver download failed: the downloaded driver package does not match the pinned SHA-256: checksum mismatch — "
         "expected "},
        {"no package pinned", [](Branch& b) { b.services.package.sha256.clear(); },
         "driver download failed: this build pins no virtual display driver package"},
        {"declined", [](Branch& b) { b.run = {K::Declined, 0, {}}; },
         "driver install failed: the driver install was declined at the consent prompt"},
        {"no binary", [](Branch& b) { b.run = {K::NoBinary, 0, "gone"}; }, "driver install failed: cannot find our own binary (gone)"},
        {"elevation fails", [](Branch& b) { b.run = {K::Failed, 0, "no prompt"}; }, "driver install failed: elevation failed (no prompt)"},
        {"no process", [](Branch& b) { b.run = {K::NoProcess, 0, {}}; }, "driver install failed: elevation returned no process"},
        {"timed out", [](Branch& b) { b.run = {K::TimedOut, 0, {}}; }, "driver install failed: the driver install timed out"},
        {"exit 1 with a log",
         [](Branch& b) {
             // The cause is taken from install.log: the leading spaces and both "error: " prefixes
             // are dropped, which leaves "the package is missing mttvdd.cat".
             b.run = {K::Exited, 1, {}};
             stdfs::create_directories(b.services.cache_folder);
             write_all(b.services.cache_folder / "install.log", "  error: error: the package is missing mttvdd.cat\n");
         },
         "driver install failed: the driver install failed: the package is missing mttvdd.cat"},
        {"exit 2 and no log", [](Branch& b) { b.run = {K::Exited, 2, {}}; },
         "driver install failed: the driver install failed: exit 2, and "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A verified archive left by one case could spare a later one its download, and a download
        // failure would then not show. The install.log of the exit 1 case would also answer for
        // the exit 2 case, which expects none.
        stdfs::remove_all(services.cache_folder);
        served = package_bytes;
        run = {};
        // The case without a pinned package clears the digest, so the package is put back after
        // each round.
        const auto saved = services.package;
        c.setup(*this);
        const auto outcome = go(not_installed);
        EXPECT_EQ(outcome.next, Next::Fail);
        EXPECT_TRUE(outcome.text.starts_with(c.text)) << outcome.text;
        services.package = saved;
    }
    // The mismatching download is deleted.
    stdfs::remove_all(services.cache_folder);
    // The loop's last round left the good bytes in served. The cache path is checked afterwards
    // because that is where the next failed start looks for an archive.
    served = "something else";
    EXPECT_EQ(go(not_installed).next, Next::Fail);
    EXPECT_FALSE(stdfs::exists(cached_archive(services)));
}

TEST_F(Branch, TheApiRouteFailingFallsBackToTheDirectOne) {
    api_fails = true;
    EXPECT_EQ(go(not_installed).next, Next::StartAgain);
    EXPECT_EQ(fetched, (std::vector<std::string>{"https://api/asset application/octet-stream", "https://direct/file.zip"}));
}

TEST_F(Branch, TheSettingsRepairRunsOncePerProcessAndOnlyForOurOwnSettings) {
    // A width of 1920 is not taken for our generated settings, so they are left alone: no elevated
    // run, and the start's error comes back word for word.
    settings = "<vdd><width>1920</width></vdd>";
    {
        Capture log;
        const auto outcome = go(no_monitor);
        EXPECT_EQ(outcome.next, Next::Fail);
        EXPECT_EQ(outcome.text, no_monitor);
        EXPECT_TRUE(log.contains(target, "the virtual monitor did not start, but the driver already has its own settings"));
        EXPECT_EQ(elevations, 0);
    }
    // The refusal above did not use up the one repair: with settings that count as ours, the same
    // error now leads to an elevated run and a new start.
    settings = "<vdd><width>2240</width></vdd>";
    {
        Capture log;
        EXPECT_EQ(go(no_monitor).next, Next::StartAgain);
        EXPECT_TRUE(log.contains(target, "still has Quillomare's own generated driver settings — repairing (ADR-161)"));
        EXPECT_EQ(elevations, 1);
    }
    Capture log;
    // The settings still read as ours, but repaired is now set, so the original error ends the
    // session. Without the flag, a repair that does not help would ask for consent again at each
    // failed start.
    const auto again = go(no_monitor);
    EXPECT_EQ(again.next, Next::Fail);
    EXPECT_EQ(again.text, no_monitor);
    EXPECT_TRUE(log.contains(target, "driver settings repair already attempted this run — not asking again"));
    EXPECT_EQ(elevations, 1);
    // An unreadable settings file is repaired too (once, and it was).
    settings.reset();
    EXPECT_EQ(go(no_monitor).next, Next::Fail);
}

TEST_F(Branch, TheSessionEndingDuringTheConsentStartsNothingAndOtherErrorsPassThrough) {
    // True from the beginning, yet elevations still reaches 1: the session's end holds back the
    // new start, not the install.
    over = true;
    Capture log;
    EXPECT_EQ(go(not_installed).next, Next::Over);
    EXPECT_TRUE(log.contains(target, "driver installed, but the extend session is over — not starting"));
    EXPECT_EQ(phases, (std::vector<std::uint8_t>{3, 2}));
    // This text names neither driver trouble, so no elevated run is added to the one above, and
    // over being true does not turn the answer into Over.
    const auto other = go("no H.264 encoder: none");
    EXPECT_EQ(other.next, Next::Fail);
    EXPECT_EQ(other.text, "no H.264 encoder: none");
    EXPECT_EQ(elevations, 1);
}

TEST_F(Branch, ThePackagedBuildWithTheStoreSwitchThrownInstallsNothing) {
    services.packaged = true;
    // The refusal comes before the download, so fetched stays empty.
    services.store_switch_thrown = [] { return true; };
    Capture log;
    const auto outcome = go(not_installed);
    EXPECT_EQ(outcome.next, Next::Fail);
    EXPECT_TRUE(outcome.text.starts_with("installing the virtual display driver is switched off for the Microsoft Store"));
    EXPECT_TRUE(log.contains(target, "driver install refused: the Store switch is thrown (ADR-225)"));
    EXPECT_TRUE(fetched.empty());
}

// This computer's download route, through curl to a loopback HTTPS server: the asset
// address refused, the direct one served, the archive verified and handed to the install run.
TEST(SystemServices, TheDriverPackageIsFetchedOverHttpsIntoTheUsersCache) {
    ServiceStub stub(ServiceStub::Scheme::Https);
    if (!stub.ok()) GTEST_SKIP() << "the service stub did not start (python3, openssl)";
    TempDir dir;
    const std::string bytes(200000, 'd');
    write_all(stub.folder() / "package.zip", bytes);
    stub.set_routes({{"/asset", {{"status", 404}}}, {"/direct.zip", {{"file", (stub.folder() / "package.zip").string()}}}});
    quillomare::core::FixedEnvironment env;
    // Keeps the download inside the temporary folder; system_services adds
    // Quillomare/quillomare-vdd to this path.
    env.set("XDG_CACHE_HOME", (dir.path() / "cache").string());
    net::cloud::CloudConfig cloud;
    // curl takes the certificates it accepts from CURL_CA_BUNDLE; without the stub's own authority
    // the TLS handshake would fail on both routes.
    cloud.child_env = {"CURL_CA_BUNDLE=" + stub.ca_bundle().string()};
    auto services = system_services(env, cloud);
    EXPECT_EQ(services.cache_folder, dir.path() / "cache" / "Quillomare" / "quillomare-vdd");
    write_all(dir.path() / "same.zip", bytes);
    services.package = {"25.7.23", *platform::linux::video::vdd_install::file_sha256(dir.path() / "same.zip"),
                        stub.url("/asset"), stub.url("/direct.zip")};
    std::optional<stdfs::path> handed;
    // With just the elevated run replaced, no consent prompt appears while the real download and
    // digest check run. A default ElevatedRun counts as a successful install.
    services.elevate = [&](const stdfs::path& archive) {
        handed = archive;
        return ElevatedRun{};
    };
    std::atomic<bool> repaired{false};
    const auto outcome = after_failed_start(not_installed, services, Hooks{[](std::uint8_t) {}, [] { return false; }},
                                            repaired);
    EXPECT_EQ(outcome.next, Next::StartAgain) << outcome.text;
    EXPECT_EQ(handed, cached_archive(services));
    EXPECT_EQ(read_all(cached_archive(services)), bytes);
    const auto seen = stub.requests();
    ASSERT_EQ(seen.size(), 3u);  // the asset address twice (once more over IPv4), then the direct one
    EXPECT_EQ(seen[0]["target"], "/asset");
    EXPECT_EQ(seen[2]["target"], "/direct.zip");

    // Nothing served: the session ends with both routes' causes.
    stub.set_routes(nlohmann::json::object());
    // The archive from the first run still matches the digest and would be installed without a
    // download, so it has to go before the routes can fail.
    stdfs::remove(cached_archive(services));
    const auto failed = after_failed_start(not_installed, services, Hooks{[](std::uint8_t) {}, [] { return false; }},
                                           repaired);
    EXPECT_EQ(failed.next, Next::Fail);
    EXPECT_TRUE(failed.text.starts_with("driver download failed: api route: cannot reach the update server: GET "))
        << failed.text;
    EXPECT_NE(failed.text.find("; direct route: "), std::string::npos) << failed.text;
}

}  // namespace quillomare::testing::driver_install_test
