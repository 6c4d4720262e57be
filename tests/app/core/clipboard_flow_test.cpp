// Clipboard sync end to end: two cores over real loopback sessions with the test playing
// each clipboard thread, and peers the test plays itself to send what an honest peer
// never would.

#include "app/clipboard_sync/fingerprint.h"
#include "app/core/clipboard/clipboard.h"
#include "app/harness/link.h"
#include "app/harness/on_core.h"
#include "core/log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

namespace quillomare::testing::clipboard_flow {
namespace {

using namespace std::chrono_literals;
namespace cmd = core_ns::command::cmd;
namespace qc = quillomare::core;
namespace p = quillomare::core::packet;
namespace tk = quillomare::core::transfer_kind;
namespace clip = core_ns::clipboard;
namespace ui = core_ns::lifecycle::ui;
using core_ns::ClipboardChange;
using core_ns::ClipboardCommand;
using core_ns::devices::DeviceState;
using app::clipboard_sync::CopyClock;
using app::clipboard_sync::hash_text;


// One side of a test: the core, its identity and folder, and the clipboard thread's role played by
// the test. Its handlers and hand-driven clock are used by the running core, so it has to outlive
// that core.
struct Computer {
    TempDir drop;
    OnCore on;
    TestCore* core = nullptr;
    Party party;
    // Atomic because the test's thread moves it while the core's task may be reading it.
    std::atomic<std::uint64_t> copy_now{100'000};  // the hand-driven copy clock, in ms
    std::vector<ClipboardCommand> commands;         // what the clipboard thread was told

    // Commands reach the test's end of the queue from the core's task.
    void take_commands() {
        while (auto c = core->clipboard_commands.try_receive()) commands.push_back(std::move(*c));
    }
    // Empties the queue into the kept history, then picks one kind out of the whole history.
    // Results are cumulative, so a count includes earlier steps of the test, and asking for one
    // kind does not lose the others.
    template <class T>
    std::vector<T> commands_of() {
        take_commands();
        std::vector<T> out;
        for (const auto& c : commands)
            if (auto* t = std::get_if<T>(&c.command)) out.push_back(*t);
        return out;
    }
    // The clock is swapped through on.run, so the state is touched where the core runs and not
    // from the test's thread. The installed function captures this object.
    void use_hand_clock() {
        on.run(*core, [this](core_ns::CoreState& s) { s.clipboard.copy_clock = CopyClock::make([this] { return copy_now.load(); }); });
    }
    // Marks the current hand time as the moment of the local copy. Moving copy_now afterwards
    // gives that copy an exact age.
    void stamp_clock() {
        on.run(*core, [](core_ns::CoreState& s) { s.clipboard.copy_clock->stamp(); });
    }
};

CoreOptions options_for(Computer& c, std::string name) {
    CoreOptions o;
    // An hour for both limits keeps sessions alive through slow runs and through tests that move
    // the core's clock by seconds.
    o.session_timing.window = o.session_timing.wall_jump = std::chrono::hours(1);
    o.first_port = 0;
    o.port_end = 0;
    o.settings.device_name = std::move(name);
    o.env["QUILLOMARE_DROP_DIR"] = c.drop.path().string();
    o.handlers = c.on.handlers();
    return o;
}

// Appends one table to the trust file, so it can be called once for each peer. The fixture that
// uses it writes the file before starting the core.
void trust(TestCore& c, const Party& peer) {
    std::ofstream out(c.folder() / "trusted_devices.toml", std::ios::app);
    out << "[devices.\"" << peer.uuid.to_string() << "\"]\nname = \"" << peer.name << "\"\npublic_key = \""
        << net::identity::to_hex(peer.identity.public_key) << "\"\nadded_at_ms = 1\n";
}

ClipboardChange text_change(std::string text, std::optional<std::uint64_t> age = std::nullopt) {
    // Hashed before the text is moved into the change. Hashing inside the initialiser, after the
    // move, would read a string already emptied.
    const auto h = hash_text(text);
    return ClipboardChange{age, ClipboardChange::Text{std::move(text), h}};
}

// ------------------------------------------------------------------ two cores

class ClipboardSync : public ::testing::Test {
protected:
    void SetUp() override {
        a.core = &h.add("a", options_for(a, "alpha"));
        b.core = &h.add("b", options_for(b, "bravo"));
        a.core->start();
        b.core->start();
        // Both cores have to get this far in starting before their identities are read and the two
        // are linked.
        ASSERT_TRUE(eventually([&] { return a.core->record().in_order({"start_notices_fetch"}); }));
        ASSERT_TRUE(eventually([&] { return b.core->record().in_order({"start_notices_fetch"}); }));
        a.party = party_of(*a.core, "alpha");
        b.party = party_of(*b.core, "bravo");
        link_cores(h.io(), *a.core, a.party, *b.core, b.party);
        ASSERT_TRUE(trust_each_other(*a.core, a.party, *b.core, b.party));
        b.on.run(*b.core, [](core_ns::CoreState& s) {
            // Reports 2^40 bytes free, so a transfer to b does not depend on how full the real
            // disk is.
            s.transfers.free_space = [](const std::filesystem::path&) { return std::optional<std::uint64_t>(1ull << 40); };
        });
        a.use_hand_clock();
        b.use_hand_clock();
        a.take_commands();  // the re-announcement asked at connection
        b.take_commands();
    }

