// The clipboard thread's watcher and commands on the in-memory clipboard, with a
// hand-driven copy clock and no sleeps.

#include "app/clipboard_sync/fingerprint.h"
#include "app/clipboard_sync/watcher.h"
#include "app/temp_dir.h"
#include "core/log.h"
#include "platform/png_codec.h"
#include "platform/sim/clipboard.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

namespace quillomare::app::clipboard_sync {
namespace {

namespace pc = platform::clipboard;
using core::ClipboardChange;
using core::ClipboardCommand;
using watcher::Watcher;
using quillomare::testing::TempDir;
namespace qlog = quillomare::core::log;

struct Notified {
    std::string title, body;
};

class WatcherTest : public ::testing::Test {
protected:
    WatcherTest()
        : clock(CopyClock::make([this] { return now; })),
          w(sim, clock, dir.path() / "drop", [this](const std::string& t, const std::string& b) {
              notes.push_back({t, b});
          }) {}

    ClipboardChange::Text* text_of(std::optional<ClipboardChange>& c) {
        return c ? std::get_if<ClipboardChange::Text>(&c->content) : nullptr;
    }

    std::uint64_t now = 1000;
    TempDir dir;
    platform::sim::Clipboard sim;
    std::shared_ptr<CopyClock> clock;
    std::vector<Notified> notes;
    Watcher w;
    qlog::Capture logs;
};

pc::Image picture(std::uint32_t w, std::uint32_t h) {
    pc::Image img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4), {}};
    for (std::size_t i = 0; i < img.rgba.size(); ++i) img.rgba[i] = static_cast<std::uint8_t>(i * 7);
    return img;
}

TEST_F(WatcherTest, TextFoundAtStartIsNeverAnnounced) {
    sim.copy_text("old");
    w.start();
    EXPECT_FALSE(w.poll_once());
    w.handle(ClipboardCommand{ClipboardCommand::Reannounce{}});
    EXPECT_FALSE(w.poll_once());
    EXPECT_FALSE(clock->age_ms());  // nothing stamped

    sim.copy_text("new");
    auto c = w.poll_once();
    ASSERT_TRUE(text_of(c));
    EXPECT_EQ(text_of(c)->text, "new");
    EXPECT_EQ(text_of(c)->hash, hash_text("new"));
    EXPECT_FALSE(c->age_ms);
    EXPECT_EQ(clock->age_ms(), 0u);
}

TEST_F(WatcherTest, EveryCopyCountsButOurOwnWritesDoNot) {
    w.start();
    sim.copy_text("same");
    EXPECT_TRUE(w.poll_once());
    EXPECT_FALSE(w.poll_once());
    sim.copy_text("same");  // copied again: a fresh copy again
    EXPECT_TRUE(w.poll_once());

    // A peer's text: written once, read back, and never reported as a local copy.
    const int writes = sim.writes();
    w.handle(ClipboardCommand{ClipboardCommand::SetText{"from peer", hash_text("from peer")}});
    EXPECT_EQ(sim.writes(), writes + 1);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(w.poll_once());
    // The same text again writes nothing.
    w.handle(ClipboardCommand{ClipboardCommand::SetText{"from peer", hash_text("from peer")}});
    EXPECT_EQ(sim.writes(), writes + 1);
    EXPECT_EQ(w.last_fingerprint(), hash_text("from peer"));
}

TEST_F(WatcherTest, ReannouncementCarriesTheAge) {
    w.start();
    sim.copy_text("kept");
    ASSERT_TRUE(w.poll_once());
    now += 2500;
    w.handle(ClipboardCommand{ClipboardCommand::Reannounce{}});
    auto c = w.poll_once();
    ASSERT_TRUE(text_of(c));
    EXPECT_EQ(c->age_ms, 2500u);
    EXPECT_EQ(clock->age_ms(), 2500u);  // a re-announcement does not stamp
    EXPECT_FALSE(w.poll_once());

    // A file list is never re-announced this way.
    std::ofstream(dir.path() / "a.txt") << "a";
    sim.copy_files({dir.path() / "a.txt"});
    ASSERT_TRUE(w.poll_once());
    w.handle(ClipboardCommand{ClipboardCommand::Reannounce{}});
    EXPECT_FALSE(w.poll_once());
}

