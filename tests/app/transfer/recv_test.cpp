// The receiving side: the byte stream written across the manifest's files in a spool
// folder of its own, checked at the end, and nothing left behind when it fails.

#include "app/temp_dir.h"
#include "app/transfer/recv.h"
#include "app/transfer/runtime.h"
#include "app/transfer/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <thread>

namespace quillomare::testing::recv_test {
namespace {

using namespace std::chrono_literals;
namespace recv = app::transfer::recv;
namespace p = quillomare::core::packet;
namespace qc = quillomare::core;
namespace stdfs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }
// The same hash is needed in two shapes: finish takes the sender's claimed digest as Bytes and the
// digest of what arrived as an array. digest_of wraps this one for the first use.
std::array<std::uint8_t, 32> sha_of(std::string_view s) {
    app::transfer::Sha256 sha;
    sha.update(bytes_of(s));
    return sha.digest();
}
Bytes digest_of(std::string_view s) {
    const auto d = sha_of(s);
    return Bytes(d.begin(), d.end());
}

TEST(SpoolWriter, WritesTheStreamAcrossFilesAndBuildsTheTree) {
    TempDir drop;
    // Eight bytes over four files. The empty ones, in the middle and at the end, get no byte of
    // the stream and must exist all the same.
    auto w = recv::SpoolWriter::create(drop.path(), "abcd1234-7-0", {3, 0, 5, 0});
    ASSERT_TRUE(w) << w.error();
    // Chunk boundaries mean nothing: "abc" + "" + "defgh" split anyhow.
    ASSERT_TRUE(w->write(bytes_of("ab")));
    // Here "c" completes the first file, the empty second is passed over, and "defg" opens the
    // third, which "h" then fills to its 5 bytes.
    ASSERT_TRUE(w->write(bytes_of("cdefg")));
    ASSERT_TRUE(w->write(bytes_of("h")));
    ASSERT_TRUE(w->finish(digest_of("abcdefgh"), sha_of("abcdefgh")));
    // Names pair with the sizes by position: F/one has 3 bytes, F/empty 0, two 5 and z 0. The
    // second list names folders that must exist even with no file in them.
    auto items = w->build_tree({"F/one", "F/empty", "two", "z"}, {"F/E"});
    ASSERT_TRUE(items) << items.error();
    const auto tree = drop / ".partial" / "abcd1234-7-0" / "tree";
    EXPECT_EQ(read_all(tree / "F" / "one"), "abc");
    EXPECT_EQ(stdfs::file_size(tree / "F" / "empty"), 0u);
    EXPECT_EQ(read_all(tree / "two"), "defgh");
    EXPECT_TRUE(stdfs::exists(tree / "z"));
    EXPECT_TRUE(stdfs::is_directory(tree / "F" / "E"));
    // Items are top-level entries: F, two and z. What lies under F belongs to the item F.
    EXPECT_EQ(items->size(), 3u);
    // The staging folder is open to its owner alone, with no group or other bits.
    EXPECT_EQ(stdfs::status(drop / ".partial").permissions() & stdfs::perms::all, stdfs::perms::owner_all);
}

TEST(SpoolWriter, StreamErrors) {
    struct Case {
        const char* what;
        std::vector<std::uint64_t> sizes;
        std::string stream;
        std::string digest_of_text;  // what the sender claims
        // Three bytes against {4} stop inside a file, while against {3, 2} they stop exactly on a
        // boundary with a file still owed, hence two texts. In the length rows the digest matches,
        // so only the length can be at fault.
        std::string error;
    } cases[] = {
        {"more than offered", {2}, "abc", "abc", "more bytes than offered"},
        {"ends mid-file", {4}, "abc", "abc", "stream ended mid-file"},
        {"ends early", {3, 2}, "abc", "abc", "stream ended early"},
        {"wrong digest", {3}, "abc", "abd", "the received bytes fail the integrity check (SHA-256 mismatch)"},
    };
    for (const auto& c : cases) {
        TempDir drop;
        auto w = recv::SpoolWriter::create(drop.path(), "s", c.sizes);
        ASSERT_TRUE(w);
        auto wrote = w->write(bytes_of(c.stream));
        // A stream longer than the sizes may already be refused by write; finish is then not
        // called, and the error text is compared here instead.
        if (!wrote) {
            EXPECT_EQ(wrote.error(), c.error) << c.what;
            continue;
        }
        auto fin = w->finish(digest_of(c.digest_of_text), sha_of(c.stream));
        ASSERT_FALSE(fin) << c.what;
        EXPECT_EQ(fin.error(), c.error) << c.what;
    }
}

TEST(SpoolWriter, APlantedLinkOrLeftoverNeverRedirectsTheSpool) {
    TempDir drop, outside;
    stdfs::create_symlink(outside.path(), drop / ".partial");
    auto w = recv::SpoolWriter::create(drop.path(), "s", {1});
    ASSERT_FALSE(w);
    // The link leads to a real folder, yet it is not accepted as one; the system's ENOTDIR text is
    // passed on.
    EXPECT_EQ(w.error(), "cannot create the receive folder: Not a directory");
    EXPECT_TRUE(stdfs::is_empty(outside.path()));

    // This deletes the link itself, not the folder it points to.
    stdfs::remove(drop / ".partial");
    stdfs::create_directories(drop / ".partial" / "s");
    // Spool files are named by their index, so this stale file sits exactly where the new writer
    // puts its first one.
    std::ofstream(drop / ".partial" / "s" / "0") << "stale";
    auto fresh = recv::SpoolWriter::create(drop.path(), "s", {1});
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_TRUE(fresh->write(bytes_of("x")));
    // The byte is readable without a call to finish, and nothing of "stale" remains after it.
    EXPECT_EQ(read_all(drop / ".partial" / "s" / "0"), "x");
}

// Runs run_incoming with the test playing the core: chunks and the end go in through box,
// acknowledgements come back through acks, and the outcome lands in results. start fills box and
// acks, so it must come before chunk. rt is declared first and so destroyed last, after the queue
// ends made on its executor.
struct Receiving {
    TransferRuntime rt;
    TempDir drop;
    net::queue::Sender<recv::StreamMessage> box;  // the core's end of the task's stream
    net::session::PacketReceiver acks;
    // Bytes sent to the task that it has not yet worked off. Shared, because the task holds it as
    // well.
    std::shared_ptr<std::atomic<std::uint64_t>> queued = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::mutex mutex;
    // Each result holds either the landed items or an error text. Tests read it without the lock
    // only after waiting on the future from start, when the task has ended.
    std::vector<recv::IncomingResult> results;

