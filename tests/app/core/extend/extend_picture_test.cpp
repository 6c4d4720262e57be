// A real picture between two harness cores: the pattern source captured by the capture
// loop and encoded by libx264 (with or without the simulated virtual display attached for
// it), the host task on a real loopback video connection, the receiver task decoding into a
// frame slot of its own. Between the connection and the
// receiver task sits a relay the test steers: it records what the host sent, can be slowed
// down, and can put a NACK of its own on the way back.

#include "app/extend/decode.h"
#include "app/extend/frame_slot.h"
#include "app/extend/host.h"
#include "app/extend/receiver.h"
#include "app/harness/extend_pair.h"
#include "app/temp_dir.h"
#include "platform/linux/video/encode.h"
#include "platform/linux/video/host.h"
#include "platform/sim/vdd.h"
#include "platform/sim/video/pattern_host.h"
#include "platform/video/barcode.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>

#include <gtest/gtest.h>

#include <charconv>
#include <iostream>

namespace quillomare::testing::extend_picture_test {
namespace {

using namespace std::chrono_literals;
namespace qc = quillomare::core;
namespace qp = quillomare::core::packet;
namespace xt = quillomare::app::core::extend_tasks;
namespace xh = quillomare::app::extend::host;
namespace xr = quillomare::app::extend::receiver;
namespace pv = quillomare::platform::video;
namespace nq = quillomare::net::queue;
using quillomare::core::log::Capture;

// A decoder that counts its errors.
class CountingDecoder final : public pv::VideoDecoder {
public:
    CountingDecoder(std::unique_ptr<pv::VideoDecoder> inner, std::shared_ptr<std::atomic<int>> errors)
        : inner_(std::move(inner)), errors_(std::move(errors)) {}
    pv::DecodeResult decode(std::span<const std::uint8_t> au) override { return count(inner_->decode(au)); }
    pv::DecodeResult decode_queued(std::span<const std::uint8_t> au) override { return count(inner_->decode_queued(au)); }

private:
    pv::DecodeResult count(pv::DecodeResult r) {
        if (!r) ++*errors_;
        return r;
    }
    std::unique_ptr<pv::VideoDecoder> inner_;
    std::shared_ptr<std::atomic<int>> errors_;
};

// What the test steers and reads of the relay.
struct Relay {
    std::mutex mutex;
    struct Seen {
        std::uint64_t frame_seq;
        std::uint8_t flags;
        std::uint16_t chunk;
    };
    std::vector<Seen> frames;  // chunks the host sent, in order
    std::deque<qc::Packet> inject;  // to the host
    std::atomic<int> packets_per_tick{0};  // 0: no limit; else that many every 20 ms (100 ms at the host)