TEST_F(WatcherTest, FilesAreWalkedAndTooManyStayLocal) {
    w.start();
    const auto tree = dir.path() / "copied";
    std::filesystem::create_directories(tree / "sub" / "empty");
    std::ofstream(tree / "sub" / "x.bin") << "12345";
    sim.copy_files({tree});
    auto c = w.poll_once();
    ASSERT_TRUE(c);
    auto* f = std::get_if<ClipboardChange::Files>(&c->content);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->names, std::vector<std::string>{"copied/sub/x.bin"});
    EXPECT_EQ(f->sizes, std::vector<std::uint64_t>{5});
    EXPECT_EQ(f->dirs, std::vector<std::string>{"copied/sub/empty"});
    EXPECT_EQ(f->total, 5u);
    const std::vector<std::filesystem::path> sel{tree};
    EXPECT_EQ(f->hash, hash_selection(sel));

    const auto many = dir.path() / "many";
    std::filesystem::create_directories(many);
    for (int i = 0; i <= 50'000; ++i) std::ofstream(many / std::to_string(i));
    sim.copy_files({many});
    EXPECT_FALSE(w.poll_once());
    EXPECT_TRUE(logs.contains(watcher::log_target, "copy not announced"));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].title, "Quillomare — copy stays local");
}

TEST_F(WatcherTest, AnUnreadableCopyIsTriedFourTimes) {
    w.start();
    sim.copy_unreadable();
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(w.poll_once());
    EXPECT_EQ(logs.find(watcher::log_target, "could not be read yet").size(), 1u);
    EXPECT_TRUE(logs.contains(watcher::log_target, "stayed unreadable — not sent (WIN-C03) tries=3"));
    EXPECT_FALSE(w.poll_once());  // given up

    // A copy that becomes readable on a later look is reported then.
    sim.copy_text("slow");
    sim.fail_reads(3);  // files, text and image of the first look
    EXPECT_FALSE(w.poll_once());
    auto c = w.poll_once();
    ASSERT_TRUE(text_of(c));
    EXPECT_EQ(text_of(c)->text, "slow");
}

TEST_F(WatcherTest, PicturesBothWays) {
    w.start();
    const auto img = picture(64, 48);
    sim.copy_image(img);
    auto c = w.poll_once();
    ASSERT_TRUE(c);
    auto* i = std::get_if<ClipboardChange::Image>(&c->content);
    ASSERT_TRUE(i);
    EXPECT_EQ(i->hash, hash_image(64, 48, img.rgba));
    auto back = platform::png::decode_rgba8(i->png, 1 << 20);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->rgba, img.rgba);

    const auto other = picture(10, 10);
    auto png = platform::png::encode_rgba(10, 10, other.rgba);
    ASSERT_TRUE(png);
    w.handle(ClipboardCommand{ClipboardCommand::SetImage{*png, hash_image(10, 10, other.rgba)}});
    auto content = sim.content();
    ASSERT_TRUE(std::holds_alternative<pc::Image>(content));
    EXPECT_EQ(std::get<pc::Image>(content).rgba, other.rgba);
    EXPECT_FALSE(w.poll_once());
}

// A picture over what the backend reads is not looked at again as a busy clipboard: it is
// reported once as too large, with its size, and a later copy is announced as usual.
TEST_F(WatcherTest, APictureTooLargeIsReportedAsSuchNotRetried) {
    sim.limit_pictures(64 * 64 * 4);
    w.start();
    sim.copy_text("before");
    ASSERT_TRUE(w.poll_once());
    struct Case {
        std::uint32_t width, height;
        bool too_large;
    };
    for (const auto& c : {Case{64, 64, false}, Case{64, 65, true}, Case{65, 64, true}}) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        logs.clear();
        sim.copy_image(picture(c.width, c.height));
        auto change = w.poll_once();
        ASSERT_TRUE(change);
        auto* big = std::get_if<ClipboardChange::TooLarge>(&change->content);
        EXPECT_EQ(big != nullptr, c.too_large);
        EXPECT_EQ(std::holds_alternative<ClipboardChange::Image>(change->content), !c.too_large);
        if (!big) continue;
        EXPECT_EQ(big->what, "picture");
        EXPECT_EQ(big->width, c.width);
        EXPECT_EQ(big->height, c.height);
        EXPECT_FALSE(change->age_ms);  // a fresh copy: it is the newest here
        EXPECT_TRUE(logs.contains(watcher::log_target,
                                  fmt::format("copied picture too large to share — not sent width={} height={}",
                                              c.width, c.height)));
        EXPECT_FALSE(logs.contains(watcher::log_target, "another app may hold the clipboard"));
        EXPECT_FALSE(w.looking_again());
        EXPECT_FALSE(w.poll_once());
        // Nothing to re-announce to a peer that connects later.
        w.handle(ClipboardCommand{ClipboardCommand::Reannounce{}});
        EXPECT_FALSE(w.poll_once());
    }
    // The peer's copy of the text read before is written again: the clipboard holds the
    // picture now.
    const int writes = sim.writes();
    w.handle(ClipboardCommand{ClipboardCommand::SetText{"before", hash_text("before")}});
    EXPECT_EQ(sim.writes(), writes + 1);
}

