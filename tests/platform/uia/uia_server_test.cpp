#include "platform/uia/uia_server.h"

#include "platform/uia/uia_rig.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fmt/format.h>

namespace quillomare::testing::uia_server_test {
namespace {

using namespace uia_rig;
using namespace std::chrono_literals;

std::array<std::uint8_t, 8> head(std::uint32_t magic, std::uint32_t version) {
    std::array<std::uint8_t, 8> h{};
    uia::write_u32(h, 0, magic);
    uia::write_u32(h, 4, version);
    return h;
}

std::vector<std::uint8_t> frame_bytes(std::uint32_t count, const std::vector<uia::InputRecord>& records) {
    std::vector<std::uint8_t> out(4);
    uia::write_u32(out, 0, count);
    for (const auto& r : records) out.insert(out.end(), r.begin(), r.end());
    return out;
}

const std::string pid_text = std::to_string(::getpid());

TEST(StrikeTable, CountsWithinTenSecondsAndForgetsOlderOnes) {
    uia::StrikeTable t;
    const core::MonoTime t0{};
    for (int i = 0; i < 3; ++i) uia::note_strike(t, 7, t0 + std::chrono::seconds(3 * i));
    EXPECT_EQ(t[7].count, 3u);
    EXPECT_FALSE(uia::refused_unread(t, 7, t0 + 6s));
    uia::note_strike(t, 7, t0 + 9s);  // within 10 s of the one before
    EXPECT_TRUE(uia::refused_unread(t, 7, t0 + 18s));
    EXPECT_FALSE(uia::refused_unread(t, 8, t0 + 18s));
    // 10 s after the last failure the entry is gone, and the next failure counts 1.
    EXPECT_FALSE(uia::refused_unread(t, 7, t0 + 19s));
    EXPECT_TRUE(t.empty());
    uia::note_strike(t, 7, t0 + 19s);
    EXPECT_EQ(t[7].count, 1u);
    // An entry kept past 10 s (nobody pruned it) restarts at 1 as well.
    uia::note_strike(t, 7, t0 + 40s);
    EXPECT_EQ(t[7].count, 1u);
}

TEST(HelperServer, StartPublishesTheSecretOwnerOnly) {
    ServerRig rig;
    ASSERT_TRUE(rig.start_only());
    EXPECT_EQ(rig.log(), (std::vector<std::string>{
                             "=== uia-helper started (M2 pipe server, session 1) ===",
                             fmt::format("pipe: scoped to {}, secret published to {}", ::geteuid(),
                                         rig.places.secret().string()),
                         }));
    const std::string bytes = slurp(rig.places.secret());
    ASSERT_EQ(bytes.size(), 32u);
    EXPECT_EQ(std::memcmp(bytes.data(), rig.secret.data(), 32), 0);
    struct stat st {};
    ASSERT_EQ(::stat(rig.places.secret().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0400u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_FALSE(std::filesystem::exists(rig.places.secret_tmp()));
}

TEST(HelperServer, StartRefusesWithoutASessionUserOrAFolder) {
    ServerRig nobody(std::nullopt);
    auto started = nobody.start_only();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "no logged-on user in session 1 — refusing to open an unscoped pipe");
    EXPECT_FALSE(std::filesystem::exists(nobody.places.secret()));
    // Nor does a helper that did not start listen.
    EXPECT_EQ(nobody.serve_only(), std::unexpected(std::string("the helper was not started")));
    EXPECT_FALSE(std::filesystem::exists(nobody.places.socket()));

    ServerRig blocked;
    std::filesystem::create_directories(blocked.places.helper_dir.parent_path());
    write_all(blocked.places.helper_dir, "a file where the folder should be");
    started = blocked.start_only();
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().starts_with("creating " + blocked.places.helper_dir.string() + ": ")) << started.error();
}

TEST(HelperServer, EveryFailedHandshakeIsDroppedWithItsLine) {
    ServerRig rig;
    rig.run();
    auto wrong = rig.secret;
    wrong[31] ^= 1;
    const auto good_head = head(uia::hello_magic, uia::hello_version);
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::string line;
    } cases[] = {
        {"silence", {}, "pipe: client sent no hello in time — dropping client"},
        {"half a hello", {0x49, 0x4D, 0x4C}, "pipe: client sent no hello in time — dropping client"},
        {"hello without a secret", {good_head.begin(), good_head.end()},
         "pipe: client sent no secret in time — dropping client"},
        {"wrong magic", [] { auto h = head(0x12345678, 3); return std::vector<std::uint8_t>(h.begin(), h.end()); }(),
         "pipe: bad hello (magic 0x12345678, version 3) — dropping client"},
        {"version 2", [] { auto h = head(uia::hello_magic, 2); return std::vector<std::uint8_t>(h.begin(), h.end()); }(),
         "pipe: bad hello (magic 0x514c4d49, version 2) — dropping client"},
        {"wrong secret", [&] { auto h = uia::encode_hello(wrong); return std::vector<std::uint8_t>(h.begin(), h.end()); }(),
         "pipe: REJECTED pid " + pid_text + " — wrong handshake secret"},
    };
    for (const auto& c : cases) {
        const auto before = count_of(rig.log(), c.line);
        auto fd = connect_to(rig.places.socket());
        ASSERT_TRUE(fd) << c.what;
        if (!c.bytes.empty()) send_bytes(*fd, c.bytes);
        EXPECT_TRUE(closed_by_server(*fd)) << c.what;
        EXPECT_TRUE(rig.wait_log(c.line, before + 1)) << c.what;
        // Each failure is a strike of this process: a quiet 10 s keeps them from adding up.
        rig.clock.advance(10s);
    }
    EXPECT_TRUE(rig.injector.frames().empty());
    EXPECT_EQ(count_of(rig.log(), "pipe: client pid " + pid_text + " accepted"), 0u);
    // The bytes on the wire: QLMI read as a big-endian number, then version 3.
    const auto hello = uia::encode_hello(rig.secret);
    EXPECT_EQ((std::vector<std::uint8_t>(hello.begin(), hello.begin() + 8)),
              (std::vector<std::uint8_t>{0x49, 0x4D, 0x4C, 0x51, 0x03, 0, 0, 0}));
}

TEST(HelperServer, FourStrikesLockAProcessOutForTenSeconds) {
    ServerRig rig;
    rig.run();
    auto wrong = rig.secret;
    wrong[0] ^= 0xFF;
    const std::string rejected = "pipe: REJECTED pid " + pid_text + " — wrong handshake secret";
    auto fail_once = [&] {
        auto fd = connect_to(rig.places.socket());
        ASSERT_TRUE(fd);
        send_bytes(*fd, uia::encode_hello(wrong));
        EXPECT_TRUE(closed_by_server(*fd));
    };
    for (int i = 0; i < 4; ++i) fail_once();
    ASSERT_TRUE(rig.wait_log(rejected, 4));

    // The fifth connection is closed before a byte is read, and leaves no line.
    const auto lines = rig.log().size();
    auto fifth = connect_to(rig.places.socket());
    ASSERT_TRUE(fifth);
    // The server may have closed it already: the send itself may fail.
    const auto hello = uia::encode_hello(rig.secret);
    (void)::send(fifth->get(), hello.data(), hello.size(), MSG_NOSIGNAL);
    EXPECT_EQ(reply_of(*fifth), std::nullopt);
    rig.clock.advance(9s);
    auto sixth = connect_to(rig.places.socket());
    ASSERT_TRUE(sixth);
    EXPECT_TRUE(closed_by_server(*sixth));
    EXPECT_EQ(rig.log().size(), lines);

    // 10 s after the last failure it is read again, and its count starts over at 1: three
    // more failures are not yet a lock-out.
    rig.clock.advance(1s);
    for (int i = 0; i < 4; ++i) fail_once();
    ASSERT_TRUE(rig.wait_log(rejected, 8));
    auto locked = connect_to(rig.places.socket());
    ASSERT_TRUE(locked);
    (void)::send(locked->get(), hello.data(), hello.size(), MSG_NOSIGNAL);
    EXPECT_EQ(reply_of(*locked), std::nullopt);

    // A success erases the entry: after it, three failures leave the process served.
    rig.clock.advance(10s);
    for (int i = 0; i < 3; ++i) fail_once();
    { auto ok = rig.accepted_client(); ASSERT_TRUE(ok); }
    ASSERT_TRUE(rig.wait_log("pipe: client disconnected"));
    for (int i = 0; i < 3; ++i) fail_once();
    EXPECT_TRUE(rig.accepted_client());
}

TEST(HelperServer, FramesAreCheckedBeforeAnyRecordIsInjected) {
    ServerRig rig;
    rig.run();
    auto client = rig.accepted_client();
    ASSERT_TRUE(client);
    EXPECT_TRUE(rig.wait_log("pipe: client pid " + pid_text + " accepted"));

    const auto mouse = uia::mouse_record(10, -20, 0, uia::mouse_flag::move, 0xFFFF'FFFF'FFFF'FFFFull);
    const auto key = uia::keyboard_record(0, 38, uia::key_flag::scan_code, 0xFFFF'FFFF'FFFF'FFFFull);
    send_bytes(*client, frame_bytes(1, {mouse}));
    send_bytes(*client, frame_bytes(1024, std::vector<uia::InputRecord>(1024, key)));
    ASSERT_TRUE(wait_until([&] { return rig.injector.frames().size() == 2; }));
    const auto frames = rig.injector.frames();
    ASSERT_EQ(frames[0].size(), 1u);
    ASSERT_EQ(frames[1].size(), 1024u);
    // The extra-information word is cleared, the rest passes unchanged.
    auto expected_mouse = uia::mouse_record(10, -20, 0, uia::mouse_flag::move);
    EXPECT_EQ(frames[0][0], expected_mouse);
    for (const auto& r : frames[1]) ASSERT_EQ(uia::record_extra(r), 0u);
    EXPECT_EQ(frames[1][1023], uia::keyboard_record(0, 38, uia::key_flag::scan_code));
    EXPECT_EQ(count_of(rig.log(), "pipe: injecting on desktop 'Default'"), 1u);

    client.reset();
    ASSERT_TRUE(rig.wait_log("pipe: client disconnected"));

    // A bad frame ends its client, and nothing of it is injected.
    auto hardware = key;
    uia::write_u32(hardware, 0, 2);
    auto cut = frame_bytes(2, {key, key});
    cut.resize(cut.size() - 1);
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* line;  // none: the client's own end is the only line
    } bad[] = {
        {"count 0", frame_bytes(0, {}), "pipe: bad frame (count 0) — dropping client"},
        {"count 1025", frame_bytes(1025, {}), "pipe: bad frame (count 1025) — dropping client"},
        {"the largest count", frame_bytes(0xFFFF'FFFF, {}), "pipe: bad frame (count 4294967295) — dropping client"},
        {"a hardware record after a good one", frame_bytes(2, {key, hardware}),
         "pipe: frame carried an unsupported INPUT type — dropping client"},
        {"cut short by the client", cut, nullptr},
    };
    for (const auto& b : bad) {
        const auto lines = rig.log();
        const auto releases = rig.injector.releases();
        client = rig.accepted_client();
        ASSERT_TRUE(client) << b.what;
        send_bytes(*client, b.bytes);
        if (b.line) {
            EXPECT_TRUE(closed_by_server(*client)) << b.what;
            EXPECT_TRUE(rig.wait_log(b.line, count_of(lines, b.line) + 1)) << b.what;
        }
        client.reset();
        const std::string gone = "pipe: client disconnected";
        EXPECT_TRUE(rig.wait_log(gone, count_of(lines, gone) + 1)) << b.what;
        EXPECT_TRUE(wait_until([&] { return rig.injector.releases() == releases + 1; })) << b.what;
        EXPECT_EQ(rig.injector.frames().size(), 2u) << b.what;
    }
    EXPECT_FALSE(rig.done());
}

TEST(HelperServer, ABlockedDesktopIsLoggedOnceUntilOneCanBeOpenedAgain) {
    ServerRig rig;
    rig.run();
    auto client = rig.accepted_client();
    ASSERT_TRUE(client);
    const auto key = uia::keyboard_record(0, 38, uia::key_flag::scan_code);
    rig.injector.script_desktops({std::nullopt, std::nullopt, std::nullopt, "Winlogon", "Winlogon"});
    for (int i = 0; i < 5; ++i) send_bytes(*client, frame_bytes(1, {key}));
    ASSERT_TRUE(wait_until([&] { return rig.injector.frames().size() == 2; }));
    const auto log = rig.log();
    EXPECT_EQ(count_of(log, "pipe: could not attach to the input desktop"), 1u);
    EXPECT_EQ(count_of(log, "pipe: injecting on desktop 'Winlogon'"), 1u);
    const auto blocked = std::find(log.begin(), log.end(), "pipe: could not attach to the input desktop");
    const auto open = std::find(log.begin(), log.end(), "pipe: injecting on desktop 'Winlogon'");
    EXPECT_LT(blocked, open);
}

TEST(HelperServer, OneClientAtATime) {
    ServerRig rig;
    rig.run();
    auto first = rig.accepted_client();
    ASSERT_TRUE(first);
    Fd second(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(connect_once(second, rig.places.socket()), ECONNREFUSED);
    first.reset();
    EXPECT_TRUE(rig.accepted_client());
}

TEST(HelperServer, TheStopMarkerEndsTheHelperAfterItsCurrentClient) {
    ServerRig rig;
    rig.run();
    auto client = rig.accepted_client();
    ASSERT_TRUE(client);
    std::filesystem::create_directories(rig.places.data_dir);
    write_all(rig.places.stop_marker(), "");
    send_bytes(*client, frame_bytes(1, {uia::keyboard_record(0, 38, uia::key_flag::scan_code)}));
    ASSERT_TRUE(wait_until([&] { return rig.injector.frames().size() == 1; }));
    EXPECT_FALSE(rig.done());
    client.reset();
    ASSERT_TRUE(wait_until([&] { return rig.done(); }));
    EXPECT_TRUE(rig.result());
    EXPECT_FALSE(std::filesystem::exists(rig.places.stop_marker()));
    EXPECT_FALSE(std::filesystem::exists(rig.places.secret()));
    EXPECT_FALSE(std::filesystem::exists(rig.places.socket()));
}

// A connection flood from one process: what is accepted is refused and logged at most four
// times before the lock-out closes the rest unread, and the server still serves another
// process's client.
TEST(HelperServer, AFloodOfConnectionsIsBounded) {
    ServerRig rig;
    rig.run();
    int connected = 0;
    std::vector<Fd> open;
    for (int i = 0; i < 300; ++i) {
        Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (connect_once(fd, rig.places.socket()) != 0) continue;
        ++connected;
        if (i % 2 == 0) {
            const std::uint8_t junk[64] = {0xde, 0xad};
            (void)::send(fd.get(), junk, sizeof junk, MSG_NOSIGNAL);
        }
        open.push_back(std::move(fd));
        if (open.size() > 16) open.erase(open.begin());
    }
    EXPECT_GT(connected, 0);
    open.clear();
    const auto out = run_tool("", "raw " + rig.places.socket().string() + " " + hex_of(rig.secret));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1], "ack");
    EXPECT_TRUE(rig.wait_log("pipe: client " + out[0] + " accepted"));
    std::size_t failures = 0;
    for (const auto& line : rig.log())
        if (line.starts_with("pipe: client sent no") || line.starts_with("pipe: bad hello")) ++failures;
    EXPECT_GE(failures, 1u);
    EXPECT_LE(failures, 4u);
    EXPECT_FALSE(rig.done());
}

// The helper of a session whose user is uid 65534: only that user's client is served. Root
// gets through the socket's mode with the secret, and is refused by the caller check, each
// try a strike; any other user cannot even connect.
TEST(HelperServer, OnlyTheSessionsUserIsServed) {
    if (auto why = cannot_run_as_nobody()) GTEST_SKIP() << *why;
    ServerRig rig(nobody);
    rig.run();
    for (const auto& published : {rig.places.secret(), rig.places.socket()}) {
        struct stat st {};
        ASSERT_EQ(::stat(published.c_str(), &st), 0) << published;
        EXPECT_EQ(st.st_uid, nobody) << published;
        EXPECT_EQ(st.st_mode & 0077, 0u) << published;
    }
    const std::string raw = "raw " + rig.places.socket().string() + " " + hex_of(rig.secret);

    auto out = run_tool(as_nobody, raw);
    ASSERT_EQ(out.size(), 2u) << fmt::format("{}", fmt::join(out, "\n"));
    EXPECT_EQ(out[1], "ack");
    EXPECT_TRUE(rig.wait_log(fmt::format("pipe: client {} accepted", out[0])));

    const std::string rejected = fmt::format("pipe: REJECTED pid {} — caller runs as 0, not {}", pid_text, nobody);
    for (int i = 0; i < 5; ++i) {
        auto fd = connect_to(rig.places.socket());
        ASSERT_TRUE(fd) << i;
        const auto hello = uia::encode_hello(rig.secret);
        (void)::send(fd->get(), hello.data(), hello.size(), MSG_NOSIGNAL);  // the fifth is not read
        EXPECT_TRUE(closed_by_server(*fd)) << i;
    }
    EXPECT_EQ(count_of(rig.log(), rejected), 4u);
    EXPECT_EQ(count_of(rig.log(), "pipe: client pid " + pid_text + " accepted"), 0u);

    out = run_tool(as_user(nobody - 1), raw);
    ASSERT_EQ(out.size(), 2u) << fmt::format("{}", fmt::join(out, "\n"));
    EXPECT_EQ(out[1], "connect: Permission denied");
    // And the helper serves its user still.
    out = run_tool(as_nobody, raw);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1], "ack");
}

}  // namespace
}  // namespace quillomare::testing::uia_server_test