    std::future<void> start(std::vector<std::string> names, std::vector<std::uint64_t> sizes) {
        // Room for 64 packets exceeds the 40 chunks of the largest test, so acks fit even while
        // nobody reads them. The stream queue is unbounded, so chunk is not refused for lack of
        // room.
        auto [tx, rx] = net::queue::make<qc::Packet>(rt.io.get_executor(), 64);
        acks = std::move(rx);
        auto [stream_tx, stream_rx] =
            net::queue::make<recv::StreamMessage>(rt.io.get_executor(), net::queue::unbounded);
        box = std::move(stream_tx);
        recv::IncomingParams params;
        params.id = 9;
        params.names = std::move(names);
        params.sizes = std::move(sizes);
        params.drop_folder = drop.path();
        // The task therefore works in .partial/s-9-0 under the drop folder, the path the tests
        // look at.
        params.spool_name = "s-9-0";
        params.blocking = rt.pool.get_executor();
        recv::IncomingReporter reporter;
        // The lambda captures this, so the Receiving must outlive the task.
        reporter.finished = [this](recv::IncomingResult r, stdfs::path) -> asio::awaitable<void> {
            std::lock_guard lock(mutex);
            results.push_back(std::move(r));
            co_return;
        };
        return rt.spawn(recv::run_incoming(std::move(stream_rx), std::move(tx), queued, params, reporter));
    }
    void chunk(std::string_view s) {
        // Counted before it is sent: otherwise the task could subtract bytes not yet added and
        // wrap the unsigned counter.
        queued->fetch_add(s.size());
        box.try_send(recv::StreamMessage{recv::StreamMessage::Chunk{bytes_of(s)}});
    }
    // The acks' numbers as they come, until one names `last` (or 10 s have passed).
    std::vector<std::uint32_t> acks_until(std::uint32_t last) {
        std::vector<std::uint32_t> seqs;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while ((seqs.empty() || seqs.back() != last) && std::chrono::steady_clock::now() < deadline) {
            qc::Packet packet;
            // An empty queue and a closed one are treated alike, so a task that dies early yields
            // a short list at the deadline instead of a hang.
            if (acks.try_receive(packet) != net::queue::ReceiveResult::Item) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            if (auto* a = packet.get_if<p::TransferAck>()) seqs.push_back(a->seq);
        }
        return seqs;
    }
};

// Chunks waiting together are written in one go and acknowledged by one cumulative ack:
// the acks rise and the last one names the last chunk.
TEST(ReceiveTask, AcknowledgesWrittenChunksAndReportsTheTree) {
    Receiving r;
    auto done = r.start({"a", "b"}, {4, 2});
    r.chunk("abcd");
    r.chunk("ef");
    r.box.try_send(recv::StreamMessage{recv::StreamMessage::End{digest_of("abcdef")}});
    // With the task over, its acks are all in the queue, so the loop below can stop at the first
    // receive that gives no item.
    done.get();
    std::vector<std::uint32_t> seqs;
    qc::Packet packet;
    while (r.acks.try_receive(packet) == net::queue::ReceiveResult::Item)
        if (auto* a = packet.get_if<p::TransferAck>()) seqs.push_back(a->seq);
    ASSERT_FALSE(seqs.empty());
    EXPECT_TRUE(std::is_sorted(seqs.begin(), seqs.end()));
    // Sorted and without equal neighbours means strictly rising: no chunk is acknowledged twice.
    EXPECT_EQ(std::adjacent_find(seqs.begin(), seqs.end()), seqs.end());
    // Sequence numbers count chunks from 0, so two chunks end at 1. Whether one ack or two came is
    // left open, as it depends on timing.
    EXPECT_EQ(seqs.back(), 1u);
    EXPECT_EQ(r.queued->load(), 0u);
    ASSERT_EQ(r.results.size(), 1u);
    auto* items = std::get_if<std::vector<app::transfer::LandedItem>>(&r.results[0]);
    ASSERT_TRUE(items);
    EXPECT_EQ(read_all(r.drop / ".partial" / "s-9-0" / "tree" / "a"), "abcd");
}

// Chunks are acknowledged as they reach the files, without waiting for the end, and the
// digest, taken beside the writes, still covers every byte in order.
TEST(ReceiveTask, AcknowledgesChunksAsWrittenAndHashesEveryByteInOrder) {
    Receiving r;
    std::vector<std::string> chunks;
    std::string stream;
    for (int i = 0; i < 40; ++i) {
        // Lengths run from 100 to 1543 bytes and a capital marks where each chunk starts, so a
        // lost, repeated or swapped chunk changes the stream.
        std::string c(static_cast<std::size_t>(100 + i * 37), static_cast<char>('a' + i % 26));
        c[0] = static_cast<char>('A' + i % 26);
        stream += c;
        chunks.push_back(std::move(c));
    }
    // The 32,860 bytes split into 10,953, 10,953 and 10,954, the last file taking the remainder.
    // Both file boundaries fall inside a chunk, so single chunks have to be divided between two
    // files.
    const std::uint64_t third = stream.size() / 3;
    auto done = r.start({"x", "y", "z"}, {third, third, stream.size() - 2 * third});
    for (const auto& c : chunks) r.chunk(c);
    const auto seqs = r.acks_until(39);
    ASSERT_FALSE(seqs.empty());
    EXPECT_EQ(seqs.back(), 39u);
    EXPECT_TRUE(std::is_sorted(seqs.begin(), seqs.end()));
    // Checked while the task still runs, so the task must have lowered the counter by the time the
    // last ack can be read.
    EXPECT_EQ(r.queued->load(), 0u);
    r.box.try_send(recv::StreamMessage{recv::StreamMessage::End{digest_of(stream)}});
    done.get();
    ASSERT_EQ(r.results.size(), 1u);
    ASSERT_TRUE(std::get_if<std::vector<app::transfer::LandedItem>>(&r.results[0]))
        << std::get<std::string>(r.results[0]);
    const auto tree = r.drop / ".partial" / "s-9-0" / "tree";
    EXPECT_EQ(read_all(tree / "x") + read_all(tree / "y") + read_all(tree / "z"), stream);
}

TEST(ReceiveTask, FailureAndCancelLeaveNothingBehind) {
    {
        Receiving r;
        auto done = r.start({"a"}, {4});
        r.chunk("abcd");
        // Four bytes were offered and four came, so only the digest, taken from a text with
        // another last letter, can fail.
        r.box.try_send(recv::StreamMessage{recv::StreamMessage::End{digest_of("abce")}});
        done.get();
        ASSERT_EQ(r.results.size(), 1u);
        EXPECT_EQ(std::get<std::string>(r.results[0]), "the received bytes fail the integrity check (SHA-256 mismatch)");
        EXPECT_FALSE(stdfs::exists(r.drop / ".partial" / "s-9-0"));
        // The task let go of its end: the core's next chunk fails, and it stops passing them.
        EXPECT_TRUE(r.box.closed());
        EXPECT_EQ(r.box.try_send(recv::StreamMessage{recv::StreamMessage::Chunk{}}), net::queue::SendResult::Closed);
    }
    {
        Receiving r;
        auto done = r.start({"a"}, {10});
        r.chunk("abcd");
        // Closing the stream without an End message is a cancel: the task cleans up but reports no
        // result, unlike the failures around it.
        r.box.reset();  // the core dropped its record
        done.get();
        EXPECT_TRUE(r.results.empty());
        EXPECT_FALSE(stdfs::exists(r.drop / ".partial" / "s-9-0"));
    }
    {
        // The session can take no more acknowledgements before the core has heard it went:
        // the core still counts the transfer as running, so the task must say why it ended.
        Receiving r;
        auto done = r.start({"a"}, {10});
        // Assigning an empty receiver drops the real one and closes the ack queue from the far
        // end. It has to follow start, which sets acks, and precede the chunk, whose ack then has
        // nowhere to go.
        r.acks = {};
        r.chunk("abcd");
        done.get();
        // The stream in box is still open here, which is what sets this ending apart from the
        // silent cancel above.
        ASSERT_EQ(r.results.size(), 1u);
        EXPECT_EQ(std::get<std::string>(r.results[0]), "the other computer disconnected");
        EXPECT_FALSE(stdfs::exists(r.drop / ".partial" / "s-9-0"));
    }
}

}  // namespace
}  // namespace quillomare::testing::recv_test
