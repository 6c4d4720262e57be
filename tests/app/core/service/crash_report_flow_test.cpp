// The crash card and the crash report through a real core: offered at start and on every
// resync while a record waits, sent once through real curl to the loopback stub, the marker
// cleared on success, the record kept and the card offered again on failure.

#include "app/core/service/diagnostics.h"
#include "app/harness/core_harness.h"
#include "support/service_stub.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quillomare::testing::crash_report_flow_test {
namespace {

namespace cmd = core_ns::command::cmd;
namespace ui = core_ns::lifecycle::ui;
using quillomare::core::log::Capture;
using quillomare::core::log::Level;

constexpr std::string_view marker = "0.1.0 (b155) \xE2\x80\x94 crash test: forced by --crash-test at src/app/crash.cpp:1:2";
constexpr std::string_view record =
    "---- crash\ntime:      1700000000 (unix seconds)\nversion:   0.1.0 (b155)\nthread:    main\n"
    "location:  /home/kim/src/app/crash.cpp:1:2\nmessage:   crash test: forced by --crash-test\nbacktrace:\n"
    "frames (from quillomare_stack_anchor): +0x1a\n   0: /home/kim/bin/quillomare(+0x1a) [0x5a]\n\n";
const std::string sent_route = R"({"ok":true,"fingerprint":"fp-42"})";

CoreOptions options(std::optional<net::cloud::CloudConfig> cloud) {
    CoreOptions o;
    o.first_port = 0;
    o.port_end = 0;
    o.own_runtime = true;  // the post runs on a blocking pool of its own, as in the program
    o.cloud = std::move(cloud);
    return o;
}

// A core that found a crash marker at start, with the record in its logs folder.
TestCore& crashed_core(Harness& h, std::optional<net::cloud::CloudConfig> cloud) {
    auto& c = h.add("a", options(std::move(cloud)));
    c.record().crash_marker = std::string(marker);
    std::filesystem::create_directories(c.folder() / "logs");
    std::ofstream(c.folder() / "logs" / "crashes.log", std::ios::binary) << record;
    return c;
}

std::string log_path(TestCore& c) { return (c.folder() / "logs" / "crashes.log").string(); }

std::vector<ui::CrashReportWaiting> cards(TestCore& c) {
    std::vector<ui::CrashReportWaiting> out;
    for (auto& m : c.ui().messages())
        if (auto* w = m.get_if<ui::CrashReportWaiting>()) out.push_back(*w);
    return out;
}

std::vector<std::string> hints(TestCore& c) {
    std::vector<std::string> out;
    for (auto& m : c.ui().messages())
        if (auto* w = m.get_if<ui::Hint>()) out.push_back(w->text);
    return out;
}

// Resyncs the window and waits until everything that resync sends is in. The crash card
// is the last thing a resync sends, so the wait is for the input-lock state of a second
// resync: commands are handled in order.
void resync(TestCore& c) {
    auto locked = [&] {
        std::size_t n = 0;
        for (auto& m : c.ui().messages()) n += m.get_if<ui::InputLocked>() != nullptr;
        return n;
    };
    const auto before = locked();
    c.commands.send(cmd::ResyncUi{});
    c.commands.send(cmd::ResyncUi{});
    ASSERT_TRUE(eventually([&] { return locked() >= before + 2; }));
}

struct StubbedService {
    ServiceStub stub{ServiceStub::Scheme::Https};
    net::cloud::CloudConfig config() const {
        auto c = net::cloud::builtin_config();
        c.crash_report_url = stub.url("/v1/event");
        c.child_env = {"CURL_CA_BUNDLE=" + stub.ca_bundle().string()};
        return c;
    }
};

TEST(CrashReportFlow, TheCardIsOfferedAtStartAndOnEveryResyncWhileARecordWaits) {
    Capture cap(Level::debug);
    Harness h;
    auto& c = crashed_core(h, std::nullopt);
    auto& calm = h.add("b", options(std::nullopt));
    c.start();
    calm.start();
    ASSERT_TRUE(eventually([&] { return cards(c).size() == 1; }));
    EXPECT_EQ(cards(c)[0].summary, marker);
    EXPECT_EQ(cards(c)[0].detail, log_path(c));
    EXPECT_FALSE(cap.contains("quillomare_app::core::startup", "crash card not offered"));

    c.commands.send(cmd::ResyncUi{});
    EXPECT_TRUE(eventually([&] { return cards(c).size() == 2; }));
    ASSERT_TRUE(calm.wait_started());
    resync(calm);
    EXPECT_TRUE(cards(calm).empty());

    // Dismissed: the marker goes, nothing is said, and no resync brings the card back.
    c.commands.send(cmd::DismissCrashNotice{});
    ASSERT_TRUE(eventually([&] { return c.record().in_order({"read_crash_marker", "clear_crash_marker"}); }));
    resync(c);
    EXPECT_EQ(cards(c).size(), 2u);
    EXPECT_TRUE(hints(c).empty());
    c.commands.send(cmd::SendCrashReport{});  // nothing pending: nothing to send
    resync(c);
    EXPECT_TRUE(hints(c).empty());
}

TEST(CrashReportFlow, SendPostsOneScrubbedReportAndClearsTheRecord) {
    StubbedService service;
    if (!service.stub.ok()) GTEST_SKIP() << "the service stub did not start (python3, openssl)";
    // Slow enough that the second press lands while the first send runs.
    service.stub.set_routes({{"/v1/event", {{"status", 200}, {"delay_ms", 500}, {"body", sent_route}}}});
    Capture cap(Level::info);
    Harness h;
    auto& c = crashed_core(h, service.config());
    c.start();
    ASSERT_TRUE(eventually([&] { return cards(c).size() == 1; }));

    c.commands.send(cmd::SendCrashReport{});
    c.commands.send(cmd::SendCrashReport{});
    ASSERT_TRUE(eventually([&] { return !hints(c).empty(); }));
    EXPECT_EQ(hints(c), std::vector<std::string>{std::string(core_ns::diagnostics::report_sent_hint)});
    EXPECT_TRUE(cap.contains("quillomare_app::core::diagnostics", "crash report sent fingerprint=fp-42"));
    EXPECT_TRUE(c.record().in_order({"read_crash_marker", "clear_crash_marker"}));

    const auto seen = service.stub.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["method"], "POST");
    const auto body = seen[0]["body"].get<std::string>();
    EXPECT_EQ(body.find("/home/"), std::string::npos) << body;
    EXPECT_EQ(body.find("kim"), std::string::npos) << body;
    EXPECT_NE(body.find("\"location\":\"<home>/src/app/crash.cpp:1:2\""), std::string::npos) << body;

