// The frame slot: newest picture wins, one wake-up per take, the pool of large buffers, and
// what a stale decode pipe can and cannot do to the next session's slot.

#include "app/extend/frame_slot.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace quillomare::testing::frame_slot_test {

using namespace quillomare::app::extend::frame_slot;
using quillomare::app::extend::live_stats::LiveStats;
using quillomare::platform::video::DecodedFrame;
namespace events = quillomare::app::core::events;
using namespace std::chrono_literals;

DecodedFrame picture(std::size_t bytes, std::optional<std::uint32_t> decode_us = std::nullopt) {
    DecodedFrame f;
    f.rgba.assign(bytes, 7);
    f.width = 2;
    f.height = 2;
    f.decode_us = decode_us;
    return f;
}

struct Fixture {
    qc::ManualClock clock;
    FrameSlot slot{clock};
    std::shared_ptr<LiveStats> stats = std::make_shared<LiveStats>(60'000, nullptr);
    SinkState sink;
    int wakes = 0;
    Fixture() {
        sink.stats = stats;
        slot.set_current_stats(stats);
    }
    void publish(std::uint64_t seq, std::size_t bytes = 16, std::optional<std::uint32_t> decode_us = std::nullopt) {
        sink.current_seq->store(seq);
        sink.current_stamp->store(1000 + seq);
        slot.publish(sink, picture(bytes, decode_us));
    }
};

TEST(FrameSlot, NewestPictureWinsWithOneWakeUp) {
    Fixture f;
    f.slot.set_waker([&] { ++f.wakes; });
    f.slot.enable();
    f.publish(1, 16, 900);
    f.clock.advance(5ms);
    f.publish(2);
    EXPECT_EQ(f.wakes, 1);
    const auto got = f.slot.take();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->frame_seq, 2u);
    EXPECT_EQ(got->stamp_ms, 1002u);
    EXPECT_EQ(got->published_at, f.clock.now());
    EXPECT_EQ(got->pixels->size(), 16u);
    EXPECT_FALSE(f.slot.take());
    f.stats->with([&](auto& r) {
        EXPECT_EQ(r.window1->late_drops, 1u);
        EXPECT_EQ(r.window5->late_drops, 1u);
        EXPECT_EQ(r.window1->decode.percentile(50), 900u);
        EXPECT_TRUE(r.first_decoded);
    });
    // Taken: the next picture wakes again.
    f.publish(3);
    EXPECT_EQ(f.wakes, 2);
    // Registering a waker says whether a wake-up was outstanding, and clears it.
    EXPECT_TRUE(f.slot.set_waker([&] { ++f.wakes; }));
    EXPECT_FALSE(f.slot.set_waker(std::nullopt));
}

TEST(FrameSlot, WithoutAWakerTheCoreHearsOfEveryPicture) {
    Fixture f;
    auto [tx, rx] = events::make_queue();
    f.sink.events = tx;
    f.sink.peer = qc::Uuid{{1, 2, 3}};
    f.slot.enable();
    for (std::uint64_t s = 0; s < 3; ++s) f.publish(s);
    int waiting = 0;
    while (auto e = rx.try_receive()) {
        ASSERT_TRUE(e->get_if<events::FrameWaiting>());
        EXPECT_EQ(e->get_if<events::FrameWaiting>()->peer, f.sink.peer);
        ++waiting;
    }
    EXPECT_EQ(waiting, 3);
}

TEST(FrameSlot, PoolKeepsThreeLargeBuffersThatNobodyElseHolds) {
    Fixture f;
    auto handle = [](std::size_t capacity) {
        std::vector<std::uint8_t> v;
        v.reserve(capacity);
        return std::make_shared<std::vector<std::uint8_t>>(std::move(v));
    };
    f.slot.recycle(handle(kPooledBytes - 1));
    EXPECT_EQ(f.slot.pooled(), 0u);
    f.slot.recycle(handle(kPooledBytes));
    EXPECT_EQ(f.slot.pooled(), 1u);
    auto shared = handle(kPooledBytes);
    auto other_holder = shared;
    f.slot.recycle(std::move(shared));
    EXPECT_EQ(f.slot.pooled(), 1u);  // still held elsewhere
    f.slot.recycle(std::move(other_holder));
    EXPECT_EQ(f.slot.pooled(), 2u);
    f.slot.recycle(handle(2 * kPooledBytes));
    f.slot.recycle(handle(3 * kPooledBytes));  // a fourth: freed
    EXPECT_EQ(f.slot.pooled(), 3u);

    auto big = f.slot.take_buffer(2 * kPooledBytes);
    ASSERT_TRUE(big);
    EXPECT_GE(big->capacity(), 2 * kPooledBytes);
    EXPECT_EQ(f.slot.pooled(), 2u);
    EXPECT_FALSE(f.slot.take_buffer(4 * kPooledBytes));

    // A replaced picture's buffer goes back to the pool for the decoder's next picture.
    FrameSlot slot(f.clock);
    slot.enable();
    f.sink.current_seq->store(1);
    slot.publish(f.sink, picture(kPooledBytes));
    slot.publish(f.sink, picture(kPooledBytes));
    EXPECT_EQ(slot.pooled(), 1u);
}

