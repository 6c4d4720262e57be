// The virtual display's verbs as the executable runs them: the uninstaller's clean-up
// report with and without root's rights, and the install verb's refusals.

#include "exe/vdd_verbs.h"

#include "app/temp_dir.h"
#include "core/child_process.h"
#include "platform/sim/vdd.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace quillomare::testing::vdd_verbs_test {

namespace sim = quillomare::platform::sim;
namespace stdfs = std::filesystem;

struct Ran {
    int status = -1;
    std::string out, err;
};

Ran run(std::vector<std::string> argv, std::vector<std::string> env = {}) {
    core::child_process::Command c;
    c.argv = std::move(argv);
    c.env = std::move(env);
    c.capture = true;
    c.deadline = std::chrono::seconds(60);
    auto r = core::child_process::run(c);
    if (!r) return {};
    return {r->status, r->out, r->err};
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

TEST(PurgeSystem, AsRootEveryStepHasItsLineAndWithoutRightsNothingIsTouched) {
    if (::geteuid() != 0) GTEST_SKIP() << "the clean-up runs as root";
    TempDir dir;
    ASSERT_TRUE(sim::save_vdd_state(dir.path(), sim::VddState::installed()));
    stdfs::create_directories(sim::vdd_settings_folder(dir.path()));
    stdfs::create_directories(sim::vdd_program_data(dir.path()) / "vdd-25.7.23");
    // Everything under the folder is reachable for the unprivileged run, so that what stops it
    // is the verb's own check.
    stdfs::permissions(dir.path(), stdfs::perms::all);
    const std::string env = "QUILLOMARE_VDD_SIM=" + dir.path().string();
    const std::string data = sim::vdd_program_data(dir.path()).string();
    const std::string settings = sim::vdd_settings_folder(dir.path()).string();

    auto unprivileged = run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", QM_EXE_PATH, "--purge-system"},
                            {env});
    EXPECT_EQ(unprivileged.status, 0);
    EXPECT_EQ(lines(unprivileged.out),
              std::vector<std::string>{"not elevated — nothing removed (re-run the uninstaller and accept the prompt)"});
    EXPECT_TRUE(stdfs::exists(data));

    auto elevated = run({QM_EXE_PATH, "--purge-system"}, {env});
    EXPECT_EQ(elevated.status, 0);
    const std::vector<std::string> want = {
        "UIAccess service: not installed",
        "firewall: no rules on this platform",
        "virtual display devnode ROOT\\DISPLAY\\0000: removed",
        "virtual display driver oem42.inf: removed from the driver store",
        settings + ": removed",
        data + ": removed",
        "note: if you ran windows-uiaccess-arm.ps1, run it with -Revert to restore EnableSecureUIAPaths and remove the "
        "machine trust for its self-signed certificate",
    };
    EXPECT_EQ(lines(elevated.out), want);
    EXPECT_FALSE(stdfs::exists(data));
    EXPECT_TRUE(sim::load_vdd_state(dir.path())->devnodes.empty());

    // Again: nothing is left to remove, and the verb still ends well.
    auto again = run({QM_EXE_PATH, "--purge-system"}, {env});
    EXPECT_EQ(again.status, 0);
    auto second = lines(again.out);
    ASSERT_EQ(second.size(), 7u);
    EXPECT_EQ(second[2], "virtual display devnode: none present");
    EXPECT_EQ(second[3], "virtual display driver: not in the driver store");
    EXPECT_EQ(second[4], settings + ": not present");
    EXPECT_EQ(second[5], data + ": not present");
}

TEST(InstallVddVerb, RefusesWithoutTheSimulatedDriverAndWithoutAPinnedPackage) {
    TempDir dir;
    const stdfs::path zip = dir.path() / "VirtualDisplayDriver-25.7.23.zip";
    write_all(zip, "zip");
    auto plain = run({QM_EXE_PATH, "--install-vdd", zip.string()}, {"QUILLOMARE_VDD_SIM="});
    EXPECT_NE(plain.status, 0);
    EXPECT_NE(plain.err.find("there is no virtual display driver to install on Linux"), std::string::npos) << plain.err;
    EXPECT_EQ(read_all(dir.path() / "install.log"),
              "error: there is no virtual display driver to install on Linux: Extend uses a spare output of the X server\n");
    auto usage = run({QM_EXE_PATH, "--install-vdd"});
    EXPECT_NE(usage.status, 0);
    EXPECT_NE(usage.err.find("usage: --install-vdd <zip path>"), std::string::npos) << usage.err;
}

}  // namespace quillomare::testing::vdd_verbs_test
