// A real picture between two harness cores: the pattern source captured by the capture
// loop and encoded by libx264 (with or without the simulated virtual display attached for
// it), the host task on a real loopback video connection, the receiver task decoding into a
// frame slot of its own. Between the connection and the
// receiver task sits a relay the test steers: it records what the host sent, can be slowed
// down, can lose a frame, and can put a NACK of its own on the way back. The host's pictures
// can be held back and handed to its sink in a burst.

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
namespace sm = quillomare::app::extend::setup_marks;
using quillomare::core::log::Capture;

constexpr std::string_view host_target = "quillomare_app::extend::host";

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
        std::uint64_t stamp_ms;
        std::size_t bytes;
    };
    std::vector<Seen> frames;  // chunks the host sent, in order
    std::deque<qc::Packet> inject;  // to the host
    std::atomic<int> packets_per_tick{0};  // 0: no limit; else that many every 20 ms (100 ms at the host)
    std::atomic<bool> lose_next_delta{false};  // every chunk of the next delta frame is lost
    std::optional<std::uint64_t> lost;         // the frame that was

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
                bool lose = false;
                if (const auto* f = p.get_if<qp::VideoFrame>()) {
                    std::lock_guard lock(relay->mutex);
                    relay->frames.push_back({f->frame_seq, f->flags, f->chunk, f->stamp_ms, f->data.size()});
                    if (f->chunk == 0 && (f->flags & 1) == 0 && relay->lose_next_delta.exchange(false))
                        relay->lost = f->frame_seq;
                    lose = relay->lost == f->frame_seq;
                }
                if (!lose && !co_await receiver->queue_a.send(std::move(p))) co_return;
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

// The platform's host with its pictures held back on request and then handed to the sink
// all at once, as a pipeline that stalled and caught up would. Every picture handed to the
// sink is kept, in order.
struct Burst {
    struct Handed {
        std::uint64_t stamp_ms;
        std::size_t bytes;
        bool key;
    };
    std::mutex mutex;
    int hold = 0;  // pictures still to hold back before the burst
    std::vector<pv::EncodedFrame> held;
    std::vector<Handed> handed;
    std::atomic<int> bursts{0};

    void arm(int pictures) {
        std::lock_guard lock(mutex);
        hold = pictures;
    }
    std::vector<Handed> handed_so_far() {
        std::lock_guard lock(mutex);
        return handed;
    }
};

class BurstingHost final : public pv::VideoHost {
public:
    BurstingHost(std::unique_ptr<pv::VideoHost> inner, std::shared_ptr<Burst> burst)
        : inner_(std::move(inner)), burst_(std::move(burst)) {}
    std::expected<void, std::string> start(const pv::StreamSpec& spec, pv::HostEventSink sink) override {
        return inner_->start(spec, [burst = burst_, sink = std::move(sink)](pv::HostEvent event) {
            auto* frame = std::get_if<pv::host_event::EncodedFrame>(&event);
            if (!frame) return sink(std::move(event));
            std::vector<pv::EncodedFrame> out;
            {
                std::lock_guard lock(burst->mutex);
                if (burst->hold > 0) {
                    burst->held.push_back(std::move(*frame));
                    if (--burst->hold > 0) return;
                    out.swap(burst->held);
                } else {
                    out.push_back(std::move(*frame));
                }
                for (const auto& f : out) burst->handed.push_back({f.stamp, f.data.size(), f.key});
            }
            for (auto& f : out) sink(pv::HostEvent{std::move(f)});
            if (out.size() > 1) ++burst->bursts;
        });
    }
    void request_idr() override { inner_->request_idr(); }
    void stop() override { inner_->stop(); }
    void set_stats(std::shared_ptr<pv::HostStats> stats) override { inner_->set_stats(std::move(stats)); }
    void set_target(std::uint32_t bps) override { inner_->set_target(bps); }

private:
    std::unique_ptr<pv::VideoHost> inner_;
    std::shared_ptr<Burst> burst_;
};

struct PicturePair {
    std::shared_ptr<Relay> relay = std::make_shared<Relay>();
    std::shared_ptr<app::extend::frame_slot::FrameSlot> slot = std::make_shared<app::extend::frame_slot::FrameSlot>();
    std::shared_ptr<std::atomic<int>> decode_errors = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<Burst> burst = std::make_shared<Burst>();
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
            [relay_, burst_ = burst, throttle_host = !with_receiver, make_host](CoreOptions& o) {
                auto tasks = o.video_tasks ? *o.video_tasks : xt::VideoTasks{};
                tasks.spawn_host = [relay_, burst_, throttle_host, make_host](xt::HostArgs a) {
                    xh::HostEnv env;
                    env.make_host = [burst_, make_host]() -> std::unique_ptr<pv::VideoHost> {
                        return std::make_unique<BurstingHost>(make_host(), burst_);
                    };
                    static const qc::FixedEnvironment no_env;
                    env.env = &no_env;
                    if (throttle_host) return throttled_host(std::move(a), relay_, std::move(env));
                    return xh::run_host(std::move(a), std::move(env));
                };
                o.video_tasks = tasks;
            });
        pair->announce_capabilities();
    }

    // Takes pictures off the slot until `n` were read, as the window would; their counters.
    std::vector<std::uint32_t> counters(std::size_t n, std::chrono::milliseconds limit = 60s) {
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
    // The receiver told the host that its screen shows the picture.
    EXPECT_TRUE(eventually(
        [&] {
            x.counters(1, 20ms);  // the window keeps showing pictures meanwhile
            return seen(x.pair->a).marks[static_cast<std::size_t>(sm::Mark::first_presented)];
        },
        30s));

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

// Whole frames as the host sent them, from the relay's chunks.
struct WireFrame {
    std::uint64_t frame_seq;
    bool key;
    std::uint64_t stamp_ms;
    std::size_t bytes;
};
std::vector<WireFrame> whole_frames(const std::vector<Relay::Seen>& chunks) {
    std::vector<WireFrame> out;
    for (const auto& c : chunks) {
        if (c.chunk == 0 || out.empty() || out.back().frame_seq != c.frame_seq)
            out.push_back({c.frame_seq, (c.flags & 1) != 0, c.stamp_ms, 0});
        out.back().bytes += c.bytes;
    }
    return out;
}

void expect_increasing(const std::vector<std::uint32_t>& got, std::uint32_t after) {
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NE(got[i], 0u) << "picture " << i << " carries no readable counter";
        EXPECT_GT(got[i], i == 0 ? after : got[i - 1]) << "picture " << i;
    }
}

