// The video connection's framing: frames cut into chunks on the host, and put back together
// on the receiver with its loss counting, against what a lossy or hostile peer can send.

#include "app/extend/frame.h"

#include <gtest/gtest.h>

#include <numeric>

namespace quillomare::testing::frame_test {

using namespace quillomare::app::extend::frame;
using quillomare::core::Packet;
using quillomare::core::packet::VideoFrame;
namespace nq = quillomare::net::queue;

// Checks both ends of the video framing. send_chunked puts a frame on a packet queue as numbered
// chunks, and drain takes them off for comparison. The Reassembler is fed either such packets or
// chunks built by hand with chunk_of, and is judged by the outcome of each add, the frame it may
// hand out and its running loss count. Chunks have to arrive in order, so the broken sequences are
// spelled out step by step.
std::vector<std::uint8_t> bytes_of(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    // Seven times i alone repeats every 256 bytes, and 49,152 is a multiple of 256, so full chunks
    // would look alike and a swap would pass. The i / 251 term shifts the pattern: byte 0 is 0,
    // byte 49,152 is 195.
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return v;
}

// The queue must hold nothing but VideoFrame packets, since the result of get_if is used
// unchecked.
std::vector<VideoFrame> drain(nq::Receiver<Packet>& rx) {
    std::vector<VideoFrame> out;
    while (auto p = rx.try_receive()) out.push_back(*p->get_if<VideoFrame>());
    return out;
}

TEST(SendChunked, CutsFramesIntoChunksOfAtMost49152Bytes) {
    struct Case {
        std::size_t bytes;
        std::vector<std::size_t> chunk_sizes;
    };
    // An empty frame still makes one chunk, of no bytes. 49,153 spills a single byte into a second
    // chunk; 100,000 gives 2 × 49,152 = 98,304 and a rest of 1,696.
    const Case cases[] = {
        {0, {0}},
        {1, {1}},
        {49'152, {49'152}},
        {49'153, {49'152, 1}},
        {100'000, {49'152, 49'152, 1'696}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        auto [tx, rx] = nq::make<Packet>(256, nullptr);
        const auto data = bytes_of(c.bytes);
        EXPECT_EQ(chunk_count(c.bytes), c.chunk_sizes.size());
        EXPECT_EQ(send_chunked(tx, 41, kKeyFlag, 1'700'000'000'123, data), SendResult::Queued);
        const auto chunks = drain(rx);
        ASSERT_EQ(chunks.size(), c.chunk_sizes.size());
        std::vector<std::uint8_t> joined;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i].frame_seq, 41u);
            EXPECT_EQ(chunks[i].flags, kKeyFlag);
            EXPECT_EQ(chunks[i].chunk, i);
            EXPECT_EQ(chunks[i].chunks, chunks.size());
            EXPECT_EQ(chunks[i].stamp_ms, 1'700'000'000'123u);
            EXPECT_EQ(chunks[i].data.size(), c.chunk_sizes[i]);
            joined.insert(joined.end(), chunks[i].data.begin(), chunks[i].data.end());
        }
        EXPECT_EQ(joined, data);
    }
}

