// File transfers end to end: two cores over real loopback sessions, and peers the test
// plays itself to send what an honest sender never would.

#include "app/harness/link.h"
#include "app/harness/on_core.h"
#include "app/core/transfers/dragdrop.h"
#include "app/core/transfers/transfers_handling.h"
#include "app/transfer/sha256.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>

namespace quillomare::testing::transfer_flow_test {
namespace {

using namespace std::chrono_literals;
namespace cmd = core_ns::command::cmd;
namespace ui = core_ns::lifecycle::ui;
namespace qc = quillomare::core;
namespace p = quillomare::core::packet;
namespace tk = quillomare::core::transfer_kind;
namespace stdfs = std::filesystem;
namespace transfers = core_ns::transfers;
using core_ns::devices::DeviceState;
using core_ns::lifecycle::TransferOutcomeKind;
using core_ns::lifecycle::TransferRow;


struct Node {
    TempDir drop;
    OnCore on;
    TestCore* core = nullptr;
    Party party;
};

CoreOptions options(Node& n, std::string name) {
    CoreOptions o;
    o.session_timing.window = o.session_timing.wall_jump = std::chrono::hours(1);
    o.first_port = 0;
    o.port_end = 0;
    o.settings.device_name = std::move(name);
    o.env["QUILLOMARE_DROP_DIR"] = n.drop.path().string();
    o.handlers = n.on.handlers();
    o.clipboard_thread = true;  // drops land through it
    return o;
}

void write_trust(TestCore& c, const Party& peer) {
    std::ofstream out(c.folder() / "trusted_devices.toml", std::ios::app);
    out << "[devices.\"" << peer.uuid.to_string() << "\"]\nname = \"" << peer.name << "\"\npublic_key = \""
        << net::identity::to_hex(peer.identity.public_key) << "\"\nadded_at_ms = 1\n";
}

std::string sha_of_file(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    app::transfer::Sha256 sha;
    std::vector<char> buf(1 << 20);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        sha.update({reinterpret_cast<const std::uint8_t*>(buf.data()), static_cast<std::size_t>(in.gcount())});
    }
    auto d = sha.digest();
    return std::string(d.begin(), d.end());
}

// Every regular file under `root`, relative name → digest; folders as "dir".
std::map<std::string, std::string> tree_of(const stdfs::path& root) {
    std::map<std::string, std::string> out;
    for (auto it = stdfs::recursive_directory_iterator(root); it != stdfs::recursive_directory_iterator(); ++it) {
        const auto rel = stdfs::relative(it->path(), root).string();
        if (rel.starts_with(".partial")) {
            it.disable_recursion_pending();
            continue;
        }
        out[rel] = it->is_directory() ? "dir" : sha_of_file(it->path());
    }
    return out;
}

// What is in the drop folder's staging area (must be nothing once a transfer ended).
std::size_t staged_entries(const stdfs::path& drop) {
    std::error_code ec;
    if (!stdfs::exists(drop / ".partial", ec)) return 0;
    std::size_t n = 0;
    for (auto& e : stdfs::directory_iterator(drop / ".partial")) n += e.path().filename().string().starts_with(".qlm") ? 0 : 1;
    return n;
}

std::vector<TransferRow> rows_of(TestCore& c) {
    std::vector<TransferRow> out;
    for (const auto& m : ui_of<ui::Transfers>(c))
        for (const auto& r : m.rows) out.push_back(r);
    return out;
}
std::optional<TransferRow> last_row_of(TestCore& c, std::uint64_t id, bool incoming) {
    std::optional<TransferRow> last;
    for (auto& r : rows_of(c))
        if (r.id == id && r.incoming == incoming) last = r;
    return last;
}
bool ended_with(TestCore& c, std::uint64_t id, bool incoming, TransferOutcomeKind kind, const std::string& text = "") {
    auto r = last_row_of(c, id, incoming);
    return r && r->outcome.kind == kind && (text.empty() || r->outcome.text == text);
}

// The controller's button comes up once the drag has reached `n`: its files land when complete.
void release_on(Node& n, const qc::Uuid& from, std::uint64_t id) {
    bool held = false;
    for (int i = 0; i < 500 && !held; ++i) {
        n.on.run(*n.core, [&](core_ns::CoreState& s) {
            held = core_ns::dragdrop::pending_for(s, from, id) != nullptr;
            if (held) core_ns::dragdrop::drop_released(s, from);
        });
        if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// ------------------------------------------------------------------ two cores

class TwoCores : public ::testing::Test {
protected:
    void SetUp() override {
        a.core = &h.add("a", options(a, "alpha"));
        b.core = &h.add("b", options(b, "bravo"));
        // No native drag here: drops land in the drop folder.
        b.core->record().capture_answers.native_drag_fails = true;
        a.core->start();
        b.core->start();
        ASSERT_TRUE(a.core->wait_started() && b.core->wait_started());
        ASSERT_TRUE(eventually([&] { return a.core->record().in_order({"start_notices_fetch"}); }));
        ASSERT_TRUE(eventually([&] { return b.core->record().in_order({"start_notices_fetch"}); }));
        a.party = party_of(*a.core, "alpha");
        b.party = party_of(*b.core, "bravo");
        link_cores(h.io(), *a.core, a.party, *b.core, b.party);
        ASSERT_TRUE(trust_each_other(*a.core, a.party, *b.core, b.party));
        // b is controlled by a, so a drag from a may cross to b; and b's disk is large enough
        // for the sparse files, which land sparse.
        b.on.run(*b.core, [uuid = a.party.uuid](core_ns::CoreState& s) {
            s.input.control.entry_edge = qc::Edge::Left;
            s.input.control.controller = uuid;
            s.transfers.free_space = [](const stdfs::path&) { return std::optional<std::uint64_t>(1ull << 50); };
        });
    }

    std::uint64_t drag(std::vector<stdfs::path> paths) {
        std::uint64_t id = 0;
        a.on.run(*a.core, [&](core_ns::CoreState& s) {
            id = transfers::start_drag_crossing(s, b.party.uuid, std::move(paths)).value_or(0);
        });
        release_on(b, a.party.uuid, id);
        return id;
    }
    std::size_t drop_results() { return ui_of<ui::DropResult>(*b.core).size(); }
    // Every chunk gives a row (the hand-driven clock never lets 200 ms pass).
    void row_per_chunk() {
        b.on.run(*b.core, [](core_ns::CoreState& s) { s.transfers.timing.progress_every = {}; });
    }

    // Declared last so the cores stop before the folders and handlers they use go.
    Node a, b;
    TempDir src;
    Harness h;
};

// Under ThreadSanitizer reading and hashing 2 GiB takes minutes; there the sparse file is
// only as large as the race checks need.
#if defined(__SANITIZE_THREAD__)
constexpr long long sparse_size = 64ll << 20;
#else
constexpr long long sparse_size = 2ll << 30;
#endif

TEST_F(TwoCores, FoldersEmptyFilesSparseFilesAndUnusualNamesLandByteIdentical) {
    stdfs::create_directories(src / "Folder" / "sub" / "deeper");
    stdfs::create_directories(src / "Folder" / "empty dir");
    std::ofstream(src / "Folder" / "a.txt") << "alpha";
    std::ofstream(src / "Folder" / "sub" / "b.bin") << std::string(200'000, 'b');
    std::ofstream(src / "Folder" / "sub" / "deeper" / "c") << "c";
    std::ofstream(src / "empty");
    std::ofstream(src / "naïve café ✓ report.txt") << "non-ASCII and spaces";
    {
        std::ofstream sparse(src / "sparse.img", std::ios::binary);
        sparse.seekp(sparse_size - 5);
        sparse << "tail!";
    }
    const auto id = drag({src / "Folder", src / "empty", src / "sparse.img", src / "naïve café ✓ report.txt"});
    ASSERT_NE(id, 0u);
    // 2 GiB read, hashed and sent by a Debug build: near two minutes on a loaded machine.
    ASSERT_TRUE(eventually([&] { return drop_results() > 0; }, 280s));
    const auto result = ui_of<ui::DropResult>(*b.core).back();
    EXPECT_TRUE(result.success) << result.detail;
    EXPECT_EQ(result.detail, "empty and 3 more");
    EXPECT_EQ(result.action_label, "Show in folder");

    auto sent = tree_of(src.path());
    EXPECT_EQ(tree_of(b.drop.path()), sent);
    EXPECT_EQ(staged_entries(b.drop.path()), 0u);
    // Landed sparse: a run of zeros costs no disk.
    struct stat st {};
    ASSERT_EQ(::stat((b.drop / "sparse.img").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, sparse_size);
    EXPECT_LT(st.st_blocks * 512, sparse_size / 32);

    ASSERT_TRUE(eventually([&] { return ended_with(*a.core, id, false, TransferOutcomeKind::Finished); }));
    ASSERT_TRUE(eventually([&] { return ended_with(*b.core, id, true, TransferOutcomeKind::Finished); }));
    auto row = last_row_of(*a.core, id, false);
    EXPECT_EQ(row->title, "Sending 4 file(s) to bravo");
    const std::string title = last_row_of(*b.core, id, true)->title;
    EXPECT_TRUE(title.starts_with("Receiving 6 dragged file(s) (") && title.ends_with(" MB) from alpha")) << title;
}

TEST_F(TwoCores, TwoFilesOfOneNameLandAsTwoAndALinkInTheWayIsNeverFollowed) {
    TempDir outside;
    std::ofstream(outside / "target") << "keep me";
    stdfs::create_symlink(outside / "target", b.drop / "notes.txt");
    stdfs::create_directories(src / "one");
    stdfs::create_directories(src / "two");
    std::ofstream(src / "one" / "notes.txt") << "first";
    std::ofstream(src / "two" / "notes.txt") << "second";
    ASSERT_EQ(::mkfifo((src / "two" / "pipe").c_str(), 0600), 0);

    drag({src / "one" / "notes.txt"});
    ASSERT_TRUE(eventually([&] { return drop_results() == 1; }, 30s));
    // The FIFO in the selection is skipped; the file beside it goes.
    drag({src / "two" / "notes.txt", src / "two" / "pipe"});
    ASSERT_TRUE(eventually([&] { return drop_results() == 2; }, 30s));
    EXPECT_EQ(read_all(b.drop / "notes (2).txt"), "first");
    EXPECT_EQ(read_all(b.drop / "notes (3).txt"), "second");
    EXPECT_EQ(read_all(outside / "target"), "keep me");
    EXPECT_TRUE(stdfs::is_symlink(b.drop / "notes.txt"));
    EXPECT_FALSE(stdfs::exists(b.drop / "pipe"));
}

// Two selected files of one name give one manifest name twice: the receiver refuses to build
// that tree, and the sender's row, which had turned "done", says why.
TEST_F(TwoCores, AReceiverThatRefusesWhatItGotTurnsTheSendersRowFailed) {
    stdfs::create_directories(src / "one");
    stdfs::create_directories(src / "two");
    std::ofstream(src / "one" / "notes.txt") << "first";
    std::ofstream(src / "two" / "notes.txt") << "second";
    const auto id = drag({src / "one" / "notes.txt", src / "two" / "notes.txt"});
    const std::string why = "conflicting paths in the manifest at notes.txt";
    ASSERT_TRUE(eventually([&] { return ended_with(*b.core, id, true, TransferOutcomeKind::Failed, why); }));
    ASSERT_TRUE(eventually([&] { return ended_with(*a.core, id, false, TransferOutcomeKind::Failed, why); }));
    ASSERT_TRUE(eventually([&] { return staged_entries(b.drop.path()) == 0; }));
    EXPECT_TRUE(tree_of(b.drop.path()).empty());
}

// A selection that takes a while: a large sparse file, read and hashed on both sides.
stdfs::path big_sparse(TempDir& src) {
    {
        std::ofstream f(src / "big.img", std::ios::binary);
        f.seekp((16ll << 30) - 1);
        f << 'x';
    }
    return src / "big.img";
}

TEST_F(TwoCores, EitherSideCancelsAndNothingIsLeftBehind) {
    row_per_chunk();
    for (bool by_receiver : {false, true}) {
        const auto id = drag({big_sparse(src)});
        ASSERT_TRUE(eventually([&] {
            auto r = last_row_of(*b.core, id, true);
            return r && r->done > 0;
        }));
        if (by_receiver)
            b.core->commands.send(cmd::CancelTransfer{a.party.uuid, id});
        else
            a.core->commands.send(cmd::CancelTransfer{b.party.uuid, id});
        // Each side's row ends with who cancelled, under the title it had.
        ASSERT_TRUE(eventually([&] {
            return ended_with(*a.core, id, false, TransferOutcomeKind::Failed,
                              by_receiver ? "cancelled by the receiver" : "cancelled");
        }));
        EXPECT_EQ(last_row_of(*a.core, id, false)->title, "Sending 1 file(s) to bravo");
        ASSERT_TRUE(eventually([&] {
            return ended_with(*b.core, id, true, TransferOutcomeKind::Failed,
                              by_receiver ? "cancelled" : "cancelled by the sender");
        }));
        ASSERT_TRUE(eventually([&] { return staged_entries(b.drop.path()) == 0; }));
        EXPECT_TRUE(tree_of(b.drop.path()).empty());
    }
}

TEST_F(TwoCores, APeerThatGoesAwayMidTransferLeavesNothing) {
    row_per_chunk();
    const auto id = drag({big_sparse(src)});
    ASSERT_TRUE(eventually([&] {
        auto r = last_row_of(*b.core, id, true);
        return r && r->done > 0;
    }));
    a.core->commands.send(cmd::Disconnect{b.party.uuid});
    // The sender's cancel may still make it out before the session goes, or not. Bravo first
    // works through the chunks (and a row for each) queued ahead of the close, which under
    // ThreadSanitizer on a loaded machine took more than the usual ten seconds.
    ASSERT_TRUE(eventually(
        [&] {
            return ended_with(*b.core, id, true, TransferOutcomeKind::Failed, "the other computer disconnected") ||
                   ended_with(*b.core, id, true, TransferOutcomeKind::Failed, "cancelled by the sender");
        },
        std::chrono::seconds(60)))
        << (last_row_of(*b.core, id, true) ? last_row_of(*b.core, id, true)->outcome.text : std::string("no row"));
    ASSERT_TRUE(eventually([&] { return !row_is(*b.core, a.party.uuid, DeviceState::Connected); }));
    ASSERT_TRUE(eventually([&] {
        return ended_with(*a.core, id, false, TransferOutcomeKind::Failed, "the other computer disconnected");
    }));
    EXPECT_EQ(last_row_of(*a.core, id, false)->title, "Sending 1 file(s) to bravo");
    ASSERT_TRUE(eventually([&] { return staged_entries(b.drop.path()) == 0; }));
    EXPECT_TRUE(tree_of(b.drop.path()).empty());
}

// A row that ends a transfer is never lost to a full UI queue: it waits and goes out with the
// next housekeeping tick, behind nothing newer of the same transfer.
TEST_F(TwoCores, AnEndingRowThatMeetsAFullUiQueueIsOfferedAgain) {
    const qc::Uuid peer = a.party.uuid;
    bool filled = false;
    b.on.run(*b.core, [&](core_ns::CoreState& s) {
        for (int i = 0; i < 1'000'000 && !filled; ++i)
            filled = !core_ns::lifecycle::offer_ui(s, core_ns::lifecycle::UiMessage{ui::Transfers{}});
        transfers::offer_row(s, TransferRow{"Receiving x from alpha", {TransferOutcomeKind::Running, {}}, peer, 77, 1, 2, true});
        transfers::offer_row(s, TransferRow{"Receiving x from alpha", {TransferOutcomeKind::Failed, "the transfer stalled"},
                                            peer, 77, 1, 2, true});
    });
    ASSERT_TRUE(filled);
    EXPECT_FALSE(last_row_of(*b.core, 77, true)) << "both rows met the full queue";
    b.core->advance(3s);  // the next housekeeping tick
    ASSERT_TRUE(eventually([&] { return ended_with(*b.core, 77, true, TransferOutcomeKind::Failed, "the transfer stalled"); }));
}

// ------------------------------------------------------------------ a hostile sender

class HostileSender : public ::testing::Test {
public:
    void SetUp() override {
        b.core = &h.add("b", options(b, "bravo"));
        b.core->record().capture_answers.native_drag_fails = true;
        write_trust(*b.core, fake);
        b.core->start();
        ASSERT_TRUE(eventually([&] { return b.core->record().in_order({"start_notices_fetch"}); }));
        b.party = party_of(*b.core, "bravo");
        auto ends = open_session(h.io(), fake, b.party);
        wire = ends.dialler;
        deliver_session(*b.core, fake, std::move(ends.acceptor), false, qc::DialIntent::Manual, "127.0.0.5");
        ASSERT_TRUE(eventually([&] { return row_is(*b.core, fake.uuid, DeviceState::Connected); }));
        b.on.run(*b.core, [uuid = fake.uuid](core_ns::CoreState& s) {
            s.input.control.entry_edge = qc::Edge::Left;
            s.input.control.controller = uuid;
        });
    }
    void send(qc::Packet packet) { ASSERT_EQ(wire->queue_b.try_send(packet), net::queue::SendResult::Sent); }
    // Announces a drag of `names` and offers it; returns what b answered.
    std::optional<qc::Packet> offer(std::uint64_t id, std::vector<std::string> names, std::vector<std::uint64_t> sizes) {
        std::uint64_t total = 0;
        for (auto v : sizes) total += v;
        send(p::FileDragStart{id});
        send(p::TransferOffer{id, tk::DragFiles{std::move(names), std::move(sizes), {}}, total, 0, std::nullopt});
        for (;;) {
            auto packet = next_packet(*wire);
            if (!packet) return std::nullopt;
            if (packet->get_if<p::TransferAccept>() || packet->get_if<p::TransferReject>()) return packet;
        }
    }
    std::optional<p::TransferCancel> cancel_from_b() { return wait_for_packet<p::TransferCancel>(*wire, 5s); }
    static p::TransferDone done_for(std::string_view bytes) {
        app::transfer::Sha256 sha;
        sha.update({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        auto d = sha.digest();
        return p::TransferDone{0, qc::Bytes(d.begin(), d.end())};
    }
    static qc::Bytes bytes(std::string_view s) { return qc::Bytes(s.begin(), s.end()); }
    // An honest transfer afterwards still lands: the receiver stays usable.
    void still_usable(std::uint64_t id) {
        auto answer = offer(id, {"fine.txt"}, {4});
        ASSERT_TRUE(answer && answer->get_if<p::TransferAccept>());
        release_on(b, fake.uuid, id);
        send(p::TransferChunk{id, 0, bytes("good")});
        auto fin = done_for("good");
        fin.id = id;
        send(fin);
        ASSERT_TRUE(eventually([&] { return stdfs::exists(b.drop / "fine.txt"); }));
        EXPECT_EQ(read_all(b.drop / "fine.txt"), "good");
    }

    // The cores stop before the folders and handlers they use go; the wire goes first.
    Node b;
    Party fake = fake_party("mallory");
    Harness h;
    SessionPtr wire;
};

TEST_F(HostileSender, BrokenStreamsAreCancelledAndLeaveNothingHalfWritten) {
    struct Case {
        const char* what;
        std::function<void(HostileSender&, std::uint64_t)> act;
        std::string row;     // b's final row
        std::string cancel;  // b's TransferCancel reason
    };
    const Case cases[] = {
        {"announces more than it sends",
         [](HostileSender& t, std::uint64_t id) {
             t.send(p::TransferChunk{id, 0, bytes("half")});
             auto fin = done_for("half");
             fin.id = id;
             t.send(fin);
         },
         "the transfer stream was inconsistent", "stream inconsistent"},
        {"sends more than it announced",
         [](HostileSender& t, std::uint64_t id) {
             t.send(p::TransferChunk{id, 0, bytes("12345678")});
             t.send(p::TransferChunk{id, 1, bytes("9")});
         },
         "the transfer stream was inconsistent", "stream inconsistent"},
        {"sends chunks out of order",
         [](HostileSender& t, std::uint64_t id) { t.send(p::TransferChunk{id, 1, bytes("1234")}); },
         "the transfer stream was inconsistent", "stream inconsistent"},
        {"lies about the digest",
         [](HostileSender& t, std::uint64_t id) {
             t.send(p::TransferChunk{id, 0, bytes("12345678")});
             auto fin = done_for("12345670");
             fin.id = id;
             t.send(fin);
         },
         "the received bytes fail the integrity check (SHA-256 mismatch)",
         "the received bytes fail the integrity check (SHA-256 mismatch)"},
    };
    std::uint64_t id = 100;
    for (const auto& c : cases) {
        ++id;
        auto answer = offer(id, {"dir/x.bin"}, {8});
        ASSERT_TRUE(answer && answer->get_if<p::TransferAccept>()) << c.what;
        // A chunk for an id b never accepted is ignored.
        send(p::TransferChunk{id + 1000, 0, bytes("stray")});
        c.act(*this, id);
        auto cancel = cancel_from_b();
        ASSERT_TRUE(cancel) << c.what;
        EXPECT_EQ(cancel->id, id);
        EXPECT_EQ(cancel->reason, c.cancel) << c.what;
        ASSERT_TRUE(eventually([&] { return ended_with(*b.core, id, true, TransferOutcomeKind::Failed, c.row); }))
            << c.what;
        ASSERT_TRUE(eventually([&] { return staged_entries(b.drop.path()) == 0; })) << c.what;
        EXPECT_TRUE(tree_of(b.drop.path()).empty()) << c.what;
    }
    still_usable(++id);
}

// Text is collected by the core itself: verified, it goes to the clipboard with the offer's
// fingerprint; a wrong digest is refused.
// A receiver's reasons are shown on this computer's rows: line breaks and characters that
// reorder text arrive as spaces.
TEST_F(HostileSender, AReceiversReasonsAreCleanedBeforeTheyAreShown) {
    TempDir src;
    std::ofstream(src.path() / "a.txt") << "abcd";
    struct Case {
        const char* what;
        std::function<qc::Packet(std::uint64_t)> answer;
        std::string row;
    };
    const Case cases[] = {
        {"a refusal", [](std::uint64_t id) { return qc::Packet(p::TransferReject{id, "no\nway\u202Eevil"}); },
         "declined: no way evil"},
        {"a cancel", [](std::uint64_t id) { return qc::Packet(p::TransferCancel{id, "stop\r\nnow\u2066", false}); },
         "stop  now "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint64_t id = 0;
        b.on.run(*b.core, [&](core_ns::CoreState& s) {
            id = transfers::start_drag_crossing(s, fake.uuid, {{src.path() / "a.txt"}}).value_or(0);
        });
        ASSERT_NE(id, 0u);
        ASSERT_TRUE(wait_for_packet<p::TransferOffer>(*wire));
        send(c.answer(id));
        ASSERT_TRUE(eventually([&] { return ended_with(*b.core, id, false, TransferOutcomeKind::Failed, c.row); }))
            << (last_row_of(*b.core, id, false) ? last_row_of(*b.core, id, false)->outcome.text : "no row");
    }
}

TEST_F(HostileSender, TextTransfersReachTheClipboardOnlyWhenTheyCheckOut) {
    std::string text(100'000, 'x');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    for (bool honest : {false, true}) {
        const std::uint64_t id = honest ? 2 : 1;
        send(p::TransferOffer{id, tk::Text{}, text.size(), 77, std::nullopt});
        ASSERT_TRUE(wait_for_packet<p::TransferAccept>(*wire));
        send(p::TransferChunk{id, 0, bytes(std::string_view(text).substr(0, 60'000))});
        send(p::TransferChunk{id, 1, bytes(std::string_view(text).substr(60'000))});
        auto acked = wait_for_packet<p::TransferAck>(*wire);
        ASSERT_TRUE(acked);
        auto fin = done_for(honest ? text : text + "!");
        fin.id = id;
        send(fin);
        ASSERT_TRUE(eventually([&] {
            return ended_with(*b.core, id, true, honest ? TransferOutcomeKind::Finished : TransferOutcomeKind::Failed,
                              honest ? "" : "failed the integrity check");
        }));
    }
    std::vector<core_ns::ClipboardCommand::SetText> set;
    ASSERT_TRUE(eventually([&] {
        for (auto& c : b.core->clipboard_commands_seen())
            if (auto* t = std::get_if<core_ns::ClipboardCommand::SetText>(&c.command)) set.push_back(*t);
        return !set.empty();
    }));
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].text, text);
    EXPECT_EQ(set[0].hash, 77u);
}

TEST_F(HostileSender, ASenderThatStopsMidwayIsDroppedAfterThirtySeconds) {
    auto answer = offer(5, {"x.bin"}, {100});
    ASSERT_TRUE(answer && answer->get_if<p::TransferAccept>());
    send(p::TransferChunk{5, 0, bytes("partial")});
    // The ack comes only after b's core took the chunk in, so the clock moves after the last
    // chunk was stamped, not before (which would restart the 30 s).
    ASSERT_TRUE(wait_for_packet<p::TransferAck>(*wire));
    ASSERT_TRUE(eventually([&] { return staged_entries(b.drop.path()) == 1; }));
    // Past the 30 s limit before the tick, so a tick that lands on the boundary cannot hide it.
    b.core->advance(31s);
    b.core->advance(3s);  // the next housekeeping tick
    ASSERT_TRUE(eventually([&] { return ended_with(*b.core, 5, true, TransferOutcomeKind::Failed, "the transfer stalled"); }));
    ASSERT_TRUE(eventually([&] { return staged_entries(b.drop.path()) == 0; }));
    EXPECT_TRUE(tree_of(b.drop.path()).empty());
    still_usable(6);
}

TEST_F(HostileSender, ManifestsThatEscapeTheDropFolderAreRefused) {
    const std::vector<std::string> bad = {"../escape.txt", "/etc/passwd", "a/../../b", "a\\b", "a//b"};
    std::uint64_t id = 10;
    for (const auto& name : bad) {
        auto answer = offer(++id, {name}, {1});
        ASSERT_TRUE(answer && answer->get_if<p::TransferReject>()) << name;
        EXPECT_EQ(answer->get_if<p::TransferReject>()->reason, "inconsistent file list") << name;
    }
    // Sizes that do not add up, and an offer with no drag crossing behind it.
    send(p::FileDragStart{50});
    send(p::TransferOffer{50, tk::DragFiles{{"a"}, {3}, {}}, 4, 0, std::nullopt});
    auto r = wait_for_packet<p::TransferReject>(*wire);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->reason, "inconsistent file list");
    send(p::TransferOffer{51, tk::DragFiles{{"a"}, {3}, {}}, 3, 0, std::nullopt});
    r = wait_for_packet<p::TransferReject>(*wire);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->reason, "no drag crossing is in progress here");
    EXPECT_TRUE(tree_of(b.drop.path()).empty());
    still_usable(++id);
}

}  // namespace
}  // namespace quillomare::testing::transfer_flow_test