    // Sent: the card is not offered again, and another press sends nothing.
    resync(c);
    EXPECT_EQ(cards(c).size(), 1u);
    c.commands.send(cmd::SendCrashReport{});
    resync(c);
    EXPECT_EQ(service.stub.requests().size(), 1u);
}

TEST(CrashReportFlow, AFailedSendKeepsTheRecordSaysWhereItIsAndOffersTheCardAgain) {
    StubbedService service;
    if (!service.stub.ok()) GTEST_SKIP() << "the service stub did not start (python3, openssl)";
    service.stub.set_routes({{"/v1/event", {{"status", 503}}}});
    Harness h;
    auto& c = crashed_core(h, service.config());
    c.start();
    ASSERT_TRUE(eventually([&] { return cards(c).size() == 1; }));

    c.commands.send(cmd::SendCrashReport{});
    ASSERT_TRUE(eventually([&] { return cards(c).size() == 2; }));
    EXPECT_EQ(hints(c), std::vector<std::string>{"The crash report could not be sent: the report server answered HTTP "
                                                 "503. It is still saved at " +
                                                 log_path(c) + " — you can try again."});
    EXPECT_EQ(cards(c)[1].detail, log_path(c));
    EXPECT_FALSE(c.record().in_order({"clear_crash_marker"}));

    // The user tries again once the server is back.
    service.stub.set_routes({{"/v1/event", {{"status", 200}, {"body", sent_route}}}});
    c.commands.send(cmd::SendCrashReport{});
    ASSERT_TRUE(eventually([&] { return hints(c).size() == 2; }));
    EXPECT_EQ(hints(c)[1], core_ns::diagnostics::report_sent_hint);
    EXPECT_EQ(service.stub.requests().size(), 2u);
    EXPECT_TRUE(c.record().in_order({"clear_crash_marker"}));
}

TEST(CrashReportFlow, ACardDismissedWhileTheSendRunsLeavesOnlyTheLogsFolderToName) {
    StubbedService service;
    if (!service.stub.ok()) GTEST_SKIP() << "the service stub did not start (python3, openssl)";
    service.stub.set_routes({{"/v1/event", {{"status", 503}, {"delay_ms", 500}}}});
    Harness h;
    auto& c = crashed_core(h, service.config());
    c.start();
    ASSERT_TRUE(eventually([&] { return cards(c).size() == 1; }));

    c.commands.send(cmd::SendCrashReport{});
    c.commands.send(cmd::DismissCrashNotice{});
    ASSERT_TRUE(eventually([&] { return !hints(c).empty(); }));
    EXPECT_EQ(hints(c)[0], "The crash report could not be sent: the report server answered HTTP 503. It is still "
                           "saved at the logs folder — you can try again.");
    resync(c);
    EXPECT_EQ(cards(c).size(), 1u);  // nothing pending any more: no card
}

TEST(CrashReportFlow, TheBuildsOwnEndpointStartsNoCurl) {
    FakeCurl fake;
    auto config = net::cloud::builtin_config();
    config.curl = FakeCurl::program();
    config.child_env = {fake.env()};
    Harness h;
    auto& c = crashed_core(h, config);
    c.start();
    ASSERT_TRUE(eventually([&] { return cards(c).size() == 1; }));
    c.commands.send(cmd::SendCrashReport{});
    ASSERT_TRUE(eventually([&] { return cards(c).size() == 2; }));
    EXPECT_EQ(hints(c), std::vector<std::string>{"The crash report could not be sent: cannot reach the report server: no "
                                                 "update service is configured in this build. It is still saved at " +
                                                 log_path(c) + " — you can try again."});
    EXPECT_EQ(fake.calls(), 0);
}

}  // namespace
}  // namespace quillomare::testing::crash_report_flow_test