// A copy made here while a peer's copy is being put on the clipboard (between our write and
// our reading it back) is this computer's newest copy, and is announced.
TEST_F(WatcherTest, ACopyMadeWhileAPeersCopyIsPlacedIsAnnounced) {
    const auto other = picture(10, 10);
    const auto png = platform::png::encode_rgba(10, 10, other.rgba);
    ASSERT_TRUE(png);
    const std::vector<std::pair<const char*, ClipboardCommand>> cases = {
        {"text", ClipboardCommand{ClipboardCommand::SetText{"from the peer", hash_text("from the peer")}}},
        {"image", ClipboardCommand{ClipboardCommand::SetImage{*png, hash_image(10, 10, other.rgba)}}},
    };
    w.start();
    for (const auto& [name, place] : cases) {
        SCOPED_TRACE(name);
        const std::string mine = std::string("copied here during the ") + name;
        sim.before_next_read([&] { sim.copy_text(mine); });
        w.handle(place);
        auto c = w.poll_once();
        ASSERT_TRUE(text_of(c));
        EXPECT_EQ(text_of(c)->text, mine);
        EXPECT_FALSE(w.poll_once());
    }
}

TEST_F(WatcherTest, BadPicturesLeaveTheClipboardAlone) {
    w.start();
    sim.copy_text("mine");
    ASSERT_TRUE(w.poll_once());
    const int writes = sim.writes();
    // An RGB picture (not what peers send), a broken one, one too large to decode.
    std::vector<std::uint8_t> rgb_png;
    {
        auto rgba = platform::png::encode_rgba(8, 8, std::vector<std::uint8_t>(256, 9));
        ASSERT_TRUE(rgba);
        rgb_png = *rgba;
        rgb_png[25] = 2;  // IHDR colour type: RGB (the CRC no longer matches either)
    }
    auto huge = platform::png::encode_rgba(4100, 4100, std::vector<std::uint8_t>(4100ull * 4100 * 4));
    ASSERT_TRUE(huge);
    const std::vector<std::vector<std::uint8_t>> bad{rgb_png, {1, 2, 3}, *huge};
    for (const auto& b : bad) w.handle(ClipboardCommand{ClipboardCommand::SetImage{b, 77}});
    EXPECT_EQ(sim.writes(), writes);
    EXPECT_EQ(std::get<std::string>(sim.content()), "mine");
    EXPECT_EQ(logs.find(watcher::log_target, "received image failed to decode — dropped").size(), 3u);
}

TEST_F(WatcherTest, WriteFailuresAreLoggedAndChangeNothing) {
    w.start();
    sim.fail_writes(true);
    w.handle(ClipboardCommand{ClipboardCommand::SetText{"x", hash_text("x")}});
    EXPECT_TRUE(logs.contains(watcher::log_target, "clipboard set failed: clipboard busy"));
    EXPECT_NE(w.last_fingerprint(), hash_text("x"));
    w.handle(ClipboardCommand{ClipboardCommand::PromiseFiles{{{"a", 1}}, {}, nullptr, 5}});
    EXPECT_TRUE(logs.contains(watcher::log_target, "promised files unsupported here — announcement dropped: clipboard busy"));
    EXPECT_NE(w.last_fingerprint(), 5u);
    EXPECT_FALSE(clock->age_ms());
}

TEST_F(WatcherTest, LandDropNamesAroundWhatIsThere) {
    w.start();
    const auto drop = dir.path() / "drop";
    std::filesystem::create_directories(drop);
    std::ofstream(drop / "report.txt") << "old";
    std::ofstream(drop / "report (2).txt") << "old";
    const auto spool = dir.path() / "spool";
    std::filesystem::create_directories(spool / "tree");
    std::ofstream(spool / "tree" / "report.txt") << "new";
    std::optional<ClipboardCommand::LandDrop::Answer> answer;
    w.handle(ClipboardCommand{ClipboardCommand::LandDrop{[&](auto a) { answer = std::move(a); },
                                                         {{"report.txt", spool / "tree" / "report.txt"}}}});
    ASSERT_TRUE(answer);
    auto* landed = std::get_if<std::vector<std::filesystem::path>>(&*answer);
    ASSERT_TRUE(landed);
    EXPECT_EQ(*landed, std::vector<std::filesystem::path>{drop / "report (3).txt"});
    EXPECT_FALSE(std::filesystem::exists(spool));  // the emptied tree and spool folders
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].body, "report (3).txt → " + drop.string());
}