    std::vector<Seen> seen() {
        std::lock_guard lock(mutex);
        return frames;
    }
};

// Moves packets between the host's end and the receiver's end until either closes: the
// host's go one at a time, at the relay's pace, and are recorded; the receiver's and the
// test's own go back to the host as they come. `host` yields what the host sent and takes
// what goes back to it; `receiver` the other way round.
asio::awaitable<void> relay_between(std::shared_ptr<Relay> relay, net::SessionPtr host, net::SessionPtr receiver,
                                    std::chrono::milliseconds tick) {
    auto ex = co_await asio::this_coro::executor;
    auto next_tick = std::chrono::steady_clock::now();
    int budget = 0;
    for (;;) {
        bool moved = false;
        const int limit = relay->packets_per_tick.load();
        if (std::chrono::steady_clock::now() >= next_tick) {
            next_tick = std::chrono::steady_clock::now() + tick;
            budget = limit;
        }
        if (limit == 0 || budget > 0) {
            qc::Packet p;
            const auto got = host->inbound.try_receive(p);
            if (got == nq::ReceiveResult::Closed) co_return;
            if (got == nq::ReceiveResult::Item) {
                --budget;
                if (const auto* f = p.get_if<qp::VideoFrame>()) {
                    std::lock_guard lock(relay->mutex);
                    relay->frames.push_back({f->frame_seq, f->flags, f->chunk});
                }
                if (!co_await receiver->queue_a.send(std::move(p))) co_return;
                moved = true;
            }
        }
        for (;;) {
            qc::Packet back;
            const auto got = receiver->inbound.try_receive(back);
            if (got == nq::ReceiveResult::Closed) co_return;
            if (got == nq::ReceiveResult::Empty) break;
            host->queue_a.try_send(std::move(back));
            moved = true;
        }
        {
            std::lock_guard lock(relay->mutex);
            while (!relay->inject.empty()) {
                host->queue_a.try_send(std::move(relay->inject.front()));
                relay->inject.pop_front();
                moved = true;
            }
        }
        if (!moved) {
            asio::steady_timer pause(ex, 2ms);
            co_await pause.async_wait(asio::use_awaitable);
        }
    }
}

// Two in-memory ends joined back to back: what one sends, the other receives.
std::pair<net::SessionPtr, net::SessionPtr> joined(const asio::any_io_executor& ex, std::size_t capacity) {
    auto one = std::make_shared<net::session::Session>();
    auto other = std::make_shared<net::session::Session>();
    auto [one_tx, other_rx] = nq::make<qc::Packet>(ex, capacity);
    auto [other_tx, one_rx] = nq::make<qc::Packet>(ex, 256);
    one->queue_a = std::move(one_tx);
    one->inbound = std::move(one_rx);
    other->queue_a = std::move(other_tx);
    other->inbound = std::move(other_rx);
    return {std::move(one), std::move(other)};
}

// The receiver task behind the relay, on an in-memory connection of its own.
asio::awaitable<void> relay_receiver(xt::ReceiverArgs a, std::shared_ptr<Relay> relay, xr::Context ctx) {
    auto ex = co_await asio::this_coro::executor;
    auto [to_receiver, receiver_end] = joined(ex, 256);
    asio::co_spawn(ex,
                   xr::run_receiver(a.peer, std::nullopt, a.clock, a.events, std::move(receiver_end), a.fps_mhz,
                                    a.host_wants_stats, std::move(ctx)),
                   asio::detached);
    co_await relay_between(std::move(relay), std::move(a.connection), std::move(to_receiver), 20ms);
}

// The host task on an in-memory connection of its own, forwarded to the real one at the
// relay's pace: the host's outbound queue is then what backs up, with no socket buffers in
// between to hide it.
asio::awaitable<void> throttled_host(xt::HostArgs a, std::shared_ptr<Relay> relay, xh::HostEnv env) {
    auto ex = co_await asio::this_coro::executor;
    auto [host_end, from_host] = joined(ex, net::session::queue_a_capacity);
    auto wire = std::move(a.connection);
    a.connection = std::move(host_end);
    asio::co_spawn(ex, xh::run_host(std::move(a), std::move(env)), asio::detached);
    co_await relay_between(std::move(relay), std::move(from_host), std::move(wire), 100ms);
}

struct PicturePair {
    std::shared_ptr<Relay> relay = std::make_shared<Relay>();
    std::shared_ptr<app::extend::frame_slot::FrameSlot> slot = std::make_shared<app::extend::frame_slot::FrameSlot>();
    std::shared_ptr<std::atomic<int>> decode_errors = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<Pair> pair;

    using MakeHost = std::function<std::unique_ptr<pv::VideoHost>()>;

    explicit PicturePair(bool with_receiver = true, MakeHost make_host = {}) {
        if (!make_host)
            make_host = [] {
                pv::select::EncoderFactory encoders = [](const pv::EncoderRequest& r) {
                    return platform::linux::video::encode::choose_encoder(r, qc::FixedEnvironment{});
                };
                return std::make_unique<platform::sim::video::PatternHost>(encoders);
            };
        auto relay_ = relay;
        auto slot_ = slot;
        auto errors = decode_errors;
        pair = std::make_unique<Pair>(
            true,
            [&](CoreOptions& o) {
                if (!with_receiver) return;  // the stub holds the connection and reads everything
                auto tasks = o.video_tasks ? *o.video_tasks : xt::VideoTasks{};
                tasks.spawn_receiver = [relay_, slot_, errors](xt::ReceiverArgs a) {
                    xr::Context ctx;
                    ctx.slot = slot_;
                    ctx.link = qc::LinkKind::Unknown;
                    auto platform = app::extend::decode::platform_decoders();
                    ctx.decoders = [platform, errors](qc::VideoCodec codec, std::uint32_t w, std::uint32_t h,
                                                      pv::DecodedFrameSink sink, pv::TakeBuffer take)
                        -> std::expected<std::unique_ptr<pv::VideoDecoder>, std::string> {
                        auto inner = platform(codec, w, h, std::move(sink), std::move(take));
                        if (!inner) return std::unexpected(inner.error());
                        return std::make_unique<CountingDecoder>(std::move(*inner), errors);
                    };
                    return relay_receiver(std::move(a), relay_, std::move(ctx));
                };
                o.video_tasks = tasks;
            },
            [relay_, throttle_host = !with_receiver, make_host](CoreOptions& o) {
                auto tasks = o.video_tasks ? *o.video_tasks : xt::VideoTasks{};
                tasks.spawn_host = [relay_, throttle_host, make_host](xt::HostArgs a) {
                    xh::HostEnv env;
                    env.make_host = make_host;
                    static const qc::FixedEnvironment no_env;
                    env.env = &no_env;
                    if (throttle_host) return throttled_host(std::move(a), relay_, std::move(env));
                    return xh::run_host(std::move(a), std::move(env));
                };
                o.video_tasks = tasks;
            });
    }

