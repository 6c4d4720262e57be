// Promised files pasted: a copy on one core is promised on the other, and its bytes move
// only when a paste resolves the promise. Two real cores over loopback with the test playing
// each clipboard thread (and the pasting program), and a copying peer the test plays itself
// for the ways a pull can end without files.

#include "app/core/clipboard/clipboard.h"
#include "app/harness/link.h"
#include "app/harness/on_core.h"
#include "app/transfer/sha256.h"
#include "app/transfer/walk.h"
#include "core/log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <random>

namespace quillomare::testing::paste_pull_flow_test {
namespace {

using namespace std::chrono_literals;
namespace cmd = core_ns::command::cmd;
namespace qc = quillomare::core;
namespace p = quillomare::core::packet;
namespace tk = quillomare::core::transfer_kind;
namespace clip = core_ns::clipboard;
namespace stdfs = std::filesystem;
using core_ns::ClipboardChange;
using core_ns::ClipboardCommand;
using core_ns::devices::DeviceState;
using platform::clipboard::LandedItem;
using Resolved = std::expected<std::vector<LandedItem>, std::string>;

struct Computer {
    TempDir drop;
    OnCore on;
    TestCore* core = nullptr;
    Party party;
    std::vector<ClipboardCommand> commands;

    std::vector<ClipboardCommand::PromiseFiles> promises() {
        while (auto c = core->clipboard_commands.try_receive()) commands.push_back(std::move(*c));
        std::vector<ClipboardCommand::PromiseFiles> out;
        for (const auto& c : commands)
            if (auto* t = std::get_if<ClipboardCommand::PromiseFiles>(&c.command)) out.push_back(*t);
        return out;
    }
    // The newest promise once there are `count` of them.
    std::shared_ptr<platform::clipboard::FileSource> promise(std::size_t count = 1) {
        EXPECT_TRUE(eventually([&] { return promises().size() >= count; })) << "waiting for promise " << count;
        auto all = promises();
        return all.empty() ? nullptr : all.back().promise;
    }
    std::size_t log_count(qc::log::Capture& logs, std::string_view target, std::string_view text) {
        return logs.find(target, text).size();
    }
};

CoreOptions options_for(Computer& c, std::string name) {
    CoreOptions o;
    o.session_timing.window = o.session_timing.wall_jump = std::chrono::hours(1);
    o.first_port = 0;
    o.port_end = 0;
    o.settings.device_name = std::move(name);
    o.env["QUILLOMARE_DROP_DIR"] = c.drop.path().string();
    o.handlers = c.on.handlers();
    return o;
}

// A paste under way: a thread of the pasting program resolving the promise.
class Pending {
public:
    void set(Resolved r) {
        std::lock_guard lock(mutex_);
        result_ = std::move(r);
        done_.notify_all();
    }
    bool ready(std::chrono::seconds limit = 30s) {
        std::unique_lock lock(mutex_);
        return done_.wait_for(lock, limit, [&] { return result_.has_value(); });
    }
    Resolved get() {
        std::lock_guard lock(mutex_);
        return result_ ? *result_ : Resolved(std::unexpected(std::string("not answered")));
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::optional<Resolved> result_;
};

// Pastes run on threads of their own; a core that stops lets every one of them go, so
// they are joined once the cores have stopped (also when a test failed half-way).
class Pastes {
public:
    std::shared_ptr<Pending> paste(std::shared_ptr<platform::clipboard::FileSource> promise) {
        auto pending = std::make_shared<Pending>();
        threads_.emplace_back([promise = std::move(promise), pending] { pending->set(promise->resolve()); });
        return pending;
    }
    void join() {
        for (auto& t : threads_) t.join();
        threads_.clear();
    }

private:
    std::vector<std::thread> threads_;
};

// Spool folders under the drop folder's staging area.
std::size_t staged(const stdfs::path& drop) {
    std::error_code ec;
    if (!stdfs::exists(drop / ".partial", ec)) return 0;
    std::size_t n = 0;
    for (auto& e : stdfs::directory_iterator(drop / ".partial")) n += e.path().filename().string().starts_with(".qlm") ? 0 : 1;
    return n;
}

std::string digest_of(const stdfs::path& file) {
    std::ifstream in(file, std::ios::binary);
    app::transfer::Sha256 sha;
    std::vector<char> buf(1 << 16);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        sha.update({reinterpret_cast<const std::uint8_t*>(buf.data()), static_cast<std::size_t>(in.gcount())});
    }
    auto d = sha.digest();
    return std::string(d.begin(), d.end());
}

// Relative name → digest ("dir" for folders) of everything at and under `top`.
std::map<std::string, std::string> tree_at(const stdfs::path& top) {
    std::map<std::string, std::string> out;
    const auto base = top.parent_path();
    out[stdfs::relative(top, base).string()] = stdfs::is_directory(top) ? "dir" : digest_of(top);
    if (stdfs::is_directory(top))
        for (auto& e : stdfs::recursive_directory_iterator(top))
            out[stdfs::relative(e.path(), base).string()] = e.is_directory() ? "dir" : digest_of(e.path());
    return out;
}

void write_random(const stdfs::path& file, std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string bytes(n, '\0');
    for (auto& c : bytes) c = static_cast<char>(gen());
    std::ofstream(file, std::ios::binary) << bytes;
}

// A copy on this computer, as the clipboard thread reports it.
ClipboardChange copy_of(const std::vector<stdfs::path>& selection) {
    auto walked = app::transfer::walk::walk_selection(selection, app::transfer::walk::copy_limits);
    EXPECT_TRUE(walked) << walked.error();
    ClipboardChange::Files f;
    f.names = walked->names;
    f.sizes = walked->sizes;
    f.dirs = walked->dirs;
    for (const auto& s : selection) f.paths.push_back(s.string());
    f.files = walked->files;
    f.total = walked->total_bytes;
    f.hash = 4711;
    return ClipboardChange{std::nullopt, std::move(f)};
}

// ------------------------------------------------------------------ two cores

class PastePull : public ::testing::Test {
public:
    void SetUp() override {
        a.core = &h.add("a", options_for(a, "alpha"));
        b.core = &h.add("b", options_for(b, "bravo"));
        a.core->start();
        b.core->start();
        ASSERT_TRUE(eventually([&] { return a.core->record().in_order({"start_notices_fetch"}); }));
        ASSERT_TRUE(eventually([&] { return b.core->record().in_order({"start_notices_fetch"}); }));
        a.party = party_of(*a.core, "alpha");
        b.party = party_of(*b.core, "bravo");
        link_cores(h.io(), *a.core, a.party, *b.core, b.party);
        ASSERT_TRUE(trust_each_other(*a.core, a.party, *b.core, b.party));
        set_free_space(1ull << 40);
        // Files and a folder three levels deep with an empty folder in it.
        stdfs::create_directories(src / "photos" / "2024" / "june");
        stdfs::create_directories(src / "photos" / "empty");
        write_random(src / "photos" / "2024" / "june" / "beach.raw", 3 * 1024 * 1024 + 17, 1);
        write_random(src / "photos" / "2024" / "index.txt", 100, 2);
        std::ofstream(src / "photos" / "zero.bin", std::ios::binary);
        write_random(src / "notes.md", 5000, 3);
        selection = {src / "notes.md", src / "photos"};
    }
    void TearDown() override {
        a.core->stop();
        b.core->stop();
        pastes.join();
    }
    std::shared_ptr<Pending> paste(std::shared_ptr<platform::clipboard::FileSource> promise) {
        return pastes.paste(std::move(promise));
    }
    void set_free_space(std::uint64_t bytes) {
        b.on.run(*b.core, [bytes](core_ns::CoreState& s) {
            s.transfers.free_space = [bytes](const stdfs::path&) { return std::optional<std::uint64_t>(bytes); };
        });
    }
    // A on its clipboard, promised on B's.
    std::shared_ptr<platform::clipboard::FileSource> copy_on_a(std::size_t nth = 1) {
        a.core->clipboard_changes.try_send(copy_of(selection));
        return b.promise(nth);
    }