TEST_F(WatcherTest, TheThreadEndsWhenTheCoreLetsGo) {
    auto [cmd_tx, cmd_rx] = core::queue::make_queue<ClipboardCommand>(core::queue::unbounded);
    auto [chg_tx, chg_rx] = core::queue::make_queue<ClipboardChange>(core::queue::unbounded);
    auto backend = std::make_unique<platform::sim::Clipboard>();
    auto* raw = backend.get();
    auto t = watcher::spawn(std::move(backend), clock, dir.path(), {}, std::move(cmd_rx), std::move(chg_tx),
                            std::chrono::milliseconds(5));
    ASSERT_TRUE(t);
    // What is there when the thread starts is never reported: copy until one is seen.
    std::optional<ClipboardChange> got;
    for (int i = 0; i < 200 && !got; ++i) {
        raw->copy_text("seen by the thread");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        got = chg_rx.try_receive();
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(std::get<ClipboardChange::Text>(got->content).text, "seen by the thread");
    cmd_tx = {};  // the core's sender gone: the thread ends by itself
    for (int i = 0; i < 2000 && !t->finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(t->finished());
}

// The thread sleeps until something happens: with an interval longer than any test, a copy
// made elsewhere and a command are each served at once, and a copy that could not be read
// yet is looked at again after the interval although nothing rings.
TEST_F(WatcherTest, TheThreadWakesForCopiesAndCommandsNotOnATick) {
    auto [cmd_tx, cmd_rx] = core::queue::make_queue<ClipboardCommand>(core::queue::unbounded);
    auto [chg_tx, chg_rx] = core::queue::make_queue<ClipboardChange>(core::queue::unbounded);
    auto backend = std::make_unique<platform::sim::Clipboard>();
    auto* raw = backend.get();
    auto t = watcher::spawn(std::move(backend), clock, dir.path(), {}, std::move(cmd_rx), std::move(chg_tx),
                            std::chrono::hours(1));
    ASSERT_TRUE(t);
    auto next_change = [&] {
        std::optional<ClipboardChange> got;
        for (int i = 0; i < 5000 && !got; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            got = chg_rx.try_receive();
        }
        return got;
    };
    // Once the thread sleeps, it has read what was there at its start.
    for (int i = 0; i < 5000 && t->sleeps() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(t->sleeps(), 0u);
    raw->copy_text("copied elsewhere");
    auto got = next_change();
    ASSERT_TRUE(got);
    EXPECT_EQ(text_of(got)->text, "copied elsewhere");

    ASSERT_EQ(cmd_tx.try_send(ClipboardCommand{ClipboardCommand::SetText{"from a peer", hash_text("from a peer")}}),
              core::queue::SendStatus::Sent);
    for (int i = 0; i < 5000 && raw->writes() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto placed = raw->content();
    ASSERT_TRUE(std::holds_alternative<std::string>(placed));
    EXPECT_EQ(std::get<std::string>(placed), "from a peer");
    { auto stopping = std::move(*t); }  // an hour's interval does not hold up the stop
}

TEST_F(WatcherTest, ACopyNotReadableYetIsLookedAtAgainAfterTheInterval) {
    auto [cmd_tx, cmd_rx] = core::queue::make_queue<ClipboardCommand>(core::queue::unbounded);
    auto [chg_tx, chg_rx] = core::queue::make_queue<ClipboardChange>(core::queue::unbounded);
    auto backend = std::make_unique<platform::sim::Clipboard>();
    auto* raw = backend.get();
    auto t = watcher::spawn(std::move(backend), clock, dir.path(), {}, std::move(cmd_rx), std::move(chg_tx),
                            std::chrono::milliseconds(20));
    ASSERT_TRUE(t);
    for (int i = 0; i < 5000 && t->sleeps() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    raw->fail_reads(3);  // the whole first look: files, text and picture
    raw->copy_text("busy program");
    std::optional<ClipboardChange> got;
    for (int i = 0; i < 5000 && !got; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        got = chg_rx.try_receive();
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(text_of(got)->text, "busy program");
    EXPECT_TRUE(logs.contains(watcher::log_target, "a copy could not be read yet"));
}

}  // namespace
}  // namespace quillomare::app::clipboard_sync