TEST(ExtendPicture, ABurstIntoTheSinkDropsAndHoldsDeltasUntilTheNextKeyFrame) {
    Capture logs(quillomare::core::log::Level::info);
    PicturePair x;
    x.pair->a->commands.send(core_ns::command::cmd::ExtendStart{x.pair->b.party.uuid});
    const auto before = x.counters(20);
    ASSERT_EQ(before.size(), 20u);
    expect_increasing(before, 0);

    // Six pictures at once into the host task's channel of three: the sink drops. (The task
    // may take one between two hand-overs; then the next burst drops.)
    const auto dropped = [&] { return logs.contains(host_target, "host frame dropped — sender behind (forces IDR) total="); };
    for (int tries = 0; tries < 20 && !dropped(); ++tries) {
        const int bursts = x.burst->bursts.load();
        x.burst->arm(6);
        ASSERT_TRUE(eventually(
            [&] {
                x.counters(1, 20ms);
                return x.burst->bursts.load() > bursts;
            },
            30s));
    }
    ASSERT_TRUE(dropped());
    ASSERT_TRUE(eventually(
        [&] {
            x.counters(1, 20ms);
            return logs.contains(host_target,
                                 "IDR sent after a sink drop — the frames between were held back (EXT-05) skipped=");
        },
        30s));
    const auto after = x.counters(20);
    ASSERT_EQ(after.size(), 20u);
    expect_increasing(after, before.back());
    EXPECT_EQ(x.decode_errors->load(), 0);

    // On the wire: every frame is one the sink was handed, in order. Those the sink dropped
    // and the deltas held after them are missing, and the frame after such a gap is a key frame.
    const auto handed = x.burst->handed_so_far();
    std::size_t h = 0;
    std::size_t gaps = 0;
    for (const auto& w : whole_frames(x.relay->seen())) {
        const std::size_t from = h;
        while (h < handed.size() && !(handed[h].stamp_ms == w.stamp_ms && handed[h].bytes == w.bytes)) ++h;
        ASSERT_LT(h, handed.size()) << "frame " << w.frame_seq << " was never handed to the sink";
        if (h > from) {
            ++gaps;
            EXPECT_TRUE(w.key) << "frame " << w.frame_seq << " follows " << h - from << " missing frames";
        }
        ++h;
    }
    EXPECT_GE(gaps, 1u);
}

TEST(ExtendPicture, AFrameLostOnTheWayIsAskedForAgainAndTheDeltasAfterItAreHeld) {
    Capture logs(quillomare::core::log::Level::info);
    PicturePair x;
    x.pair->a->commands.send(core_ns::command::cmd::ExtendStart{x.pair->b.party.uuid});
    const auto before = x.counters(20);
    ASSERT_EQ(before.size(), 20u);

    x.relay->lose_next_delta = true;
    std::uint64_t lost = 0;
    ASSERT_TRUE(eventually(
        [&] {
            x.counters(1, 20ms);
            std::lock_guard lock(x.relay->mutex);
            if (x.relay->lost) lost = *x.relay->lost;
            return x.relay->lost.has_value();
        },
        30s));
    // The receiver asks for a key frame by itself, and one comes.
    ASSERT_TRUE(eventually(
        [&] {
            x.counters(1, 20ms);
            for (const auto& w : whole_frames(x.relay->seen()))
                if (w.frame_seq > lost && w.key) return true;
            return false;
        },
        30s));
    const auto after = x.counters(20);
    ASSERT_EQ(after.size(), 20u);
    expect_increasing(after, before.back());
    EXPECT_EQ(x.decode_errors->load(), 0);
    // The five-second reports: the deltas after the gap were held back (a decoder may show
    // them without an error, from a picture it never had), and how long the key frame took.
    std::optional<std::uint64_t> skipped, nack_to_idr;
    EXPECT_TRUE(eventually(
        [&] {
            x.counters(1, 20ms);
            for (const auto& e : logs.find("quillomare_app::extend::receiver", "extend receiver present counts (per 5 s)")) {
                if (const auto v = field(e.message, "skipped_total"); v && *v > 0) skipped = v;
                if (const auto v = field(e.message, "nack_to_idr_ms")) nack_to_idr = v;
            }
            return skipped && nack_to_idr;
        },
        30s))
        << "skipped_total " << skipped.value_or(0) << ", nack_to_idr_ms " << (nack_to_idr ? "logged" : "never logged");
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