    Computer a, b;  // outlive the cores, which use their folders and handlers
    Harness h;
};

TEST_F(ClipboardSync, TextsUpToTheInlineLimitGoAsPacketsLongerOnesAsTransfers) {
    // 60,000 is the last length that fits in a packet and 60,001 the first that needs a transfer.
    // The receiving side must see no difference between the two routes.
    for (const std::size_t n : {std::size_t{60'000}, std::size_t{60'001}, std::size_t{70'000}}) {
        // The letter depends on the length: 60,000 % 26 = 18 gives s, 60,001 gives t and 70,000
        // gives i. A text from an earlier round can therefore not satisfy the wait.
        const std::string text(n, static_cast<char>('a' + n % 26));
        a.core->clipboard_changes.try_send(text_change(text));
        ASSERT_TRUE(eventually([&] {
            auto set = b.commands_of<ClipboardCommand::SetText>();
            return !set.empty() && set.back().text == text;
        })) << n;
        EXPECT_EQ(b.commands_of<ClipboardCommand::SetText>().back().hash, hash_text(text));
    }
    // Three in total shows that no text was set twice, for example by both routes.
    EXPECT_EQ(b.commands_of<ClipboardCommand::SetText>().size(), 3u);
    // What reads the latest text keeps only texts of at most 65,536 bytes.
    std::string latest;
    b.on.run(*b.core, [&](core_ns::CoreState& s) { latest = s.clipboard.latest_text.get(); });
    // The 70,000 byte text is over that limit, so the one before it stays. It is neither cut short
    // nor replaced by an empty string.
    EXPECT_EQ(latest.size(), 60'001u);
}

TEST_F(ClipboardSync, AnImageTravelsAsATransferWithTheSendersFingerprint) {
    const std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', 1, 2, 3};  // the clipboard thread decodes it
    a.core->clipboard_changes.try_send(ClipboardChange{std::nullopt, ClipboardChange::Image{png, 3, 2, 4242}});
    ASSERT_TRUE(eventually([&] { return !b.commands_of<ClipboardCommand::SetImage>().empty(); }));
    const auto set = b.commands_of<ClipboardCommand::SetImage>().front();
    EXPECT_EQ(set.png, png);
    // 4242 was not computed from these bytes, so finding it on b shows that the sender's
    // fingerprint is passed on and not worked out again.
    EXPECT_EQ(set.hash, 4242u);

    // A picture larger than a receiver decodes is not sent at all, nor one the clipboard
    // thread could not read for its size; the window's status says so each time.
    struct Case {
        const char* name;
        ClipboardChange change;
        std::string hint;
    };
    const std::vector<Case> cases{
        {"encoded", ClipboardChange{std::nullopt, ClipboardChange::Image{png, 8192, 4096, 1}},
         "the copied picture (8192×4096) is too large to share — it stays on this computer"},
        {"unread", ClipboardChange{std::nullopt, ClipboardChange::TooLarge{"picture", 4096, 4097}},
         "the copied picture (4096×4097) is too large to share — it stays on this computer"},
        {"unread text", ClipboardChange{std::nullopt, ClipboardChange::TooLarge{"text", 0, 0}},
         "the copied text is too large to share — it stays on this computer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Hints pile up over the cases, so each case compares with the number before it and
        // expects exactly one more.
        const auto hints = ui_of<ui::Hint>(*a.core).size();
        a.core->clipboard_changes.try_send(ClipboardChange(c.change));
        const std::string after = std::string("after the ") + c.name;
        // A missing picture cannot be waited for. This text is handed over after the picture, so
        // once it arrives a has already dealt with the picture.
        a.core->clipboard_changes.try_send(text_change(after));
        ASSERT_TRUE(eventually([&] {
            auto set = b.commands_of<ClipboardCommand::SetText>();
            return !set.empty() && set.back().text == after;
        }));
        // Still the one image from the start of the test.
        EXPECT_EQ(b.commands_of<ClipboardCommand::SetImage>().size(), 1u);
        const auto now = ui_of<ui::Hint>(*a.core);
        ASSERT_EQ(now.size(), hints + 1);
        EXPECT_EQ(now.back().text, c.hint);
    }
}

TEST_F(ClipboardSync, TheNewerCopyWins) {
    qc::log::Capture logs;
    // Ages travel only to peers that list the word for them (the harness greets without it).
    a.on.run(*a.core, [peer = b.party.uuid](core_ns::CoreState& s) { s.pairing.peer_caps[peer].push_back("cap:clipage1"); });
    // The lower age wins. At 2,000 against 5,000 b keeps its own copy, and the other way round it
    // takes the peer's. A tie goes to the peer, and so does a copy without an age, which counts as
    // just made.
    struct Case {
        std::uint64_t local_age;
        std::optional<std::uint64_t> peer_age;
        bool applied;
    };
    // b copied `local_age` ms ago; a re-announces a copy `peer_age` ms old.
    const Case cases[] = {{2'000, 5'000, false}, {5'000, 2'000, true}, {2'000, 2'000, true}, {2'000, std::nullopt, true}};
    int n = 0;
    for (const auto& c : cases) {
        // Stamping first and moving the clock after it makes b's copy exactly local_age old,
        // whatever the previous case left behind.
        b.stamp_clock();
        b.copy_now += c.local_age;
        const auto text = "case " + std::to_string(n++);
        a.core->clipboard_changes.try_send(text_change(text, c.peer_age));
        // Sent behind the case's text on the same path. Once it shows up, the text before it has
        // been applied or refused, so its absence means something.
        a.core->clipboard_changes.try_send(text_change("marker " + text));  // fresh: always applied
        ASSERT_TRUE(eventually([&] {
            auto set = b.commands_of<ClipboardCommand::SetText>();
            return !set.empty() && set.back().text == "marker " + text;
        }));
        const auto set = b.commands_of<ClipboardCommand::SetText>();
        const bool applied = std::ranges::any_of(set, [&](const auto& s) { return s.text == text; });
        EXPECT_EQ(applied, c.applied) << text;
    }
    // One of the four cases is refused, so the message appears once.
    EXPECT_EQ(logs.find(clip::log_target, "a peer re-offered an older clipboard — ours is newer, kept").size(), 1u);

    // The same rule for a long text, which travels as a transfer: declined at the offer.
    b.stamp_clock();
    b.copy_now += 1'000;
    // At 70,000 bytes the text needs a transfer, and 9,000 ms against b's 1,000 ms makes it the
    // older copy. It is refused before its content is sent.
    a.core->clipboard_changes.try_send(text_change(std::string(70'000, 'o'), 9'000));
    ASSERT_TRUE(eventually([&] { return logs.contains("quillomare_app::core::transfers", "ours is newer, declined"); }));
}

TEST_F(ClipboardSync, SyncFollowsItsSetting) {
    // First both sides are off, so neither text may travel. Later a is switched on again while b
    // stays off, which tests the receiving side's own check.
    b.on.run(*b.core, [](core_ns::CoreState& s) { s.settings.clipboard_sync = false; });
    a.on.run(*a.core, [](core_ns::CoreState& s) { s.settings.clipboard_sync = false; });
    a.core->clipboard_changes.try_send(text_change("not shared"));
    b.core->clipboard_changes.try_send(text_change("local only"));
    // The local text still reaches whoever reads the latest text.
    ASSERT_TRUE(eventually([&] {
        std::string latest;
        b.on.run(*b.core, [&](core_ns::CoreState& s) { latest = s.clipboard.latest_text.get(); });
        return latest == "local only";
    }));
    a.on.run(*a.core, [](core_ns::CoreState& s) { s.settings.clipboard_sync = true; });
    a.core->clipboard_changes.try_send(text_change("sent but refused"));
    std::this_thread::sleep_for(200ms);
    // A round trip through b's task. Work queued there before it is done when it returns, so the
    // empty lists below are not just early.
    b.on.run(*b.core, [](core_ns::CoreState&) {});  // everything b received is handled by now
    EXPECT_TRUE(b.commands_of<ClipboardCommand::SetText>().empty());
    EXPECT_TRUE(a.commands_of<ClipboardCommand::SetText>().empty());
}

TEST_F(ClipboardSync, FileCopiesAreAnnouncedAndPromisedNotSent) {
    TempDir src;
    ClipboardChange::Files f;
    // Names and sizes are parallel lists, and total is their sum, 5 + 7 = 12. Nothing is created
    // under src, so the announcement has to work from this list without opening a file.
    f.names = {"copied/a.txt", "copied/sub/b.bin"};
    f.sizes = {5, 7};
    f.dirs = {"copied/empty"};
    f.paths = {(src / "copied").string()};
    f.files = {{src / "copied" / "a.txt", 5}, {src / "copied" / "sub" / "b.bin", 7}};
    f.total = 12;
    f.hash = 99;
    a.core->clipboard_changes.try_send(ClipboardChange{std::nullopt, f});
    ASSERT_TRUE(eventually([&] { return !b.commands_of<ClipboardCommand::PromiseFiles>().empty(); }));
    auto promise = b.commands_of<ClipboardCommand::PromiseFiles>().front();
    EXPECT_EQ(promise.files, (std::vector<platform::clipboard::PromisedFile>{{"copied/a.txt", 5}, {"copied/sub/b.bin", 7}}));
    EXPECT_EQ(promise.dirs, std::vector<std::string>{"copied/empty"});
    EXPECT_EQ(promise.fingerprint, 99u);
    ASSERT_TRUE(promise.promise);

    // A reconnect re-announces the same copy: the promise is kept.
    a.on.run(*a.core, [&](core_ns::CoreState& s) { clip::reannounce_to(s, b.party.uuid); });
    b.on.run(*b.core, [](core_ns::CoreState&) {});
    // That nothing more arrives can only be given time to go wrong. The calls into b on both sides
    // of the pause let it finish what it has received.
    std::this_thread::sleep_for(100ms);
    b.on.run(*b.core, [](core_ns::CoreState&) {});
    EXPECT_EQ(b.commands_of<ClipboardCommand::PromiseFiles>().size(), 1u);
    // A local copy on b supersedes the promise.
    b.core->clipboard_changes.try_send(text_change("b copied"));
    // Waits until b has dropped the source of the promise, so the resolve below meets a cancelled
    // promise instead of racing with the local copy.
    ASSERT_TRUE(eventually([&] {
        bool failed = false;
        b.on.run(*b.core, [&](core_ns::CoreState& s) { failed = !s.clipboard.promise_source; });
        return failed;
    }));
    EXPECT_EQ(promise.promise->resolve().error(), "clipboard changed");
}

// ------------------------------------------------------------------ peers the test plays

class ClipboardPeer : public ::testing::Test {
public:
    void SetUp() override {
        b.core = &h.add("b", options_for(b, "bravo"));
        // Written before start. The stranger gets no entry, so its session ends up at the pairing
        // prompt.
        trust(*b.core, trusted);
        b.core->start();
        ASSERT_TRUE(eventually([&] { return b.core->record().in_order({"start_notices_fetch"}); }));
        b.party = party_of(*b.core, "bravo");
    }
    // Opens a session pair and gives the accepting end to b's core, as if who had dialled in. The
    // test keeps the returned end and can write any packet to it. Pass false for wait_connected
    // with a peer that is not trusted, because such a peer waits at pairing.
    SessionPtr connect(const Party& who, bool wait_connected) {
        auto ends = open_session(h.io(), who, b.party);
        deliver_session(*b.core, who, ends.acceptor, false, qc::DialIntent::Manual, "127.0.0.5");
        if (wait_connected) {
            EXPECT_TRUE(eventually([&] { return row_is(*b.core, who.uuid, DeviceState::Connected); }));
        }
        return ends.dialler;
    }
    // Tries again while the session's queue is full, so a long run of packets is not cut short.
    // The packet is passed without a move because a refused attempt needs it again.
    static void send(const SessionPtr& wire, qc::Packet packet) {
        ASSERT_TRUE(eventually([&] { return wire->queue_a.try_send(packet) == net::queue::SendResult::Sent; }));
    }

    Computer b;  // outlives the cores, which use its folder and handlers
    Harness h;
    Party trusted = fake_party("trusted");
    Party stranger = fake_party("stranger");
};

TEST_F(ClipboardPeer, NothingFromAnUnpairedPeerReachesTheClipboard) {
    qc::log::Capture logs;
    auto wire = connect(stranger, false);
    // The prompt shows that b knows the session and holds it at the gate before the packets are
    // sent.
    ASSERT_TRUE(eventually([&] { return prompts_for(*b.core, stranger.uuid) > 0; }));
    send(wire, p::ClipboardText{1, hash_text("sneaky"), "sneaky", std::nullopt});
    send(wire, p::ClipFilesOffer{2, 1, {"x"}, {1}, 5, {}, std::nullopt});
    // Two log lines, one for each packet, prove that both were looked at. Only then do the empty
    // lists below show a refusal and not a delay.
    ASSERT_TRUE(eventually([&] {
        return logs.find("quillomare_app::core::inbound", "has not passed the pairing gate — dropped").size() >= 2;
    }));
    EXPECT_TRUE(b.commands_of<ClipboardCommand::SetText>().empty());
    EXPECT_TRUE(b.commands_of<ClipboardCommand::PromiseFiles>().empty());
}

TEST_F(ClipboardPeer, BadInputIsRefusedAndTheClipboardLeftAlone) {
    qc::log::Capture logs;
    auto wire = connect(trusted, true);
    std::uint64_t seq = 0;
    // One byte over the inline limit of 60,000, so an honest sender would have used a transfer.
    send(wire, p::ClipboardText{++seq, 1, std::string(60'001, 'x'), std::nullopt});
    // Manifests with a hostile name, mismatched lists, or past the caps in its parts.
    send(wire, p::ClipFilesOffer{++seq, 1, {"../escape"}, {1}, 5, {}, std::nullopt});
    send(wire, p::ClipFilesOffer{++seq, 2, {"a", "b"}, {1}, 5, {}, std::nullopt});
    std::vector<std::string> names(2'000, "n");
    std::vector<std::uint64_t> sizes(2'000, 1);
    // 26 parts of 2,000 names make 52,000 entries. No single packet breaks the total caps; the sum
    // does, so the receiver has to count across parts.
    for (int i = 0; i < 26; ++i) send(wire, p::ClipFilesOfferPart{++seq, 3, names, sizes, {}});
    // Carries the same number 3 as the parts and completes them. It must be ignored too, or its
    // one file would be promised as if it were the whole copy.
    send(wire, p::ClipFilesOffer{++seq, 3, {"last"}, {1}, 5, {}, std::nullopt});
    // This line comes from the last packet, so the earlier packets have been judged by the time it
    // appears.
    ASSERT_TRUE(eventually([&] { return logs.contains(clip::log_target, "announcement over the total caps — ignored"); }));
    EXPECT_TRUE(b.commands_of<ClipboardCommand::SetText>().empty());
    EXPECT_TRUE(b.commands_of<ClipboardCommand::PromiseFiles>().empty());
    EXPECT_TRUE(logs.contains(clip::log_target, "clipboard text over its cap — dropped"));
    // One for the name that climbs out of the folder and one for the two names with a single size.
    EXPECT_EQ(logs.find(clip::log_target, "invalid clipboard file manifest — ignored").size(), 2u);
    // Logged once, although more parts follow after the caps are passed.
    EXPECT_EQ(logs.find(clip::log_target, "manifest exceeds the total caps — announcement dropped").size(), 1u);

    // Still usable afterwards.
    send(wire, p::ClipboardText{++seq, hash_text("fine"), "fine", std::nullopt});
    ASSERT_TRUE(eventually([&] { return !b.commands_of<ClipboardCommand::SetText>().empty(); }));
}

TEST_F(ClipboardPeer, AFloodingPeerIsHeldToABurst) {
    qc::log::Capture logs;
    auto wire = connect(trusted, true);
    for (std::uint64_t i = 1; i <= 500; ++i) send(wire, p::ClipboardText{i, i, "flood " + std::to_string(i), std::nullopt});
    // Pulls are answered even after the flood, and the answer shows that the packets sent before
    // it were handled.
    send(wire, p::ClipFilesPull{1});  // answered: everything before it was handled then
    ASSERT_TRUE(wait_for_packet<p::ClipFilesPullNack>(*wire, 30s));
    const auto set = b.commands_of<ClipboardCommand::SetText>().size();
    EXPECT_GE(set, 1u);
    // At most a burst gets through, and at least one text must, so a limit that blocked everything
    // would fail as well.
    EXPECT_LE(set, static_cast<std::size_t>(clip::flood_burst));
    // The whole run of dropped packets gives a single log line, so a flood cannot fill the log.
    EXPECT_EQ(logs.find(clip::log_target, "clipboard packets from a peer arrive too fast — dropped").size(), 1u);
    // The allowance comes back with time.
    b.core->advance(2s);
    send(wire, p::ClipboardText{1'000, 1, "after the flood", std::nullopt});
    ASSERT_TRUE(eventually([&] {
        auto all = b.commands_of<ClipboardCommand::SetText>();
        return !all.empty() && all.back().text == "after the flood";
    }));
}

TEST_F(ClipboardPeer, PullsOfAnOlderCopyAreNacked) {
    auto wire = connect(trusted, true);
    // b has copied no files, so 7 matches nothing it can serve. The refusal repeats the number,
    // which lets the asker tell which pull it answers.
    send(wire, p::ClipFilesPull{7});
    auto nack = wait_for_packet<p::ClipFilesPullNack>(*wire);
    ASSERT_TRUE(nack);
    EXPECT_EQ(nack->clip_seq, 7u);
    EXPECT_EQ(nack->reason, "clipboard changed on the copying machine");
}

TEST(ManifestParts, SplitsAtOneThousandEntriesAndFortyThousandBytesDirsLast) {
    struct Case {
        std::size_t files, dirs, name_length;
        // Entries are names plus dirs. 2,500 files split by count into 1,000, 1,000 and 500, while
        // ten names of 10,000 bytes split by size after four, at 40,000 bytes. A name of 50,000
        // bytes exceeds the size limit alone: the result is an empty first part and then one
        // holding just that name.
        std::vector<std::size_t> entries;  // per part
    };
    const Case cases[] = {
        {2'500, 0, 5, {1'000, 1'000, 500}},
        {1'000, 2, 5, {1'000, 2}},  // the dirs go to the final packet
        {10, 0, 10'000, {4, 4, 2}},  // 40,000 bytes of names a part
        {1, 0, 50'000, {0, 1}},      // an over-long name travels alone
    };
    for (const auto& c : cases) {
        std::vector<std::string> names(c.files, std::string(c.name_length, 'n'));
        std::vector<std::uint64_t> sizes(c.files, 1);
        std::vector<std::string> dirs(c.dirs, "d");
        const auto parts = clip::split_manifest(names, sizes, dirs);
        std::vector<std::size_t> got;
        for (const auto& part : parts) got.push_back(part.names.size() + part.dirs.size());
        EXPECT_EQ(got, c.entries) << c.files << " files of " << c.name_length;
        if (c.dirs) {
            // The dirs must sit together in the final part, even where that part holds no files,
            // as with 1,000 files and 2 dirs.
            EXPECT_EQ(parts.back().dirs.size(), c.dirs);
        }
    }
}

}  // namespace
}  // namespace quillomare::testing::clipboard_flow