TEST(SendChunked, FullQueueClosedQueueAndOversizedFrame) {
    {
        // Room for two packets: the third of a 100,000-byte frame is dropped.
        auto [tx, rx] = nq::make<Packet>(2, nullptr);
        EXPECT_EQ(send_chunked(tx, 1, 0, 0, bytes_of(100'000)), SendResult::Full);
        // The two chunks that fitted stay queued, so Full can leave part of a frame behind for the
        // receiver to see as broken.
        EXPECT_EQ(drain(rx).size(), 2u);
    }
    {
        auto [tx, rx] = nq::make<Packet>(256, nullptr);
        rx.close();
        EXPECT_EQ(send_chunked(tx, 1, 0, 0, bytes_of(10)), SendResult::Closed);
    }
    {
        // A frame no receiver would take is not sent at all (and never wraps the 16-bit count).
        auto [tx, rx] = nq::make<Packet>(nq::unbounded, nullptr);
        // Full also stands for a frame that is too large: this queue has no limit, and it stays
        // empty, so not even a first chunk went out.
        EXPECT_EQ(send_chunked(tx, 1, 0, 0, std::vector<std::uint8_t>(kMaxFrameBytes + 1)), SendResult::Full);
        EXPECT_EQ(rx.size(), 0u);
        EXPECT_EQ(send_chunked(tx, 2, 0, 0, std::vector<std::uint8_t>(kMaxFrameBytes)), SendResult::Queued);
        // These are 682 full chunks, 33,521,664 bytes, which is why the queue is unbounded instead
        // of 256 packets long.
        EXPECT_EQ(rx.size(), kMaxChunks);
    }
}

// One chunk as the receiver gets it, and what should follow from it.
struct Step {
    std::uint64_t seq;
    std::uint16_t chunk, chunks;
    std::size_t bytes = 10;
    ChunkOutcome outcome;
    // The running total after this step, not what the step adds.
    std::uint64_t lost_after;
};

// Ignores the step's outcome and loss count, so callers that check neither may put anything there.
VideoFrame chunk_of(const Step& s, std::uint8_t flags = 0, std::uint64_t stamp = 0) {
    VideoFrame f;
    f.frame_seq = s.seq;
    f.chunk = s.chunk;
    f.chunks = s.chunks;
    f.flags = flags;
    f.stamp_ms = stamp;
    f.data.assign(s.bytes, static_cast<std::uint8_t>(s.chunk));
    return f;
}

TEST(Reassembler, LossCountingTable) {
    using O = ChunkOutcome;
    // An oversized count, a count of 0 or a missing first chunk at the very start leaves the total
    // at 0 until something later shows the loss. Index 65535 is tried because adding one in 16
    // bits gives 0, the index that starts a frame.
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // Losses are counted per event, not per frame. In the second case chunk 2 comes where 1 is due
    // (1), chunk 3 adds another (2), and frame 1 beginning with frame 0 unfinished adds a third
    // (3). A broken frame stays refused, even when its chunk 0 comes again.
    const Case cases[] = {
        {"one-chunk frame completes at once", {{0, 0, 1, 10, O::Completed, 0}}},
        {"chunks 0, 2, 3 of four: lost at 2, at 3 and when the next frame begins",
         {{0, 0, 4, 10, O::Appended, 0},
          {0, 2, 4, 10, O::OutOfOrder, 1},
          {0, 3, 4, 10, O::OutOfOrder, 2},
          {1, 0, 1, 10, O::Completed, 3}}},
        {"a whole frame missing between two complete ones",
         {{0, 0, 1, 10, O::Completed, 0}, {2, 0, 2, 10, O::Appended, 1}, {2, 1, 2, 10, O::Completed, 1}}},
        {"a duplicate of a just-completed chunk looks like a new frame",
         {{0, 0, 1, 10, O::Completed, 0}, {0, 0, 1, 10, O::Completed, 1}}},
        {"49,152 bytes is a chunk, 49,153 a break",
         {{0, 0, 2, 49'152, O::Appended, 0}, {0, 1, 2, 49'153, O::Oversized, 1}, {1, 0, 1, 10, O::Completed, 2}}},
        {"683 chunks is a break that holds nothing",
         {{0, 0, 683, 49'152, O::TooManyChunks, 0}, {0, 1, 683, 49'152, O::TooManyChunks, 0},
          {1, 0, 1, 10, O::Completed, 1}}},
        {"a count of 0 is a break", {{0, 0, 0, 10, O::OutOfOrder, 0}, {1, 0, 1, 10, O::Completed, 1}}},
        {"a missing first chunk breaks the frame, counted when it goes on",
         {{5, 1, 3, 10, O::OutOfOrder, 0}, {5, 2, 3, 10, O::OutOfOrder, 1}, {6, 0, 1, 10, O::Completed, 2}}},
        {"chunk 65535 of a broken frame does not restart it",
         {{0, 0, 3, 10, O::Appended, 0},
          {0, 2, 3, 10, O::OutOfOrder, 1},
          {0, 65535, 3, 10, O::OutOfOrder, 2},
          {0, 0, 3, 10, O::OutOfOrder, 3}}},
        {"a chunk for an unknown frame in the middle of another",
         {{3, 0, 2, 10, O::Appended, 0}, {9, 1, 2, 10, O::OutOfOrder, 1}, {10, 0, 1, 10, O::Completed, 2}}},
        {"an index beyond the count",
         {{0, 0, 2, 10, O::Appended, 0}, {0, 7, 2, 10, O::OutOfOrder, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reassembler r;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            auto chunk = chunk_of(c.steps[i]);
            const auto got = r.add(chunk);
            EXPECT_EQ(got.outcome, c.steps[i].outcome);
            EXPECT_EQ(got.frame.has_value(), c.steps[i].outcome == O::Completed);
            EXPECT_EQ(r.lost(), c.steps[i].lost_after);
            // Checked after refused chunks too: a large announced count must not make the buffer
            // outgrow one frame.
            EXPECT_LE(r.assembling_bytes(), kMaxFrameBytes);
        }
    }
}

TEST(Reassembler, LargestFrameOf682FullChunksComesBackWhole) {
    auto [tx, rx] = nq::make<Packet>(nq::unbounded, nullptr);
    const auto data = bytes_of(kMaxFrameBytes);
    ASSERT_EQ(send_chunked(tx, 7, kKeyFlag, 99, data), SendResult::Queued);
    Reassembler r;
    std::optional<Assembled> whole;
    while (auto p = rx.try_receive()) {
        auto res = r.add(*p->get_if<VideoFrame>());
        if (res.frame) whole = std::move(res.frame);
    }
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->data, data);
    EXPECT_EQ(whole->frame_seq, 7u);
    EXPECT_TRUE(whole->key());
    EXPECT_EQ(whole->stamp_ms, 99u);
    // Starting at 7 is no loss: the first frame seen sets where counting begins, and completing it
    // moves next_expected to 8.
    EXPECT_EQ(r.lost(), 0u);
    EXPECT_EQ(r.next_expected(), 8u);
}

TEST(Reassembler, EachFrameKeepsItsOwnFlagsAndStamp) {
    // Frames of the same chunk count follow each other: the second must not inherit the
    // first one's key flag or stamp.
    Reassembler r;
    auto feed = [&](std::uint64_t seq, std::uint8_t flags, std::uint64_t stamp) {
        std::optional<Assembled> out;
        for (std::uint16_t i = 0; i < 3; ++i) {
            auto c = chunk_of({seq, i, 3, 100, ChunkOutcome::Appended, 0}, flags, stamp);
            auto res = r.add(c);
            if (res.frame) out = std::move(res.frame);
        }
        return out;
    };
    const auto first = feed(10, kKeyFlag, 1000);
    const auto second = feed(11, 0, 1016);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->key());
    EXPECT_EQ(first->stamp_ms, 1000u);
    EXPECT_FALSE(second->key());
    EXPECT_EQ(second->stamp_ms, 1016u);
    EXPECT_EQ(second->data.size(), 300u);
    EXPECT_EQ(r.lost(), 0u);
}

TEST(Reassembler, ReusesShelvedBuffersAndKeepsTheShelfSmall) {
    auto shelf = std::make_shared<BufferShelf>();
    Reassembler r(shelf);
    std::vector<std::uint8_t> big;
    big.reserve(200'000);
    // Noted before the move: a moved vector keeps its heap block, so this address identifies the
    // buffer later.
    const auto* storage = big.data();
    shelf->give_back(std::move(big));
    shelf->give_back(std::vector<std::uint8_t>(BufferShelf::kMinCapacity - 1));  // too small to keep
    EXPECT_EQ(shelf->kept(), 1u);

    std::optional<Assembled> whole;
    for (std::uint16_t i = 0; i < 2; ++i) {
        auto c = chunk_of({1, i, 2, 1000, ChunkOutcome::Appended, 0});
        if (auto res = r.add(c); res.frame) whole = std::move(res.frame);
    }
    ASSERT_TRUE(whole);
    // The frame needs 2 × 1,000 bytes and the buffer holds 200,000, so it never has to grow and
    // the address stays. The finished frame now owns it, which leaves the shelf empty.
    EXPECT_EQ(whole->data.data(), storage);
    EXPECT_EQ(shelf->kept(), 0u);

    // Each of the ten is just large enough to keep, so it is the shelf's limit that turns the rest
    // away, not their size.
    for (int i = 0; i < 10; ++i) shelf->give_back(std::vector<std::uint8_t>(BufferShelf::kMinCapacity));
    EXPECT_EQ(shelf->kept(), BufferShelf::kKept);
}

}  // namespace quillomare::testing::frame_test
