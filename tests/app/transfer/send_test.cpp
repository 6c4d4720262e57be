// The sending task against a peer the test plays: the offer, the window of 16, cumulative
// acknowledgements, the digest, and every way a transfer ends early.

#include "app/temp_dir.h"
#include "app/transfer/runtime.h"
#include "app/transfer/send.h"
#include "core/chunk_buffers.h"
#include "app/transfer/sha256.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace quillomare::testing::send_test {
namespace {

using namespace std::chrono_literals;
namespace send = app::transfer::send;
namespace p = quillomare::core::packet;
namespace qc = quillomare::core;
namespace stdfs = std::filesystem;

// The stream is a temporary, so the text is flushed and the file closed before the next statement
// runs. An existing file is replaced; a missing parent folder is not created.
void write_file(const stdfs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// An acknowledgement names the last chunk received, not a count, so ack 2 covers chunks 0, 1 and
// 2. Chunk i is given 100 + i bytes, which makes each byte sum point to one exact set of chunks.
TEST(SendWindow, AcknowledgementsAreCumulativeAndClamped) {
    send::Window w;
    for (std::uint32_t i = 0; i < 10; ++i) w.on_sent(100 + i);
    struct Step {
        std::uint32_t ack;
        std::uint32_t acked;
        std::uint64_t bytes;
    } steps[] = {
        {2, 3, 100 + 101 + 102},  // 0..2
        {5, 6, 100 + 101 + 102 + 103 + 104 + 105},
        {4, 6, 615},  // stale: nothing changes
        {40, 10, 1045},  // beyond what was sent: up to chunk 9
    };
    for (const auto& s : steps) {
        w.on_ack(s.ack);
        EXPECT_EQ(w.acked(), s.acked) << s.ack;
        EXPECT_EQ(w.bytes_acked(), s.bytes) << s.ack;
    }
    // Sixteen unacknowledged chunks close the window. Acknowledging chunk 0 frees one slot, which
    // is enough to send again.
    send::Window full;
    for (int i = 0; i < 16; ++i) full.on_sent(1);
    EXPECT_FALSE(full.can_send());
    full.on_ack(0);
    EXPECT_TRUE(full.can_send());
}

// The peer's side: the task's packets, the test's control messages.
struct Peer {
    TransferRuntime rt;
    // Optional because start() moves the sender into the task and clears what is left, so the test
    // holds no sending end that would keep the queue open.
    std::optional<net::session::PacketSender> tx;
    net::session::PacketReceiver rx;
    net::queue::Sender<send::Control> control;
    net::queue::Receiver<send::Control> control_rx;
    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;

    Peer() {
        // The packet queue has room for 64, more than the offer and a full window of 16 chunks
        // together, so it is the window and not the queue that stops the sender in these tests.
        auto [t, r] = net::queue::make<qc::Packet>(rt.io.get_executor(), 64);
        tx.emplace(std::move(t));
        rx = std::move(r);
        auto [ct, cr] = net::queue::make<send::Control>(rt.io.get_executor(), net::queue::unbounded);
        control = std::move(ct);
        control_rx = std::move(cr);
    }

    // Works once per Peer, since it moves both the packet sender and the control receiver into the
    // task. The id 7 is the one the expected cancel packets carry. The progress callback holds
    // this, so the Peer must outlive the task.
    std::future<send::Outcome> start(send::Job job, bool cancel1 = true, app::transfer::Timing timing = {}) {
        send::Params params;
        params.id = 7;
        params.cancel1 = cancel1;
        params.timing = timing;
        params.blocking = rt.pool.get_executor();
        send::Reporter reporter;
        reporter.progress = [this](std::uint64_t d, std::uint64_t t) {
            // The callback runs on a thread of the runtime while the test thread reads the list,
            // hence the lock on both sides.
            std::lock_guard lock(mutex);
            progress.emplace_back(d, t);
        };
        auto sender = std::move(*tx);
        tx.reset();
        return rt.spawn(send::run_outgoing(std::move(job), std::move(sender), std::move(control_rx), params, reporter));
    }

    // Polls from the test thread, which is not a coroutine and cannot await the queue. A closed
    // queue looks the same as a silent one: both give nullopt, and only after the whole limit has
    // passed.
    std::optional<qc::Packet> next(std::chrono::milliseconds limit = 5s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        qc::Packet packet;
        while (std::chrono::steady_clock::now() < until) {
            if (rx.try_receive(packet) == net::queue::ReceiveResult::Item) return packet;
            std::this_thread::sleep_for(1ms);
        }
        return std::nullopt;
    }
    void post(send::Control c) { control.try_send(std::move(c)); }
};

// The bytes follow i * 31 + 7 modulo 256, so byte 0 is 7, byte 8 is 255 and byte 9 wraps to 30. A
// size of 0 gives a job with an empty vector, not a null one.
send::Job bytes_job(std::size_t n) {
    auto data = std::make_shared<std::vector<std::uint8_t>>(n);
    for (std::size_t i = 0; i < n; ++i) (*data)[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return send::BytesJob{std::nullopt, data, qc::transfer_kind::Text{}, 42};
}

// Plays a complete transfer of three files, the middle one empty. The 100,000 bytes of a make
// chunks of 49,152, 49,152 and 1,696; b makes none; the 98,304 bytes of c make exactly two, with
// no empty chunk after them.
TEST(SendTask, FilesArriveWholeInOrderWithTheirDigest) {
    TempDir t;
    std::string a(100'000, 'a'), c(49'152 * 2, 'c');
    // The pattern repeats every 251 bytes, which does not divide the chunk size: the second chunk
    // starts at value 207, so swapped or repeated chunks would show in the comparison.
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<char>(i % 251);
    write_file(t / "a", a);
    write_file(t / "b", "");
    write_file(t / "c", c);
    Peer peer;
    auto done = peer.start(send::FilesJob{{{t / "a", a.size()}, {t / "b", 0}, {t / "c", c.size()}}, 5, a.size() + c.size()},
                           true, {10s, 30s, 0ms});
    auto offer = peer.next();
    ASSERT_TRUE(offer && offer->get_if<p::TransferOffer>());
    EXPECT_EQ(offer->get_if<p::TransferOffer>()->total_bytes, a.size() + c.size());
    EXPECT_EQ(std::get<qc::transfer_kind::PulledFiles>(offer->get_if<p::TransferOffer>()->kind).clip_seq, 5u);
    peer.post({send::Control::Accept});
    std::string got;
    std::vector<std::size_t> lengths;
    app::transfer::Sha256 sha;
    // Each chunk is acknowledged at once, so the window never holds the sender back here. Sequence
    // numbers run on across files, and the digest covers the whole stream and not each file; it
    // arrives in the packet after the last chunk.
    for (;;) {
        auto packet = peer.next();
        ASSERT_TRUE(packet);
        if (auto* chunk = packet->get_if<p::TransferChunk>()) {
            EXPECT_EQ(chunk->seq, lengths.size());
            lengths.push_back(chunk->data.size());
            got.append(chunk->data.begin(), chunk->data.end());
            sha.update(chunk->data);
            peer.post({send::Control::Ack, chunk->seq});
            continue;
        }
        auto* fin = packet->get_if<p::TransferDone>();
        ASSERT_TRUE(fin);
        const auto digest = sha.digest();
        EXPECT_EQ(fin->sha256, std::vector<std::uint8_t>(digest.begin(), digest.end()));
        break;
    }
    EXPECT_EQ(got, a + c);
    // A chunk never spans two files: a's last chunk is short.
    EXPECT_EQ(lengths, (std::vector<std::size_t>{49'152, 49'152, 100'000 - 2 * 49'152, 49'152, 49'152}));
    EXPECT_EQ(done.get(), (send::Outcome{send::Outcome::Done, {}}));
    // The last progress report must show the full total, 198,304 of 198,304 bytes, whatever
    // reports came before it.
    std::lock_guard lock(peer.mutex);
    ASSERT_FALSE(peer.progress.empty());
    EXPECT_EQ(peer.progress.back(), (std::pair<std::uint64_t, std::uint64_t>{a.size() + c.size(), a.size() + c.size()}));
}

TEST(SendTask, EmptyDataSendsNoChunkAndTheDigestOfNothing) {
    Peer peer;
    auto done = peer.start(bytes_job(0));
    ASSERT_TRUE(peer.next());
    peer.post({send::Control::Ack, 3});  // before the answer: ignored
    peer.post({send::Control::Accept});
    auto fin = peer.next();
    ASSERT_TRUE(fin && fin->get_if<p::TransferDone>());
    // A hash that was never updated gives the digest of empty input, which the sender must still
    // send although there was no chunk to hash.
    const auto empty = app::transfer::Sha256().digest();
    EXPECT_EQ(fin->get_if<p::TransferDone>()->sha256, std::vector<std::uint8_t>(empty.begin(), empty.end()));
    EXPECT_EQ(done.get().kind, send::Outcome::Done);
}

// Forty chunks are far more than the window, so the sender has to stop. Chunks 0 to 15 go out; ack
// 3 covers four of them, and exactly chunks 16 to 19 may follow before it stops again.
TEST(SendTask, NeverMoreThanSixteenChunksUnacknowledged) {
    Peer peer;
    auto done = peer.start(bytes_job(49'152 * 40));
    ASSERT_TRUE(peer.next());
    peer.post({send::Control::Accept});
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(peer.next()) << i;
    // Silence can only be shown by waiting it out, so these checks use a short limit instead of
    // the default five seconds.
    EXPECT_FALSE(peer.next(100ms));  // the window is full
    peer.post({send::Control::Ack, 3});
    for (std::uint32_t i = 16; i < 20; ++i) {
        auto c = peer.next();
        ASSERT_TRUE(c && c->get_if<p::TransferChunk>());
        EXPECT_EQ(c->get_if<p::TransferChunk>()->seq, i);
    }
    EXPECT_FALSE(peer.next(100ms));
    // Twenty chunks are still unsent and no more acknowledgements come, so a cancel ends the task
    // without waiting for a limit to run out.
    peer.post({send::Control::Cancel});
    EXPECT_EQ(done.get().kind, send::Outcome::Cancelled);
}

TEST(SendTask, EarlyEndsSendTheirCancel) {
    // Only the limit a case waits for is short: the others must not run out first on a busy
    // machine (the answer to the offer coming after its wait, say).
    const app::transfer::Timing patient{10'000ms, 30'000ms, 200ms};
    const app::transfer::Timing short_offer{100ms, 30'000ms, 200ms}, short_ack{10'000ms, 100ms, 200ms};
    // The outcome is what the task reports locally, the cancel what the peer sees. The two texts
    // can differ: a cancelled transfer has an empty reason in its outcome but a worded one in the
    // packet. An empty cancel means that none may arrive. act returns void, as ASSERT macros need.
    struct Case {
        const char* what;
        bool cancel1;
        app::transfer::Timing timing;
        std::function<void(Peer&)> act;
        send::Outcome outcome;
        std::optional<p::TransferCancel> cancel;
    };
    // Closing the control queue counts as a cancel, just like the Cancel message. A rejection
    // sends no cancel back, as the peer ended the transfer itself. The last field of the packet is
    // set only when cancel1 is on and is left out otherwise.
    const Case cases[] = {
        {"no answer", true, short_offer, [](Peer&) {}, {send::Outcome::Failed, "offer timed out"},
         p::TransferCancel{7, "offer timed out", true}},
        {"rejected", true, patient, [](Peer& pr) { pr.post({send::Control::Reject, 0, "too big"}); },
         {send::Outcome::Rejected, "too big"}, std::nullopt},
        {"cancelled, peer without cancel1", false, patient, [](Peer& pr) { pr.control.reset(); },
         {send::Outcome::Cancelled, ""}, p::TransferCancel{7, "cancelled by the sender", std::nullopt}},
        {"cancelled mid-stream", true, patient,
         [](Peer& pr) {
             // Taking one packet after the accept makes sure that chunks are flowing before the
             // cancel is posted.
             pr.post({send::Control::Accept});
             ASSERT_TRUE(pr.next());
             pr.post({send::Control::Cancel});
         },
         {send::Outcome::Cancelled, ""}, p::TransferCancel{7, "cancelled by the sender", true}},
        {"no acknowledgements", true, short_ack, [](Peer& pr) { pr.post({send::Control::Accept}); },
         {send::Outcome::Failed, "peer stopped acking"}, p::TransferCancel{7, "peer stopped acking", true}},
    };
    for (const auto& c : cases) {
        Peer peer;
        // Twenty chunks do not fit in the window of 16, so no case can finish by itself: without
        // acknowledgements the sender has to run into its limit.
        auto done = peer.start(bytes_job(49'152 * 20), c.cancel1, c.timing);
        ASSERT_TRUE(peer.next()) << c.what;  // the offer
        c.act(peer);
        EXPECT_EQ(done.get(), c.outcome) << c.what;
        std::optional<p::TransferCancel> cancel;
        // Chunks queued before the cancel come out first and are passed over. The loop ends after
        // 50 ms without a packet, which is also how a case with no cancel is shown.
        while (auto packet = peer.next(50ms))
            if (auto* pc = packet->get_if<p::TransferCancel>()) cancel = *pc;
        EXPECT_EQ(cancel, c.cancel) << c.what;
    }
}

// The accept gives the task something to send, and sending is where it finds the queue closed. The
// outcome is a failure, not a cancellation.
TEST(SendTask, AClosedSessionEndsTheTransfer) {
    Peer peer;
    auto done = peer.start(bytes_job(49'152 * 40));
    ASSERT_TRUE(peer.next());
    // Closed before the accept is handled: a sender with its whole window already out would
    // be waiting for acknowledgements instead (the core ends those on the session's close).
    peer.rx.reset();
    peer.post({send::Control::Accept});
    EXPECT_EQ(done.get(), (send::Outcome{send::Outcome::Failed, "session closed"}));
}

TEST(ChunkSource, FilesThatChangedOrAreNotRegularFail) {
    TempDir t, outside;
    write_file(outside / "secret", "secret!");
    write_file(t / "grew", "0123456789");
    write_file(t / "swapped", "ab");
    ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
    // The name is first a regular file and then a link, as when a file is swapped between being
    // listed and being sent.
    stdfs::remove(t / "swapped");
    stdfs::create_symlink(outside / "secret", t / "swapped");
    // The listed size is chosen so that the size check alone would not catch the special files: 7
    // is the length of the link's target, and a FIFO has size 0. Only grew differs in size, with
    // 10 bytes against 5 listed.
    struct Case {
        stdfs::path path;
        std::uint64_t listed;
        std::string error;
    } cases[] = {
        {t / "grew", 5, "a file changed since it was copied — copy it again"},
        {t / "swapped", 7, "cannot open " + (t / "swapped").string() + ": Too many levels of symbolic links"},
        {t / "fifo", 0, "cannot open " + (t / "fifo").string() + ": not a regular file"},
        {t / "missing", 1, "cannot open " + (t / "missing").string() + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        // Building the source reports nothing; an entry that cannot be sent shows up as the error
        // of the first next() that reaches it.
        send::ChunkSource source({{c.path, c.listed}});
        auto r = source.next();
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error(), c.error);
    }
    // Shrinking after the size was checked: the read comes up short.
    write_file(t / "big", std::string(100'000, 'x'));
    // The first chunk takes 49,152 bytes. After the cut to 60,000 only 10,848 are left where the
    // second chunk needs 49,152, and the short read must be an error instead of a shorter chunk.
    send::ChunkSource source({{t / "big", 100'000}});
    ASSERT_TRUE(source.next());
    stdfs::resize_file(t / "big", 60'000);
    auto r = source.next();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "a file changed while it was being sent");
}

// Chunks are read into buffers that earlier chunks used: each carries exactly its own
// bytes, whatever was left in the buffer, for short chunks and bytes jobs alike.
TEST(ChunkSource, ReusedBuffersCarryOnlyTheirOwnBytes) {
    TempDir t;
    std::string big(49'152 + 10, '\0');
    // Only the letters a to w occur, so a leftover 0xEE byte cannot pass for data.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
    write_file(t / "one", big);
    write_file(t / "two", "short");
    // The 10-byte tail of the first file and the text of the second stay separate chunks, though
    // they would fit in one.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"files", {big.substr(0, 49'152), big.substr(49'152), "short"}},
        {"bytes", {big.substr(0, 49'152), big.substr(49'152)}},
    };
    for (const auto& [what, expected] : cases) {
        SCOPED_TRACE(what);
        // Stale buffers of every size the pool keeps, full of a byte no chunk holds.
        for (std::size_t n : {std::size_t{49'152}, std::size_t{3}, std::size_t{0}, std::size_t{49'152}}) {
            // Each buffer gets the capacity of a full chunk whatever its length, so short and
            // empty ones can be reused for a full chunk too.
            std::vector<std::uint8_t> stale(std::max<std::size_t>(n, 1), 0xEE);
            stale.reserve(49'152);
            stale.resize(n);
            quillomare::core::chunk_buffers::give(std::move(stale));
        }
        auto source = what == "files"
                          ? send::ChunkSource({{t / "one", big.size()}, {t / "two", 5}})
                          : send::ChunkSource(std::make_shared<const std::vector<std::uint8_t>>(big.begin(), big.end()));
        std::vector<std::string> got;
        // The result has two layers: an error fails the test, while a success holding no chunk
        // marks the end of the source.
        for (;;) {
            auto chunk = source.next();
            ASSERT_TRUE(chunk) << chunk.error();
            if (!*chunk) break;
            got.emplace_back((*chunk)->begin(), (*chunk)->end());
            // Giving the buffer back lets later chunks reuse it. The bytes must be copied into got
            // first, because the vector is moved away here.
            quillomare::core::chunk_buffers::give(std::move(**chunk));  // as the session does once sealed
        }
        EXPECT_EQ(got, expected);
    }
}

}  // namespace
}  // namespace quillomare::testing::send_test