TEST(FrameSlot, DisabledSlotDropsPicturesAndAStalePipeCannotDisableTheNextOne) {
    Fixture f;
    EXPECT_FALSE(f.slot.enabled());
    f.publish(1, kPooledBytes);
    EXPECT_FALSE(f.slot.take());  // not enabled: released at once
    EXPECT_EQ(f.slot.pooled(), 1u);

    const auto first = f.slot.enable();
    f.publish(2);
    f.slot.disable_and_clear(first);
    EXPECT_FALSE(f.slot.enabled());
    EXPECT_EQ(f.slot.pooled(), 0u);
    EXPECT_FALSE(f.slot.take());
    f.publish(3);  // a late picture of the old decoder
    EXPECT_FALSE(f.slot.take());

    const auto second = f.slot.enable();
    f.slot.disable_and_clear(first);  // the old pipe goes late
    EXPECT_TRUE(f.slot.enabled());
    f.publish(4);
    EXPECT_EQ(f.slot.take()->frame_seq, 4u);
    f.slot.disable_and_clear(second);
    EXPECT_FALSE(f.slot.enabled());
}

TEST(FrameSlot, CurrentStatisticsAndRenderLag) {
    Fixture f;
    auto other = std::make_shared<LiveStats>(60'000, nullptr);
    f.slot.clear_current_stats(other);  // not the current one: kept
    EXPECT_EQ(f.slot.current_stats(), f.stats);

    f.stats->note_present(f.clock.now(), 0, f.clock.now(), std::nullopt);
    f.stats->with([](auto& r) { r.upload = 2ms; });
    f.clock.advance(7ms);
    f.slot.note_presented();
    f.slot.note_presented();  // nothing pending any more
    f.stats->with([](auto& r) {
        EXPECT_EQ(r.window5->render.count(), 1u);
        EXPECT_EQ(r.window5->render.max(), 5000u);
        EXPECT_FALSE(r.present_pending);
    });
    f.slot.clear_current_stats(f.stats);
    EXPECT_EQ(f.slot.current_stats(), nullptr);
    f.slot.note_presented();  // no statistics: nothing
}

TEST(FrameSlot, UiWokenOnlyByTheSlotSeesEveryNewestPictureAndNoWakeIsLost) {
    // The UI takes only when woken, as the receiver window does: the last picture must still
    // reach it, and what it takes only ever gets newer.
    FrameSlot slot;
    SinkState sink;
    slot.enable();
    std::mutex m;
    std::condition_variable cv;
    int wakes = 0;
    slot.set_waker([&] {
        std::lock_guard lock(m);
        ++wakes;
        cv.notify_one();
    });
    constexpr std::uint64_t kPictures = 20'000;
    std::thread publisher([&] {
        for (std::uint64_t s = 1; s <= kPictures; ++s) {
            sink.current_seq->store(s);
            slot.publish(sink, picture(16));
        }
    });
    std::uint64_t last = 0;
    int handled = 0, takes = 0;
    bool ordered = true;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (last != kPictures) {
        {
            std::unique_lock lock(m);
            if (!cv.wait_until(lock, deadline, [&] { return wakes > handled; })) break;
            ++handled;
        }
        if (auto f = slot.take()) {
            ordered = ordered && f->frame_seq > last;
            last = f->frame_seq;
            ++takes;
        }
    }
    publisher.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(last, kPictures);
    std::lock_guard lock(m);
    EXPECT_LE(wakes, handled + 1);  // at most the last picture's wake came after its take
    EXPECT_LE(takes, wakes);
}

}  // namespace quillomare::testing::frame_slot_test
