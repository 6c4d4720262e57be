// The decode thread with a scripted decoder: what it skips after drops and errors, when it
// gives up, what it measures, and how the pipe ends.

#include "app/extend/decode.h"

#include "core/log.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace quillomare::testing::decode_test {

using namespace quillomare::app::extend::decode;
using quillomare::app::extend::frame_slot::FrameSlot;
using quillomare::app::extend::live_stats::LiveStats;
namespace pv = quillomare::platform::video;
using namespace std::chrono_literals;

// What the scripted decoder saw and answers. Units carry their frame_seq in byte 0.
struct Script {
    std::mutex m;
    std::condition_variable changed;
    std::vector<std::pair<int, bool>> calls;  // (unit, queued)
    std::function<pv::DecodeResult(int unit)> answer = [](int) { return pv::DecodeResult{}; };
    bool gate_open = true;
    int entered = 0;  // decode calls begun

    void wait_calls(std::size_t n) {
        std::unique_lock lock(m);
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return calls.size() >= n; })) << calls.size();
    }
    std::vector<int> units() {
        std::lock_guard lock(m);
        std::vector<int> out;
        for (auto& c : calls) out.push_back(c.first);
        return out;
    }
    void wait_entered(int n) {
        std::unique_lock lock(m);
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return entered >= n; }));
    }
    void open_gate() {
        std::lock_guard lock(m);
        gate_open = true;
        changed.notify_all();
    }
};

class ScriptedDecoder final : public pv::VideoDecoder {
public:
    ScriptedDecoder(std::shared_ptr<Script> s, pv::DecodedFrameSink sink) : s_(std::move(s)), sink_(std::move(sink)) {}
    pv::DecodeResult decode(std::span<const std::uint8_t> au) override { return run(au, false); }
    pv::DecodeResult decode_queued(std::span<const std::uint8_t> au) override { return run(au, true); }

private:
    pv::DecodeResult run(std::span<const std::uint8_t> au, bool queued) {
        std::function<pv::DecodeResult(int)> answer;
        {
            std::unique_lock lock(s_->m);
            ++s_->entered;
            s_->changed.notify_all();
            s_->changed.wait(lock, [&] { return s_->gate_open; });
            answer = s_->answer;
        }
        const auto r = answer(au[0]);
        if (r) {
            pv::DecodedFrame f;
            f.rgba.assign(16, au[0]);
            f.width = f.height = 2;
            f.decode_us = 100;
            sink_(std::move(f));
        }
        std::lock_guard lock(s_->m);
        s_->calls.emplace_back(au[0], queued);
        s_->changed.notify_all();
        return r;
    }
    std::shared_ptr<Script> s_;
    pv::DecodedFrameSink sink_;
};

struct Fixture {
    qc::ManualClock clock;
    std::shared_ptr<FrameSlot> slot = std::make_shared<FrameSlot>(clock);
    std::shared_ptr<app::core::ClockSamples> samples = std::make_shared<app::core::ClockSamples>();
    std::shared_ptr<LiveStats> stats = std::make_shared<LiveStats>(60'000, samples);
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::unique_ptr<DecodePipe> pipe;

    explicit Fixture(bool open = true) {
        if (open) pipe = std::move(*DecodePipe::open(options()));
    }
    PipeOptions options() {
        PipeOptions o;
        o.width = 2;
        o.height = 2;
        o.stats = stats;
        o.slot = slot;
        o.slot_opening = slot->enable();
        o.decoders = [s = script](qc::VideoCodec, std::uint32_t, std::uint32_t, pv::DecodedFrameSink sink,
                                  pv::TakeBuffer) -> std::expected<std::unique_ptr<pv::VideoDecoder>, std::string> {
            return std::make_unique<ScriptedDecoder>(s, std::move(sink));
        };
        return o;
    }
    Offer offer(int unit, bool key, std::optional<qc::MonoTime> arrived = std::nullopt) {
        return pipe->offer(AccessUnit{{static_cast<std::uint8_t>(unit)}, key, static_cast<std::uint64_t>(unit),
                                      qc::unix_ms(clock.wall_now()), arrived});
    }
    // Offers one unit and waits until the decoder has seen `calls` units in all.
    void offer_and_wait(int unit, bool key, std::size_t calls) {
        ASSERT_NE(offer(unit, key), Offer::ThreadGone);
        script->wait_calls(calls);
    }
    // The thread holds the script through its decoder until it ends; it must not outlive the
    // clock it reads.
    ~Fixture() {
        pipe.reset();
        script->open_gate();
        wait_until([&] { return script.use_count() == 1; });
    }
    static void wait_until(const std::function<bool()>& cond) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!cond() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(cond());
    }
};