    Computer a, b;  // outlive the cores, which use their folders and handlers
    TempDir src;
    Harness h;
    std::vector<stdfs::path> selection;
    Pastes pastes;
};

TEST_F(PastePull, BytesMoveOnlyOnPasteAndLandIdentical) {
    qc::log::Capture logs;
    auto promise = copy_on_a();
    ASSERT_TRUE(promise);
    const auto cmds = b.promises();
    EXPECT_EQ(cmds.back().files.size(), 4u);
    EXPECT_EQ(cmds.back().dirs, std::vector<std::string>{"photos/empty"});
    // Promised, not fetched.
    EXPECT_EQ(staged(b.drop.path()), 0u);
    EXPECT_TRUE(logs.find(clip::log_target, "peer pasted — streaming clipboard files").empty());

    auto pasted = paste(promise);
    ASSERT_TRUE(pasted->ready());
    auto items = pasted->get();
    ASSERT_TRUE(items) << items.error();
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ((*items)[0].name, "notes.md");
    EXPECT_EQ((*items)[1].name, "photos");
    for (std::size_t i = 0; i < selection.size(); ++i) {
        EXPECT_TRUE((*items)[i].path.string().starts_with((b.drop / ".partial").string())) << (*items)[i].path;
        EXPECT_EQ(tree_at((*items)[i].path), tree_at(selection[i])) << selection[i];
    }
    EXPECT_EQ(logs.find(clip::log_target, "peer pasted — streaming clipboard files").size(), 1u);

    // A second paste of the same copy fetches nothing again: the promise answers at once, and
    // so does the core for any other reader of that copy.
    EXPECT_EQ(promise->resolve(), *items);
    auto slot = std::make_shared<app::promise::PromiseSlot>(b.core->clock());
    b.core->paste_pulls.try_send(core_ns::PastePull{app::promise::Reply(slot), a.party.uuid, 1});
    EXPECT_EQ(slot->wait(), Resolved(*items));
    EXPECT_EQ(logs.find(clip::log_target, "peer pasted — streaming clipboard files").size(), 1u);
    EXPECT_EQ(logs.find(clip::log_target, "paste — pulling clipboard files").size(), 1u);
    EXPECT_EQ(staged(b.drop.path()), 1u);

    // A new copy on B ends the promise, and the fetched files go with it.
    b.core->clipboard_changes.try_send(ClipboardChange{std::nullopt, ClipboardChange::Text{"b copied", 1}});
    ASSERT_TRUE(eventually([&] { return staged(b.drop.path()) == 0; }));
    EXPECT_EQ(promise->resolve().error(), "clipboard changed");
}

// Each way the pull fails ends the paste with its reason, keeps nothing where the paste
// looks, tells the user, and promises the same copy again so that a later paste can work.
TEST_F(PastePull, FailedPullsEndThePasteWithTheirReasonAndLeaveNothing) {
    struct Case {
        const char* what;
        std::function<void(PastePull&)> before;  // between the copy and the paste
        std::string reason_starts;
    };
    const Case cases[] = {
        {"a file removed on the sender",
         [](PastePull& t) { stdfs::remove(t.src / "notes.md"); },
         "cannot open " + (src / "notes.md").string() + ": No such file or directory"},
        {"not enough room on this disk",
         [](PastePull& t) { t.set_free_space(100ull << 20); },
         "not enough disk space: needs 3 MB plus a 1024 MB safety margin, but only 100 MB is free"},
    };
    std::size_t promises = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto promise = copy_on_a(++promises);
        ASSERT_TRUE(promise);
        c.before(*this);
        auto pasted = paste(promise);
        ASSERT_TRUE(pasted->ready());
        const auto got = pasted->get();
        ASSERT_FALSE(got);
        EXPECT_TRUE(got.error().starts_with(c.reason_starts)) << got.error();
        ASSERT_TRUE(eventually([&] {
            auto notes = b.core->record().notes();
            return !notes.empty() && notes.back() == std::pair<std::string, std::string>{"Quillomare — paste failed", got.error()};
        }));
        ASSERT_TRUE(eventually([&] { return staged(b.drop.path()) == 0; }));
        // Promised afresh.
        ++promises;
        EXPECT_TRUE(b.promise(promises));
        set_free_space(1ull << 40);
        write_random(src / "notes.md", 5000, 3);
    }
}

// ------------------------------------------------------------------ a copying peer the test plays

class CopyingPeer : public ::testing::Test {
public:
    void SetUp() override {
        b.core = &h.add("b", options_for(b, "bravo"));
        {
            std::ofstream out(b.core->folder() / "trusted_devices.toml", std::ios::app);
            out << "[devices.\"" << fake.uuid.to_string() << "\"]\nname = \"" << fake.name << "\"\npublic_key = \""
                << net::identity::to_hex(fake.identity.public_key) << "\"\nadded_at_ms = 1\n";
        }
        b.core->start();
        ASSERT_TRUE(eventually([&] { return b.core->record().in_order({"start_notices_fetch"}); }));
        b.party = party_of(*b.core, "bravo");
        auto ends = open_session(h.io(), fake, b.party);
        wire = ends.dialler;
        deliver_session(*b.core, fake, std::move(ends.acceptor), false, qc::DialIntent::Manual, "127.0.0.5");
        ASSERT_TRUE(eventually([&] { return row_is(*b.core, fake.uuid, DeviceState::Connected); }));
        b.on.run(*b.core, [](core_ns::CoreState& s) {
            s.transfers.free_space = [](const stdfs::path&) { return std::optional<std::uint64_t>(1ull << 40); };
        });
    }
    void TearDown() override {
        b.core->stop();
        pastes.join();
    }
    std::shared_ptr<Pending> paste(std::shared_ptr<platform::clipboard::FileSource> promise) {
        return pastes.paste(std::move(promise));
    }
    void send(qc::Packet packet) {
        ASSERT_TRUE(eventually([&] { return wire->queue_b.try_send(packet) == net::queue::SendResult::Sent; }));
    }
    // The peer copies one file of `size` bytes as copy `clip_seq`.
    std::shared_ptr<platform::clipboard::FileSource> announce(std::uint64_t clip_seq, std::size_t nth) {
        send(p::ClipFilesOffer{++seq, clip_seq, {"big.bin"}, {size}, 99, {}, std::nullopt});
        return b.promise(nth);
    }
    // The pull arrives; the peer offers the pulled files and has them accepted.
    void start_streaming(std::uint64_t clip_seq) {
        auto pull = wait_for_packet<p::ClipFilesPull>(*wire);
        ASSERT_TRUE(pull);
        ASSERT_EQ(pull->clip_seq, clip_seq);
        send(p::TransferOffer{1, tk::PulledFiles{clip_seq, {}, {}, {}}, size, 0, std::nullopt});
        ASSERT_TRUE(wait_for_packet<p::TransferAccept>(*wire));
        send(p::TransferChunk{1, 0, qc::Bytes(49'152, 7)});
        ASSERT_TRUE(eventually([&] { return staged(b.drop.path()) == 1; }));
    }

    Computer b;  // outlives the cores, which use its folder and handlers
    Harness h;
    Party fake = fake_party("copier");
    SessionPtr wire;
    Pastes pastes;
    std::uint64_t seq = 0;
    static constexpr std::uint64_t size = 1'000'000;
};

TEST_F(CopyingPeer, APullEndsWithTheReasonOfHowItEnded) {
    struct Case {
        const char* what;
        bool streams;  // the transfer started before the end
        std::function<void(CopyingPeer&)> end;
        std::string reason;
        bool notified;
    };
    const Case cases[] = {
        {"the copy changed on the peer", false,
         [](CopyingPeer& t) { t.send(p::ClipFilesPullNack{1, "clipboard changed on the copying machine"}); },
         "clipboard changed on the copying machine", true},
        {"the peer never answers", false, [](CopyingPeer& t) { t.b.core->advance(16s); },
         "the copying machine did not answer the paste", true},
        {"the peer cancels", true,
         [](CopyingPeer& t) { t.send(p::TransferCancel{1, "cannot open /x: No such file or directory", true}); },
         "cannot open /x: No such file or directory", true},
        {"the peer's reason is cleaned before the user sees it", true,
         [](CopyingPeer& t) { t.send(p::TransferCancel{1, "bad\nline\u202Etext", true}); }, "bad line text", true},
        {"nothing reads the files any more", true,
         [](CopyingPeer& t) {
             t.b.promise(t.b.promises().size())->nothing_reading();
             t.b.core->advance(3s);
             auto cancel = wait_for_packet<p::TransferCancel>(*t.wire);
             ASSERT_TRUE(cancel);
             EXPECT_EQ(cancel->reason, "cancelled by the receiver");
         },
         "cancelled", false},
        {"the transfer stalls", true, [](CopyingPeer& t) { t.b.core->advance(31s); }, "the transfer stalled", true},
    };
    std::size_t promises = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto promise = announce(1, ++promises);
        auto pasted = paste(promise);
        if (c.streams) {
            start_streaming(1);
        } else {
            ASSERT_TRUE(wait_for_packet<p::ClipFilesPull>(*wire));
        }
        const auto notes_before = b.core->record().notes().size();
        c.end(*this);
        ASSERT_TRUE(pasted->ready());
        EXPECT_EQ(pasted->get(), Resolved(std::unexpected(c.reason)));
        ASSERT_TRUE(eventually([&] { return staged(b.drop.path()) == 0; }));
        // Promised again with the same copy.
        ++promises;
        EXPECT_TRUE(b.promise(promises));
        EXPECT_EQ(b.promises().back().files, (std::vector<platform::clipboard::PromisedFile>{{"big.bin", size}}));
        EXPECT_EQ(b.core->record().notes().size(), notes_before + (c.notified ? 1 : 0));
        // The next case starts from a fresh copy of the peer.
        b.core->clipboard_changes.try_send(ClipboardChange{std::nullopt, ClipboardChange::Text{"reset", 1}});
        ASSERT_TRUE(eventually([&] {
            bool none = false;
            b.on.run(*b.core, [&](core_ns::CoreState& s) { none = !s.clipboard.promise_source; });
            return none;
        }));
    }
}

TEST_F(CopyingPeer, APeerThatVanishesMidPullEndsThePaste) {
    auto promise = announce(1, 1);
    auto pasted = paste(promise);
    start_streaming(1);
    wire.reset();  // the peer is gone
    ASSERT_TRUE(pasted->ready());
    EXPECT_EQ(pasted->get().error(), "the copying machine disconnected");
    ASSERT_TRUE(eventually([&] { return staged(b.drop.path()) == 0; }));
    ASSERT_TRUE(eventually([&] {
        auto notes = b.core->record().notes();
        return !notes.empty() && notes.back().second == "the copying machine disconnected";
    }));
    EXPECT_EQ(b.promise(2)->resolve().error(), "the copying machine is no longer connected");
}

// Once every byte is here the files are checked and built, which may take long: the paste
// keeps waiting (past its own two minutes without progress) for up to five minutes.
TEST_F(CopyingPeer, FinishingThePulledFilesMayTakeFiveMinutes) {
    auto promise = announce(1, 1);
    auto pasted = paste(promise);
    ASSERT_TRUE(wait_for_packet<p::ClipFilesPull>(*wire));
    // Every byte arrived (the transfer is over), and the tree is being built now.
    b.on.run(*b.core, [](core_ns::CoreState& s) { clip::pull_bytes_arrived(s, s.clipboard.waiting_paste->peer,
                                                                          tk::PulledFiles{1, {}, {}, {}}); });
    auto tick = [&] {
        const auto before = b.core->counters().of(core_ns::Source::Housekeeping);
        b.core->advance(3s);
        ASSERT_TRUE(eventually([&] { return b.core->counters().finished_of(core_ns::Source::Housekeeping) > before; }));
    };
    for (int i = 0; i < 60; ++i) tick();  // 180 s: past the paste's own limit without progress
    // The paste looks at its limit once a second; it must still be waiting after a look.
    std::this_thread::sleep_for(1100ms);
    EXPECT_FALSE(pasted->ready(0s));
    for (int i = 0; i < 40; ++i) tick();  // 300 s
    EXPECT_FALSE(pasted->ready(0s));
    tick();
    ASSERT_TRUE(pasted->ready());
    EXPECT_EQ(pasted->get().error(), "the received files could not be finished");
}

TEST_F(CopyingPeer, APasteOfAnOlderCopyIsRefusedWithoutAPull) {
    auto old_copy = announce(5, 1);
    auto new_copy = announce(6, 2);
    // The older promise was given up when the newer copy came.
    EXPECT_EQ(old_copy->resolve().error(), "superseded by a newer copy");
    // A paste of it that reaches the core anyway is refused, and nothing goes to the peer.
    auto slot = std::make_shared<app::promise::PromiseSlot>(b.core->clock());
    b.core->paste_pulls.try_send(core_ns::PastePull{app::promise::Reply(slot), fake.uuid, 5});
    EXPECT_EQ(slot->wait().error(), "clipboard changed");
    ASSERT_TRUE(eventually([&] {
        auto notes = b.core->record().notes();
        return !notes.empty() &&
               notes.back() == std::pair<std::string, std::string>{"Quillomare — paste failed",
                                                                   "the clipboard changed since that copy — copy it again"};
    }));
    auto pasted = paste(new_copy);
    auto pull = wait_for_packet<p::ClipFilesPull>(*wire);  // the first pull the peer sees
    ASSERT_TRUE(pull);
    EXPECT_EQ(pull->clip_seq, 6u);
    // An offer for a copy nobody pastes is refused.
    send(p::TransferOffer{2, tk::PulledFiles{5, {}, {}, {}}, size, 0, std::nullopt});
    auto reject = wait_for_packet<p::TransferReject>(*wire);
    ASSERT_TRUE(reject);
    EXPECT_EQ(reject->reason, "no manifest held for this pull");
    send(p::ClipFilesPullNack{6, "clipboard changed on the copying machine"});
    ASSERT_TRUE(pasted->ready());
}

}  // namespace
}  // namespace quillomare::testing::paste_pull_flow_test
