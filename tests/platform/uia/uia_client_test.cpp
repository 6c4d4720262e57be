#include "platform/uia/uia_client.h"

#include "core/log.h"
#include "platform/uia/uia_rig.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fmt/format.h>

namespace quillomare::testing::uia_client_test {
namespace {

using namespace uia_rig;
using namespace std::chrono_literals;
using Level = core::log::Level;

constexpr std::string_view target = uia::client_log_target;

std::vector<std::string> warnings(const core::log::Capture& capture) {
    std::vector<std::string> out;
    for (const auto& e : capture.events())
        if (e.target == target && e.level == Level::warn) out.push_back(e.message);
    return out;
}

// A listening socket the test answers by hand, in place of a helper.
struct FakeHelper {
    explicit FakeHelper(const std::filesystem::path& path) : listener(bound_socket(path, true)) {}
    // The next client, once it has connected (none within 5 s).
    std::optional<Fd> take() {
        pollfd p{listener.get(), POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) return std::nullopt;
        return Fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }
    bool pending() {
        pollfd p{listener.get(), POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
    Fd listener;
};

struct ClientRig {
    ClientRig() {
        ::chmod(dir.path().c_str(), 0755);
        write_all(secret_file(), std::string(reinterpret_cast<const char*>(secret.data()), secret.size()));
    }
    std::filesystem::path secret_file() const { return dir.path() / "helper.secret"; }
    std::filesystem::path socket() const { return dir.path() / "quillomare-uia.sock"; }

    TempDir dir;
    uia::Secret secret = test_secret(0x11);
    core::ManualClock clock;
    core::log::Capture capture;
    uia::HelperPipeClient client{{secret_file(), socket(), &clock}};
};

const std::string did_not_ack =
    "inject: the UAC helper did not acknowledge the handshake — injecting locally and retrying in 60s; if this "
    "repeats, re-run scripts/windows-uia-service.ps1 so the helper matches this build";

TEST(HelperPipeClient, WithoutAHelperNothingIsLoggedAndEveryBatchStaysLocal) {
    ClientRig rig;
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(rig.client.ready());
        rig.clock.advance(1100ms);
    }
    std::filesystem::remove(rig.secret_file());
    EXPECT_FALSE(rig.client.ready());
    EXPECT_TRUE(rig.capture.events().empty());
}

TEST(HelperPipeClient, ASecretOfAnyOtherSizeSkipsTheAttemptSilently) {
    for (std::size_t size : {31u, 33u, 0u}) {
        ClientRig rig;
        FakeHelper helper(rig.socket());
        write_all(rig.secret_file(), std::string(size, 'x'));
        EXPECT_FALSE(rig.client.ready()) << size;
        EXPECT_FALSE(rig.client.connected()) << size;
        EXPECT_FALSE(helper.pending()) << size;
        EXPECT_TRUE(rig.capture.events().empty()) << size;
    }
}

TEST(HelperPipeClient, TalksToTheRealHelper) {
    ServerRig server;
    server.run();
    core::log::Capture capture;
    core::ManualClock clock;
    uia::HelperPipeClient client({server.places.secret(), server.places.socket(), &clock});
    // The first batch connects and sends the hello; the acknowledgement is there at once only
    // when the helper was quicker than the client's next look.
    const bool at_once = client.ready();
    EXPECT_TRUE(client.connected());
    EXPECT_TRUE(capture.contains(target, "inject: connected to the UAC helper pipe — verifying"));
    ASSERT_TRUE(server.wait_log(fmt::format("pipe: client pid {} accepted", ::getpid())));
    ASSERT_TRUE(at_once || wait_until([&] { return client.ready(); }));
    EXPECT_TRUE(capture.contains(target, "inject: UAC helper verified — Secure Desktop reachable"));

    const std::vector<uia::InputRecord> batch = {uia::keyboard_record(0, 38, uia::key_flag::scan_code),
                                                 uia::keyboard_record(0, 38, uia::key_flag::scan_code | uia::key_flag::key_up)};
    EXPECT_TRUE(client.send(batch));
    ASSERT_TRUE(wait_until([&] { return server.injector.frames().size() == 1; }));
    EXPECT_EQ(server.injector.frames()[0], batch);

    // A helper that goes away: the write fails quietly, the batch stays local, and the next
    // attempt waits its second.
    server.stop();
    ASSERT_TRUE(wait_until([&] { return !client.send(batch) && !client.connected(); }));
    EXPECT_TRUE(warnings(capture).empty());
}

TEST(HelperPipeClient, NoAcknowledgementByTheDeadlinePausesForAMinute) {
    ClientRig rig;
    FakeHelper helper(rig.socket());
    EXPECT_FALSE(rig.client.ready());
    auto peer = helper.take();
    ASSERT_TRUE(peer);
    rig.clock.advance(999ms);
    EXPECT_FALSE(rig.client.ready());  // before the deadline: local, no failure yet
    EXPECT_TRUE(warnings(rig.capture).empty());
    rig.clock.advance(2ms);
    EXPECT_FALSE(rig.client.ready());
    EXPECT_EQ(warnings(rig.capture), std::vector<std::string>{did_not_ack});
    EXPECT_FALSE(rig.client.connected());
    // No attempt for 60 s, then the next one.
    for (int i = 0; i < 59; ++i) {
        rig.clock.advance(1s);
        EXPECT_FALSE(rig.client.ready());
    }
    EXPECT_FALSE(helper.pending());
    rig.clock.advance(1s);
    EXPECT_FALSE(rig.client.ready());
    EXPECT_TRUE(helper.take());
}

TEST(HelperPipeClient, ALateAcknowledgementBeforeTheNextBatchIsAccepted) {
    ClientRig rig;
    FakeHelper helper(rig.socket());
    EXPECT_FALSE(rig.client.ready());
    auto peer = helper.take();
    ASSERT_TRUE(peer);
    std::array<std::uint8_t, uia::hello_size> hello{};
    ASSERT_EQ(::recv(peer->get(), hello.data(), hello.size(), MSG_WAITALL), static_cast<ssize_t>(hello.size()));
    EXPECT_EQ(hello, uia::encode_hello(rig.secret));
    rig.clock.advance(5s);
    const std::uint8_t ack = uia::ack_byte;
    send_bytes(*peer, std::span(&ack, 1));
    ASSERT_TRUE(wait_until([&] { return rig.client.ready(); }));
    EXPECT_TRUE(warnings(rig.capture).empty());
}

TEST(HelperPipeClient, HandshakeFailuresByReason) {
    const struct {
        const char* what;
        std::function<void(Fd&)> helper_does;
        const char* reason;
    } cases[] = {
        {"closes", [](Fd& peer) { peer = Fd(); }, "closed the pipe during the handshake"},
        {"answers 0", [](Fd& peer) { const std::uint8_t b = 0; send_bytes(peer, std::span(&b, 1)); },
         "sent an unexpected handshake reply"},
    };
    for (const auto& c : cases) {
        ClientRig rig;
        FakeHelper helper(rig.socket());
        EXPECT_FALSE(rig.client.ready()) << c.what;
        auto peer = helper.take();
        ASSERT_TRUE(peer) << c.what;
        c.helper_does(*peer);
        ASSERT_TRUE(wait_until([&] { return !rig.client.ready() && !rig.client.connected(); })) << c.what;
        EXPECT_EQ(warnings(rig.capture),
                  std::vector<std::string>{fmt::format(
                      "inject: the UAC helper {} — injecting locally and retrying in 60s; if this repeats, re-run "
                      "scripts/windows-uia-service.ps1 so the helper matches this build",
                      c.reason)})
            << c.what;
    }
}

std::string refused(const std::string& error) {
    return "inject: the UAC helper pipe exists but refused to open (" + error +
           ") — elevated windows and UAC prompts will not receive input; re-run scripts/windows-uia-service.ps1 so "
           "the helper matches this build";
}

TEST(HelperPipeClient, AnOpenThatFailsWarnsOncePerErrorCode) {
    ClientRig rig;
    // A socket nobody listens on (the helper's last one, say): refused.
    (void)bound_socket(rig.socket(), false);
    auto attempts = [&](int n) {
        for (int i = 0; i < n; ++i) {
            EXPECT_FALSE(rig.client.ready());
            rig.clock.advance(1s);
        }
    };
    attempts(3);
    // A link that loops: another error.
    std::filesystem::remove(rig.socket());
    std::filesystem::create_symlink(rig.socket(), rig.socket());
    attempts(2);
    const auto refused_text = refused("Connection refused (os error 111)");
    const auto loop_text = refused("Too many levels of symbolic links (os error 40)");
    EXPECT_EQ(warnings(rig.capture), (std::vector<std::string>{refused_text, loop_text}));
    // At most one attempt a second: a batch within the second tries nothing.
    EXPECT_FALSE(rig.client.ready());
    EXPECT_FALSE(rig.client.ready());
    EXPECT_EQ(warnings(rig.capture).size(), 2u);
}

TEST(HelperPipeClient, ASocketThisUserMayNotOpenWarnsOnce) {
    if (auto why = cannot_run_as_nobody()) GTEST_SKIP() << *why;
    ClientRig rig;
    ::chmod(rig.secret_file().c_str(), 0644);
    const Fd listener = bound_socket(rig.socket(), true);
    ::chmod(rig.socket().c_str(), 0600);
    const auto out = run_tool(as_nobody, "client " + rig.secret_file().string() + " " + rig.socket().string() + " 4");
    ASSERT_EQ(out.size(), 3u) << fmt::format("{}", fmt::join(out, "\n"));
    EXPECT_EQ(out[1], "warn " + refused("Permission denied (os error 13)"));
    EXPECT_EQ(out[2], "ready 0");
}

}  // namespace
}  // namespace quillomare::testing::uia_client_test