void wait_until(const std::function<bool()>& cond) { Fixture::wait_until(cond); }

TEST(DecodeThread, AfterAQueueFullDropOnlyAKeyFrameIsDecoded) {
    Fixture f;
    f.script->gate_open = false;
    ASSERT_EQ(f.offer(0, true), Offer::Queued);  // the thread takes it and waits at the gate
    f.script->wait_entered(1);
    for (int u = 1; u <= static_cast<int>(kQueueCapacity); ++u) ASSERT_EQ(f.offer(u, false), Offer::Queued) << u;
    EXPECT_EQ(f.offer(99, false), Offer::QueueFull);
    f.script->open_gate();
    wait_until([&] { return f.pipe->depth() == 0; });
    ASSERT_EQ(f.offer(50, false), Offer::Queued);
    ASSERT_EQ(f.offer(60, true), Offer::Queued);
    ASSERT_EQ(f.offer(61, false), Offer::Queued);
    f.script->wait_calls(3);
    EXPECT_EQ(f.script->units(), (std::vector<int>{0, 60, 61}));
}

TEST(DecodeThread, RecoverableErrorSkipsToTheNextKeyFrameAndAsksForOne) {
    Fixture f;
    f.script->answer = [](int u) {
        return u == 2 ? pv::DecodeResult(std::unexpected(pv::DecodeError{false, "bad slice"})) : pv::DecodeResult{};
    };
    core::log::Capture logs;
    f.offer_and_wait(1, true, 1);
    f.offer_and_wait(2, false, 2);  // fails
    // The error is counted (and logged) once the decoder has returned.
    wait_until([&] { return logs.contains("quillomare_app::extend::receiver", "decode error"); });
    EXPECT_EQ(f.offer(3, false), Offer::QueuedWantKey);  // the receiver hears of the error
    f.offer_and_wait(4, true, 3);                         // 3 was skipped, the key frame decodes
    f.offer_and_wait(5, false, 4);
    EXPECT_EQ(f.script->units(), (std::vector<int>{1, 2, 4, 5}));
    EXPECT_FALSE(f.pipe->died());
    EXPECT_TRUE(logs.contains("quillomare_app::extend::receiver", "decode error error=bad slice consecutive=1"));
}

TEST(DecodeThread, GivesUpAfter240ErrorsInARowAndDiesOnAFatalOne) {
    {
        Fixture f;
        int fails = 239;
        f.script->answer = [&fails](int) {
            return fails-- > 0 ? pv::DecodeResult(std::unexpected(pv::DecodeError{false, "x"})) : pv::DecodeResult{};
        };
        for (int i = 0; i < 240; ++i) f.offer_and_wait(i % 200, true, i + 1);
        EXPECT_FALSE(f.pipe->died());
    }
    {
        Fixture f;
        f.script->answer = [](int) { return pv::DecodeResult(std::unexpected(pv::DecodeError{false, "x"})); };
        for (int i = 0; i < 240; ++i) f.offer_and_wait(i % 200, true, i + 1);
        wait_until([&] { return f.pipe->died() && f.pipe->thread_ended(); });
        EXPECT_EQ(f.offer(1, true), Offer::ThreadGone);
    }
    {
        Fixture f;
        core::log::Capture logs;
        f.script->answer = [](int) { return pv::DecodeResult(std::unexpected(pv::DecodeError{true, "device lost"})); };
        f.offer_and_wait(1, true, 1);
        wait_until([&] { return f.pipe->died() && f.pipe->thread_ended(); });
        EXPECT_TRUE(logs.contains("quillomare_app::extend::receiver", "video decoder died reason=device lost"));
    }
}