    // Takes pictures off the slot until `n` were read, as the window would; their counters.
    std::vector<std::uint32_t> counters(std::size_t n, std::chrono::seconds limit = 60s) {
        std::vector<std::uint32_t> out;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
            if (auto f = slot->take()) {
                // Shown, as the window tells it after drawing: the receiver sees no stall.
                if (auto stats = slot->current_stats())
                    stats->note_present(std::chrono::steady_clock::now(), f->frame_seq, f->published_at, std::nullopt);
                if (auto c = pv::barcode::read(*f->pixels, std::size_t{f->width} * 4, f->width, f->height))
                    out.push_back(*c);
                else
                    out.push_back(0);  // a picture without a readable code
            } else {
                std::this_thread::sleep_for(2ms);
            }
        }
        return out;
    }
};

std::optional<std::uint64_t> field(const std::string& message, std::string_view name) {
    const auto key = std::string(" ") + std::string(name) + "=";
    const auto at = message.find(key);
    if (at == std::string::npos) return std::nullopt;
    std::uint64_t v = 0;
    const char* begin = message.data() + at + key.size();
    const auto [end, ec] = std::from_chars(begin, message.data() + message.size(), v);
    if (ec != std::errc{}) return std::nullopt;
    return v;
}

TEST(ExtendPicture, PatternFramesArriveInOrderAndANackBringsAKeyFrame) {
    Capture logs(quillomare::core::log::Level::info);
    PicturePair x;
    x.pair->a->commands.send(core_ns::command::cmd::ExtendStart{x.pair->b.party.uuid});
    const auto got = x.counters(40);
    if (got.size() != 40u)
        for (const auto& e : logs.events()) std::cerr << e.target << ": " << e.message << "\n";
    ASSERT_EQ(got.size(), 40u);
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NE(got[i], 0u) << "picture " << i << " carries no readable counter";
        if (i > 0) {
            EXPECT_GT(got[i], got[i - 1]) << "picture " << i;
        }
    }
    // On the wire: one key frame to begin with, then deltas, the frames numbered without gaps.
    const auto wire = x.relay->seen();
    ASSERT_FALSE(wire.empty());
    EXPECT_EQ(wire.front().frame_seq, 0u);
    EXPECT_EQ(wire.front().flags, 1);
    std::uint64_t last = 0;
    for (const auto& c : wire) {
        EXPECT_TRUE(c.frame_seq == last || c.frame_seq == last + 1) << c.frame_seq << " after " << last;
        last = c.frame_seq;
    }
    EXPECT_EQ(x.decode_errors->load(), 0);

    // A NACK from the receiver's side: a key frame follows.
    const auto before = x.relay->seen().back().frame_seq;
    {
        std::lock_guard lock(x.relay->mutex);
        x.relay->inject.push_back(qc::Packet{qp::VideoNack{before}});
    }
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& c : x.relay->seen())
                if (c.frame_seq > before && c.flags == 1) return true;
            return false;
        },
        30s));
    const auto more = x.counters(10);
    ASSERT_EQ(more.size(), 10u);
    EXPECT_GT(more.front(), got.back());
    EXPECT_EQ(x.decode_errors->load(), 0);
}

