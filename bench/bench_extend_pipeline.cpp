// The extended display's whole pipeline in one process, without X: the pattern source at
// 1920 × 1080 and 60 Hz captured by the capture loop and encoded by libx264, the host task
// on a real loopback session with the Noise channel, the receiver task decoding into a
// frame slot, and a consumer that takes each picture as the window would and reads its
// barcode. Streams for two minutes: the end-to-end latency (the pattern's image to the
// picture taken off the slot) over the second minute, the per-stage medians the pipeline's
// own reports give, the sink and late drops, and the resident memory at minute 1 and at
// the end.

#include <benchmark/benchmark.h>

#include "app/extend/frame_slot.h"
#include "app/extend/host.h"
#include "app/extend/receiver.h"
#include "core/log.h"
#include "net/handshake.h"
#include "net/noise.h"
#include "net/session.h"
#include "platform/linux/video/encode.h"
#include "platform/sim/video/pattern_host.h"
#include "platform/video/barcode.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <fstream>
#include <thread>

namespace {

using namespace quillomare;
namespace xh = app::extend::host;
namespace xr = app::extend::receiver;
namespace pv = platform::video;
namespace sv = platform::sim::video;
namespace xt = app::core::extend_tasks;
namespace events = app::core::events;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Builds a host side and a receiver side, each with its own io_context and thread, joined by a
// loopback socket. The pattern's image hook stores an arrival time under the image's counter; the
// main thread, in the window's place, reads that counter back from the decoded picture's barcode
// and subtracts. Both times come from one steady clock in one process, so no clocks need matching.
// The stage and drop counters are parsed out of captured log lines and depend on their wording.
constexpr std::uint32_t kW = 1920, kH = 1080;

// The second number in statm is the resident set in pages, hence the page size: 25,600 pages of
// 4,096 bytes give 100.
double resident_mb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Takes the vector by value because nth_element reorders it. The index is rounded down, without
// interpolation: 10 values and q = 0.95 give 0.95 × 9 = 8.55, so index 8, the second largest. An
// empty input gives -1, which in a counter means no data.
double quantile(std::vector<double> v, double q) {
    if (v.empty()) return -1;
    const auto k = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

// A named number in a log line ("name=12.5"), if there.
std::optional<double> field(const std::string& message, std::string_view name) {
    // The leading space makes the whole name match, so copy_ms is not found inside
    // capture_copy_ms=. A field at the very start of a message has no space before it and is not
    // found.
    const auto key = " " + std::string(name) + "=";
    const auto at = message.find(key);
    if (at == std::string::npos) return std::nullopt;
    double v = 0;
    const char* begin = message.data() + at + key.size();
    const auto [end, ec] = std::from_chars(begin, message.data() + message.size(), v);
    if (ec != std::errc{}) return std::nullopt;
    return v;
}

// The median over the reports of `text` of their field `name` (reports without data skipped).
double report_median(const core::log::Capture& logs, std::string_view target, std::string_view text,
                     std::string_view name) {
    // Each report weighs the same however many frames it covers: this is a median of the reports'
    // values, not of single frames.
    std::vector<double> values;
    for (const auto& e : logs.find(target, text))
        if (auto v = field(e.message, name); v && *v >= 0) values.push_back(*v);
    return quantile(std::move(values), 0.5);
}
double report_sum(const core::log::Capture& logs, std::string_view target, std::string_view text, std::string_view name) {
    double sum = 0;
    for (const auto& e : logs.find(target, text))
        if (auto v = field(e.message, name); v && *v > 0) sum += *v;
    return sum;
}

struct Sessions {
    net::session::Session host, receiver;
};

// The connecting end becomes the host and initiator, the accepted end the receiver and responder.
// Both handshakes run on the local context, whose run() returns once both have finished, so the
// get() calls do not wait. Each session then gets the executor of its own side.
Sessions loopback_sessions(asio::io_context& host_io, asio::io_context& recv_io) {
    asio::io_context hs;
    asio::ip::tcp::acceptor acceptor(hs, {asio::ip::address_v4::loopback(), 0});
    asio::ip::tcp::socket client(hs);
    // Port 0 lets the system pick a free port. The blocking connect can return before accept is
    // called because the kernel completes the connection into the listen backlog, so one thread
    // does both.
    client.connect(acceptor.local_endpoint());
    asio::ip::tcp::socket server = acceptor.accept();
    client.set_option(asio::ip::tcp::no_delay(true));
    server.set_option(asio::ip::tcp::no_delay(true));
    std::array<std::uint8_t, 32> ka{}, kb{};
    ka.fill(1);
    kb.fill(2);
    auto ba = *net::noise::new_builder(ka);
    auto bb = *net::noise::new_builder(kb);
    auto fr = asio::co_spawn(hs, net::handshake::run_responder(server, bb), asio::use_future);
    auto fi = asio::co_spawn(hs, net::handshake::run_initiator(client, ba), asio::use_future);
    hs.run();
    auto ti = fi.get();
    auto tr = fr.get();
    if (!ti || !tr) std::abort();
    return {net::session::start(std::move(client), std::move(*ti), std::make_shared<net::session::VideoSendTiming>(),
                                host_io.get_executor()),
            net::session::start(std::move(server), std::move(*tr), nullptr, recv_io.get_executor())};
}

void BM_ExtendPipeline1080p60(benchmark::State& state) {
    const auto warm = std::chrono::seconds(state.range(0));
    const auto measured = std::chrono::seconds(state.range(1));
    for (auto _ : state) {
        // Created before the pipeline, so that its info-level reports are caught from the start;
        // the counters at the end are read from here.
        core::log::Capture logs(core::log::Level::info);
        asio::io_context host_io(1), recv_io(1);
        auto host_work = asio::make_work_guard(host_io);
        auto recv_work = asio::make_work_guard(recv_io);
        auto [host_session, recv_session] = loopback_sessions(host_io, recv_io);

        // When each image of the pattern arrived, by its counter.
        constexpr std::size_t kRing = 8192;
        // With the registered arguments about 120 s × 60 = 7,200 images arrive, fewer than the
        // 8,192 places, so no time is overwritten. A longer run wraps and stays right only while a
        // picture is less than 8,192 images behind. The entries are atomic because the hook and
        // the window loop can be on different threads.
        auto arrived = std::make_shared<std::array<std::atomic<std::int64_t>, kRing>>();
        sv::PatternDisplay::Options opt;
        opt.width = kW;
        opt.height = kH;
        auto world = sv::PatternDisplay::make(opt);
        world->set_image_hook([arrived](std::uint32_t counter) {
            (*arrived)[counter % kRing].store(Clock::now().time_since_epoch().count());
        });

        auto slot = std::make_shared<app::extend::frame_slot::FrameSlot>();
        std::mutex m;
        std::condition_variable cv;
        bool woken = false;
        slot->set_waker([&] {
            {
                // Setting the flag under the lock keeps a wake from getting lost between the
                // consumer's check and its sleep. Several wakes before the consumer runs merge
                // into one.
                std::lock_guard lock(m);
                woken = true;
            }
            cv.notify_one();
        });

        auto [host_tx, host_rx] = events::make_queue();
        auto [recv_tx, recv_rx] = events::make_queue();
        const core::Uuid host_id{{1}}, recv_id{{2}};
        xt::HostArgs args;
        args.peer = recv_id;
        args.connection = std::make_shared<net::session::Session>(std::move(host_session));
        args.events = host_tx;
        args.width_px = kW;
        args.height_px = kH;
        args.fps_mhz = 60'000;
        // HostEnv takes a plain pointer to this object, so it is static in order to outlive the
        // host task.
        static const core::FixedEnvironment no_env;
        xh::HostEnv env;
        env.env = &no_env;
        // Every host made here shares the one display, so the image hook set above applies to
        // whichever host captures it.
        env.make_host = [world] {
            pv::select::EncoderFactory encoders = [](const pv::EncoderRequest& r) {
                return platform::linux::video::encode::choose_encoder(r, core::FixedEnvironment{});
            };
            return std::make_unique<sv::PatternHost>(encoders, world);
        };
        // A cancellation signal must not be emitted while another thread works with its slot, so
        // both are fired below by a post to the task's own context. The done flags are set when a
        // task completes, whether cancelled or not.
        asio::cancellation_signal stop_host, stop_recv;
        std::atomic<bool> host_done{false}, recv_done{false};
        asio::co_spawn(host_io, xh::run_host(std::move(args), std::move(env)),
                       asio::bind_cancellation_slot(stop_host.slot(), [&](std::exception_ptr) { host_done = true; }));
        xr::Context ctx;
        ctx.slot = slot;
        ctx.link = core::LinkKind::Unknown;
        asio::co_spawn(recv_io,
                       xr::run_receiver(host_id, std::nullopt, nullptr, recv_tx,
                                        std::make_shared<net::session::Session>(std::move(recv_session)), 60'000, true,
                                        std::move(ctx)),
                       asio::bind_cancellation_slot(stop_recv.slot(), [&](std::exception_ptr) { recv_done = true; }));
        std::thread host_thread([&] { host_io.run(); });
        std::thread recv_thread([&] { recv_io.run(); });
        // The core's queues are drained as the core would.
        std::atomic<bool> draining{true};
        std::thread drain([&] {
            while (draining) {
                while (host_rx.try_receive()) {
                }
                while (recv_rx.try_receive()) {
                }
                std::this_thread::sleep_for(5ms);
            }
        });

        // The window: takes each picture when woken, reads its counter.
        std::vector<double> e2e_ms;
        e2e_ms.reserve(8000);
        std::uint64_t pictures = 0, unreadable = 0;
        double rss_minute = 0;
        const auto start = Clock::now();
        const auto measure_from = start + warm;
        const auto end = measure_from + measured;
        bool sampled = false;
        while (Clock::now() < end) {
            {
                std::unique_lock lock(m);
                // The 50 ms limit lets the loop check the end time and take the memory sample even
                // when no picture comes.
                cv.wait_for(lock, 50ms, [&] { return woken; });
                woken = false;
            }
            // Taken before the barcode is read, so the reading is not counted as latency.
            const auto now = Clock::now();
            if (!sampled && now >= measure_from) {
                sampled = true;
                rss_minute = resident_mb();
            }
            auto f = slot->take();
            if (!f) continue;
            ++pictures;
            // Shown, as the window tells it after drawing.
            if (auto stats = slot->current_stats()) stats->note_present(now, f->frame_seq, f->published_at, std::nullopt);
            const auto c = pv::barcode::read(*f->pixels, std::size_t{f->width} * 4, f->width, f->height);
            if (!c) {
                ++unreadable;
                continue;
            }
            // Warm-up pictures are still taken, counted and tested for a readable barcode; only
            // their latency is left out.
            if (now < measure_from) continue;
            const auto at = (*arrived)[*c % kRing].load();
            e2e_ms.push_back(std::chrono::duration<double, std::milli>(now.time_since_epoch() - Clock::duration(at)).count());
        }
        const double rss_end = resident_mb();

        // The contexts must still be running for the cancellations to arrive and the tasks to
        // finish, so guards, stops and joins wait for both done flags. The drain thread ends last,
        // so the event queues are emptied for as long as the tasks can send. The joins come before
        // the locals that the lambdas hold by reference go away.
        asio::post(host_io, [&] { stop_host.emit(asio::cancellation_type::all); });
        asio::post(recv_io, [&] { stop_recv.emit(asio::cancellation_type::all); });
        while (!host_done || !recv_done) std::this_thread::sleep_for(5ms);
        host_work.reset();
        recv_work.reset();
        host_io.stop();
        recv_io.stop();
        host_thread.join();
        recv_thread.join();
        draining = false;
        drain.join();

        // With nothing measured, the captured log is the best hint at the reason, so it is printed
        // without the periodic stage and backlog lines.
        if (pictures == 0 || e2e_ms.empty())
            for (const auto& e : logs.events())
                if (e.message.find("stage") == std::string::npos && e.message.find("backlog") == std::string::npos)
                    std::fprintf(stderr, "%s: %s\n", e.target.c_str(), e.message.c_str());
        state.counters["e2e_p50_ms"] = quantile(e2e_ms, 0.5);
        state.counters["e2e_p95_ms"] = quantile(e2e_ms, 0.95);
        state.counters["e2e_p99_ms"] = quantile(e2e_ms, 0.99);
        // Counts readable pictures of the measured part only, while unreadable, pictures and the
        // drop counters take in the warm-up too.
        state.counters["pictures_per_s"] =
            static_cast<double>(e2e_ms.size()) / std::chrono::duration<double>(measured).count();
        state.counters["unreadable"] = static_cast<double>(unreadable);
        state.counters["pictures"] = static_cast<double>(pictures);
        state.counters["sink_drops"] =
            static_cast<double>(logs.find("quillomare_app::extend::host", "host frame dropped").size());
        state.counters["late_drops"] =
            report_sum(logs, "quillomare_app::extend::receiver", "extend receiver present counts", "late_drops");
        state.counters["wire_drops_and_sink"] =
            report_sum(logs, "quillomare_app::extend::host_summary", "extend session summary", "post_encode_drops");
        // Target and text have to match what the pipeline logs. If one is reworded there, find
        // returns nothing, the medians turn to -1 and the sums to 0, without an error.
        constexpr std::string_view stage = "quillomare_platform::video::stage";
        constexpr std::string_view counts = "extend host stage counts (per 5 s)";
        state.counters["readback_p50_ms"] = report_median(logs, stage, counts, "capture_copy_ms");
        state.counters["convert_p50_ms"] = report_median(logs, stage, counts, "convert_ms");
        state.counters["encode_p50_ms"] = report_median(logs, stage, counts, "enc_ms");
        state.counters["queue_to_wire_p50_ms"] = report_median(
            logs, "quillomare_app::extend::host", "extend wire backlog (frames queued for the socket)", "outbound_dwell_ms");
        constexpr std::string_view dec = "quillomare_platform::linux::video::decode";
        constexpr std::string_view dec_text = "extend decode stage times (per frame)";
        state.counters["decode_p50_ms"] = report_median(logs, dec, dec_text, "decode_ms");
        state.counters["rx_convert_p50_ms"] = report_median(logs, dec, dec_text, "convert_ms");
        state.counters["rss_minute1_mb"] = rss_minute;
        state.counters["rss_growth_mb"] = rss_end - rss_minute;
        // The length of the run is fixed, so the reported time is merely the measured seconds; the
        // results are in the counters.
        state.SetIterationTime(std::chrono::duration<double>(measured).count());
    }
}
// Arguments: warm-up seconds (the first minute), measured seconds.
BENCHMARK(BM_ExtendPipeline1080p60)->Args({60, 60})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