TEST(DecodeThread, MeasuresWaitsAndAgesOnlyWhenItCan) {
    {
        // No arrival instant, no clock offset: nothing measured. The second unit's decode
        // means the first one's accounting is done.
        Fixture f;
        f.offer_and_wait(1, true, 1);
        f.offer_and_wait(2, false, 2);
        EXPECT_EQ(f.pipe->take_ages(), (std::pair<std::int64_t, std::int64_t>{-1, -1}));
        f.stats->with([](auto& r) { EXPECT_EQ(r.window5->decode_wait.count(), 0u); });
    }
    Fixture f;
    f.samples->add(qc::unix_ms(f.clock.wall_now()), 0);
    const auto arrived = f.clock.now();
    f.clock.advance(3ms);
    // Both units left the host 40 ms ago.
    const auto stamp = qc::unix_ms(f.clock.wall_now()) - 40;
    ASSERT_EQ(f.pipe->offer(AccessUnit{{3}, true, 3, stamp, arrived}), Offer::Queued);
    f.script->wait_calls(1);
    ASSERT_EQ(f.pipe->offer(AccessUnit{{4}, false, 4, stamp, std::nullopt}), Offer::Queued);
    f.script->wait_calls(2);
    f.stats->with([](auto& r) {
        EXPECT_EQ(r.window5->decode_wait.count(), 1u);
        EXPECT_EQ(r.window5->decode_wait.max(), 3000u);
    });
    const auto [avg, max] = f.pipe->take_ages();
    EXPECT_EQ(avg, 40);
    EXPECT_EQ(max, 40);
    // The decoded pictures reached the slot, labelled with their unit.
    EXPECT_TRUE(f.slot->take().has_value());
}

TEST(DecodeThread, UnitsSupersededInTheQueueAreDecodedAsQueuedAndCountedDrained) {
    Fixture f;
    f.script->gate_open = false;
    ASSERT_EQ(f.offer(0, true), Offer::Queued);
    f.script->wait_entered(1);
    ASSERT_EQ(f.offer(1, false), Offer::Queued);
    ASSERT_EQ(f.offer(2, false), Offer::Queued);
    f.script->open_gate();
    f.script->wait_calls(3);
    std::lock_guard lock(f.script->m);
    ASSERT_EQ(f.script->calls.size(), 3u);
    EXPECT_TRUE(f.script->calls[1].second);   // 2 was waiting behind 1
    EXPECT_FALSE(f.script->calls[2].second);  // nothing behind 2
    f.stats->with([](auto& r) { EXPECT_GE(r.window5->drained, 1u); });
    EXPECT_GE(f.pipe->take_depth_max(), 2u);
}

TEST(DecodePipe, OpeningFailuresAndTheEndOfThePipe) {
    Fixture f(false);
    {
        auto o = f.options();
        o.decoders = [](auto...) -> std::expected<std::unique_ptr<pv::VideoDecoder>, std::string> {
            return std::unexpected(std::string("no decoder for this codec"));
        };
        auto bad = DecodePipe::open(o);
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error(), "cannot decode this stream: no decoder for this codec");

        auto big = f.options();
        big.width = 8193;
        big.height = 100;
        ASSERT_FALSE(DecodePipe::open(big));
        EXPECT_EQ(DecodePipe::open(big).error(),
                  "cannot decode this stream: picture size 8193x100 is above 8192x8192");
    }

    auto pipe = DecodePipe::open(f.options());
    ASSERT_TRUE(pipe);
    EXPECT_TRUE(f.slot->enabled());
    ASSERT_EQ((*pipe)->offer(AccessUnit{{7}, true, 7, 0, {}}), Offer::Queued);
    f.script->wait_calls(1);
    EXPECT_FALSE((*pipe)->thread_ended());
    pipe->reset();
    EXPECT_FALSE(f.slot->enabled());
    EXPECT_FALSE(f.slot->take());
    // The thread lets go of the decoder and ends by itself.
    wait_until([&] { return f.script.use_count() == 1; });
}

}  // namespace quillomare::testing::decode_test
