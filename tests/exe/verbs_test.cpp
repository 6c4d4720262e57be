/*
 * Feeds whole command lines to find_verb and checks its three outcomes: a verb with its arguments,
 * no verb at all, or a usage error. The result is nested, so the outer level tells an error from
 * success and the inner one tells a verb from none; tests check both before they look inside. Each
 * test covers one rule: precedence, the crash test's prefix match, where arguments are taken from,
 * the usage texts, and which verbs run with crash capture.
 */
#include "exe/verbs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace v = quillomare::exe::verbs;
using v::Verb;

namespace {

// Puts a program path in front, as a real argument list has one.
std::vector<std::string> line(std::initializer_list<const char*> rest) {
    std::vector<std::string> args{"/usr/bin/quillomare"};
    for (const char* a : rest) args.emplace_back(a);
    return args;
}

TEST(Verbs, FirstVerbInTableOrderWinsWhereverItStands) {
    // The position on the line does not count: "--purge-system --uia-helper" gives UiaHelper
    // although it stands second, because it comes earlier in the table. Options that are no verbs
    // are passed over without an error.
    struct Case {
        std::vector<std::string> args;
        std::optional<Verb> verb;
    } cases[] = {
        {line({}), std::nullopt},
        {line({"--autostart", "--relaunched-for-update", "--no-install"}), std::nullopt},
        {line({"--purge-system", "--uia-helper"}), Verb::UiaHelper},
        {line({"--vdd-watchdog", "7", "--print-identity"}), Verb::PrintIdentity},
        {line({"--remove-uia-service", "--install-uia-service"}), Verb::InstallUiaService},
        {line({"--uia-service", "--uia-launch"}), Verb::UiaLaunch},
        {line({"--purge-system", "--crash-test"}), Verb::CrashTest},
        {line({"--install-vdd", "a.zip", "--purge-system"}), Verb::PurgeSystem},
        {line({"--vdd-watchdog", "1", "--vdd-watchdog-launch", "2", "f"}), Verb::VddWatchdogLaunch},
        {line({"--vdd-watchdog", "1"}), Verb::VddWatchdog},
        {line({"--remove-uia-service"}), Verb::RemoveUiaService},
        // Other letter cases and near misses are no verbs.
        {line({"--Print-Identity", "--PURGE-SYSTEM", "--uia-helper=1", "-crash-test"}), std::nullopt},
    };
    for (const auto& c : cases) {
        auto found = v::find_verb(c.args);
        ASSERT_TRUE(found.has_value()) << found.error();
        // Stops the test on a mismatch, since the dereference below needs a verb to be there.
        ASSERT_EQ(found->has_value(), c.verb.has_value()) << c.args.size();
        if (c.verb) {
            EXPECT_EQ((*found)->verb, *c.verb) << v::verb_text(*c.verb);
        }
    }
}

TEST(Verbs, CrashTestMatchesByPrefixAndKeepsTheRest) {
    // Whatever follows "--crash-test" is kept as it stands, the equals sign included:
    // "--crash-testx" leaves "x". Only the exact suffix "=native" selects the native crash, so a
    // capital letter or an extra character does not.
    struct Case {
        const char* arg;
        const char* suffix;
        bool native;
    } cases[] = {
        {"--crash-test", "", false},          {"--crash-test=native", "=native", true},
        {"--crash-test=", "=", false},        {"--crash-test=Native", "=Native", false},
        {"--crash-testx", "x", false},        {"--crash-test=native2", "=native2", false},
    };
    for (const auto& c : cases) {
        // The trailing "--crash-test=native" is a decoy: for a plain "--crash-test" the suffix
        // must still be empty, not "=native".
        auto found = v::find_verb(line({"--autostart", c.arg, "--crash-test=native"}));
        ASSERT_TRUE(found && *found);
        EXPECT_EQ((*found)->verb, Verb::CrashTest);
        // The first argument that begins with the verb decides.
        EXPECT_EQ((*found)->crash_suffix, c.suffix);
        EXPECT_EQ(v::crash_test_is_native((*found)->crash_suffix), c.native) << c.arg;
    }
}

TEST(Verbs, ArgumentsFollowTheFirstOccurrence) {
    // The second "--install-vdd" and its path are ignored.
    auto vdd = v::find_verb(line({"--install-vdd", "/tmp/driver.zip", "--install-vdd", "other.zip"}));
    ASSERT_TRUE(vdd && *vdd);
    EXPECT_EQ((*vdd)->path, "/tmp/driver.zip");

    auto launch = v::find_verb(line({"--vdd-watchdog-launch", "+42", "/tmp/pid"}));
    ASSERT_TRUE(launch && *launch);
    EXPECT_EQ((*launch)->pid, 42u);
    EXPECT_EQ((*launch)->path, "/tmp/pid");

    // The largest 32-bit number is accepted as a pid here; the verb checks the form, not whether
    // such a process can exist.
    auto dog = v::find_verb(line({"--vdd-watchdog", "4294967295"}));
    ASSERT_TRUE(dog && *dog);
    EXPECT_EQ((*dog)->pid, 4294967295u);
}

TEST(Verbs, UsageErrors) {
    // An argument that is missing and one that is malformed give the same text, that of the verb
    // concerned: "12" lacks its file, while "-12" has one but carries a minus sign.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {line({"--install-vdd"}), "usage: --install-vdd <zip path>"},
        {line({"--vdd-watchdog-launch"}), "usage: --vdd-watchdog-launch <pid> <pidfile>"},
        {line({"--vdd-watchdog-launch", "12"}), "usage: --vdd-watchdog-launch <pid> <pidfile>"},
        {line({"--vdd-watchdog-launch", "-12", "/tmp/pid"}), "usage: --vdd-watchdog-launch <pid> <pidfile>"},
        {line({"--vdd-watchdog"}), "usage: --vdd-watchdog <pid>"},
        {line({"--vdd-watchdog", "12a"}), "usage: --vdd-watchdog <pid>"},
        // A later, well-formed occurrence is not tried.
        {line({"--vdd-watchdog", "x", "--vdd-watchdog", "5"}), "usage: --vdd-watchdog <pid>"},
    };
    for (const auto& c : cases) {
        auto found = v::find_verb(c.args);
        ASSERT_FALSE(found.has_value()) << c.message;
        // The whole message is compared, so nothing may be added around the usage text.
        EXPECT_EQ(found.error(), c.message);
    }
}

// Samples two verbs on either side of the divide.
TEST(Verbs, CrashCaptureCoversTheLaterVerbsOnly) {
    EXPECT_FALSE(v::runs_with_crash_capture(Verb::PrintIdentity));
    EXPECT_FALSE(v::runs_with_crash_capture(Verb::RemoveUiaService));
    EXPECT_TRUE(v::runs_with_crash_capture(Verb::CrashTest));
    EXPECT_TRUE(v::runs_with_crash_capture(Verb::VddWatchdog));
}

}  // namespace