TEST(ExtendPicture, TheVideoHostAttachesTheSimulatedDisplayStreamsItAndTakesItDown) {
    namespace vh = pv::virtual_host;
    namespace sim = platform::sim;
    Capture logs(quillomare::core::log::Level::info);
    TempDir vdd;
    ASSERT_TRUE(sim::save_vdd_state(vdd.path(), sim::VddState::installed()));
    const std::filesystem::path folder = vdd.path();
    PicturePair x(true, [folder] {
        vh::HostWorld w;
        w.open_display = [folder]() -> std::expected<vh::DisplaySide, std::string> {
            return platform::linux::video::host::sim_display_side(folder, platform::sim::video::PatternDisplay::make({}));
        };
        w.encoders = [](const pv::EncoderRequest& r) {
            return platform::linux::video::encode::choose_encoder(r, qc::FixedEnvironment{});
        };
        w.attach_waits = {nullptr, [](std::chrono::milliseconds) {}};
        static const qc::FixedEnvironment no_env;
        w.env = &no_env;
        return std::make_unique<vh::VirtualDisplayHost>(std::move(w));
    });
    const auto attached = [&] {
        auto s = sim::load_vdd_state(folder);
        return s && !s->displays.empty() && s->displays.front().attached;
    };
    x.pair->a->commands.send(core_ns::command::cmd::ExtendStart{x.pair->b.party.uuid});
    const auto got = x.counters(20);
    if (got.size() != 20u)
        for (const auto& e : logs.events()) std::cerr << e.target << ": " << e.message << "\n";
    ASSERT_EQ(got.size(), 20u);
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NE(got[i], 0u) << "picture " << i << " carries no readable counter";
        if (i > 0) {
            EXPECT_GT(got[i], got[i - 1]) << "picture " << i;
        }
    }
    EXPECT_TRUE(attached());
    EXPECT_TRUE(logs.contains("quillomare_app::core::extend_session",
                              "virtual display verified uuid=" + x.pair->b.party.uuid.to_string()));
    EXPECT_EQ(x.decode_errors->load(), 0);

    x.pair->a->commands.send(core_ns::command::cmd::ExtendStop{x.pair->b.party.uuid});
    ASSERT_TRUE(eventually([&] { return !attached(); }, 30s));
    EXPECT_TRUE(eventually([&] { return logs.contains(vh::log_target, "extend host stopped, display detached"); }, 30s));
}

TEST(ExtendPicture, AThrottledWireHoldsTheCaptureAndStepsTheRateDown) {
    // The host's side alone, its connection slowed down before the socket.
    Capture logs(quillomare::core::log::Level::info);
    PicturePair x(/*with_receiver=*/false);
    x.pair->a->commands.send(core_ns::command::cmd::ExtendStart{x.pair->b.party.uuid});
    ASSERT_TRUE(eventually([&] { return x.relay->seen().size() >= 5; }, 60s));
    // Ten packets a second pass: the host's outbound queue fills.
    x.relay->packets_per_tick = 1;
    const auto backlogged = [&] {
        for (const auto& e : logs.find("quillomare_app::extend::host", "extend wire backlog (frames queued for the socket)"))
            if (field(e.message, "frames").value_or(0) >= 3) return true;
        return false;
    };
    const auto held = [&] {
        for (const auto& e : logs.find("quillomare_platform::video::stage", "extend host stage counts (per 5 s)"))
            if (field(e.message, "wire_hold_ms").value_or(0) > 0) return true;
        return false;
    };
    const auto stepped = [&] {
        return logs.contains("quillomare_app::extend::host::real_host",
                             "extend bitrate stepped (ADR-105: video sacrifices itself first) bps=13500000 base_bps=18000000");
    };
    ASSERT_TRUE(eventually([&] { return backlogged() && held() && stepped(); }, 120s))
        << "backlog " << backlogged() << " capture held " << held() << " stepped " << stepped();
    // The wire opens again: frames flow on, numbered without gaps.
    x.relay->packets_per_tick = 0;
    const auto last = x.relay->seen().back().frame_seq;
    ASSERT_TRUE(eventually([&] { return x.relay->seen().back().frame_seq >= last + 30; }, 60s));
    std::uint64_t prev = 0;
    for (const auto& c : x.relay->seen()) {
        EXPECT_TRUE(c.frame_seq == prev || c.frame_seq == prev + 1) << c.frame_seq << " after " << prev;
        prev = c.frame_seq;
    }
}

}  // namespace
}  // namespace quillomare::testing::extend_picture_test
