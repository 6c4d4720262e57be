// Clipboard sync from copy to paste: two application cores over a loopback session, each
// with its clipboard thread on the X11 clipboard of a private Xvfb. Another program copies
// on A (an X11 client of its own taking CLIPBOARD); the time runs until a program on B
// reads the same content from B's CLIPBOARD.
// - a 4 MiB text (a text transfer; INCR both at A's read and at B's paste);
// - a 1920×1080 picture as PNG (an image transfer; decoded and put on B's clipboard).
// With the clipboard thread's real 500 ms look interval, and with 20 ms to show the cost
// of the road itself.

#include <benchmark/benchmark.h>

#include "app/clipboard_sync/fingerprint.h"
#include "app/clipboard_sync/watcher.h"
#include "app/harness/link.h"
#include "app/harness/on_core.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/png_codec.h"
#include "support/xvfb.h"

#include <fstream>
#include <mutex>
#include <random>
#include <thread>

namespace {

using namespace quillomare;
using namespace quillomare::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace cmd = core_ns::command::cmd;
namespace pc = platform::clipboard;
namespace watcher = app::clipboard_sync::watcher;


// Two cores, two X servers, two clipboard threads; a copying program on A, a pasting one on B.
class Rig {
public:
    // Every step that fails returns early and leaves ready_ false, so callers must check ready()
    // before using copier() or paster(), which are null until the end.
    explicit Rig(std::chrono::milliseconds interval) {
        xa_ = Xvfb::start("1920x1080x24");
        xb_ = Xvfb::start("1920x1080x24");
        if (!xa_ || !xb_) return;
        a_ = &h_.add("a", options("alpha", on_a_));
        b_ = &h_.add("b", options("bravo", on_b_));
        a_->start();
        b_->start();
        // Both cores must have got through their start before they are linked.
        if (!eventually([&] { return a_->record().in_order({"start_notices_fetch"}) &&
                                     b_->record().in_order({"start_notices_fetch"}); }))
            return;
        auto pa = party_of(*a_, "alpha"), pb = party_of(*b_, "bravo");
        link_cores(h_.io(), *a_, pa, *b_, pb);
        // Trust can be given only once each side has been asked about the other, so both prompts
        // are awaited before either answer is sent.
        if (!eventually([&] { return prompts_for(*a_, pb.uuid) && prompts_for(*b_, pa.uuid); })) return;
        a_->commands.send(cmd::TrustDevice{pb.uuid, true});
        b_->commands.send(cmd::TrustDevice{pa.uuid, true});
        if (!eventually([&] {
                return row_is(*a_, pb.uuid, core_ns::devices::DeviceState::Connected) &&
                       row_is(*b_, pa.uuid, core_ns::devices::DeviceState::Connected);
            }))
            return;
        // B is the receiving side. It is told that 1 TiB is free, so the real disk's free space
        // has no part in the result.
        on_b_.try_run(*b_, [](core_ns::CoreState& s) {
            s.transfers.free_space = [](const std::filesystem::path&) { return std::optional<std::uint64_t>(1ull << 40); };
        });
        // The clipboard threads start only after both sides show as connected, so connecting is
        // not part of a measured copy.
        if (!attach(*a_, on_a_, xa_->display(), interval, thread_a_) ||
            !attach(*b_, on_b_, xb_->display(), interval, thread_b_))
            return;
        // These are separate X11 clients on the same two displays, standing in for the programs
        // that copy and paste. They share nothing with the clipboard threads but the X server.
        auto copier = platform::linux::make_x11_clipboard(xa_->display());
        auto paster = platform::linux::make_x11_clipboard(xb_->display());
        if (!copier || !paster) return;
        copier_ = std::move(*copier);
        paster_ = std::move(*paster);
        ready_ = true;
    }

    bool ready() const { return ready_; }
    pc::ClipboardBackend& copier() { return *copier_; }
    pc::ClipboardBackend& paster() { return *paster_; }

    // Until B's clipboard changes owner (its clipboard thread took it) and `matches` holds.
    bool wait_paste(std::uint32_t before, const std::function<bool()>& matches) {
        const auto until = Clock::now() + 30s;
        while (Clock::now() < until) {
            // The cheap owner check comes first, so the content is read only after a change. A
            // sequence number that can't be read counts as unchanged, and content that does not
            // match yet is tried again until the 30 seconds are over.
            if (paster_->sequence_number().value_or(before) != before && matches()) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

private:
    static CoreOptions options(std::string name, OnCore& on) {
        CoreOptions o;
        o.session_timing.window = o.session_timing.wall_jump = std::chrono::hours(1);
        o.first_port = 0;
        o.port_end = 0;
        o.settings.device_name = std::move(name);
        // The timings are real, so the cores must run on the real clock.
        o.manual_clock = false;
        o.handlers = on.handlers();
        return o;
    }
    bool attach(TestCore& core, OnCore& on, const std::string& display, std::chrono::milliseconds interval,
                std::optional<watcher::Thread>& out) {
        auto clock = app::clipboard_sync::CopyClock::make();
        // The core and its clipboard thread share this one clock object, so it is put into the
        // core's state before the thread starts.
        on.try_run(core, [clock](core_ns::CoreState& s) { s.clipboard.copy_clock = clock; });
        auto backend = platform::linux::make_x11_clipboard(display);
        if (!backend) return false;
        // Moves the core's clipboard command channel into the thread, so attach works once per
        // core.
        auto t = watcher::spawn(std::move(*backend), clock, core.folder() / "drop", {}, std::move(core.clipboard_commands),
                                core.clipboard_changes, interval);
        if (!t) return false;
        out.emplace(std::move(*t));
        return true;
    }

    // Declared first and therefore destroyed last: the X servers outlive the clipboard threads and
    // the two clients that are connected to them.
    std::unique_ptr<Xvfb> xa_, xb_;
    Harness h_;
    OnCore on_a_, on_b_;
    TestCore* a_ = nullptr;
    TestCore* b_ = nullptr;
    // Empty until attach succeeds, as the threads start late in the constructor.
    std::optional<watcher::Thread> thread_a_, thread_b_;
    std::unique_ptr<pc::ClipboardBackend> copier_, paster_;
    bool ready_ = false;
};

// The same variant gives the same text and a new variant a different one, so a paste left from an
// earlier round can't pass for the current one.
std::string text_of(std::size_t n, std::uint32_t variant) {
    std::string s(n, ' ');
    std::mt19937 rng(variant);
    for (auto& c : s) c = static_cast<char>('a' + rng() % 26);
    return s;
}

void run_text(benchmark::State& state, std::chrono::milliseconds interval) {
    Rig rig(interval);
    if (!rig.ready()) {
        state.SkipWithError("no Xvfb or the cores did not connect");
        return;
    }
    std::uint32_t round = 0;
    for (auto _ : state) {
        // Built before the clock starts, so making 4 MiB of random letters is not timed.
        const auto text = text_of(4u << 20, ++round);
        // Must be read before the copy; read afterwards, it could already include the change that
        // wait_paste waits for.
        const auto before = rig.paster().sequence_number().value_or(0);
        const auto t0 = Clock::now();
        if (!rig.copier().write_text(text)) state.SkipWithError("the copy failed");
        const bool ok = rig.wait_paste(before, [&] { return rig.paster().read_text().value_or("") == text; });
        // The time includes B's final read and the comparison, as both happen inside wait_paste.
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        if (!ok) state.SkipWithError("the text never arrived");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (4 << 20));
}

void run_image(benchmark::State& state, std::chrono::milliseconds interval) {
    Rig rig(interval);
    if (!rig.ready()) {
        state.SkipWithError("no Xvfb or the cores did not connect");
        return;
    }
    constexpr std::uint32_t w = 1920, h = 1080;
    std::uint32_t round = 0;
    std::size_t png_bytes = 0;
    for (auto _ : state) {
        // A photo-like picture: smooth gradients with noise, so the PNG is of a usual size.
        pc::Image img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4), {}};
        // A new seed each round changes the noise, so no two rounds send the same picture.
        std::mt19937 rng(++round);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                // Four bytes per pixel, row by row: x = 10, y = 2 starts at (2 * 1920 + 10) * 4 =
                // 15400.
                auto* p = &img.rgba[(std::size_t{y} * w + x) * 4];
                // The divisors keep each channel within a byte. The largest red is 1919 / 8 + 7 =
                // 246, the largest green 1079 / 5 + 7 = 222, and blue reaches 250 in round 8.
                p[0] = static_cast<std::uint8_t>(x / 8 + rng() % 8);
                p[1] = static_cast<std::uint8_t>(y / 5 + rng() % 8);
                p[2] = static_cast<std::uint8_t>((x + y + round) / 12);
                p[3] = 255;
            }
        // Encoded ahead of the clock, so the sender's first PNG encoding is left out of the
        // measured time.
        auto png = platform::png::encode_rgba(w, h, img.rgba);
        if (!png) {
            state.SkipWithError("encode failed");
            return;
        }
        png_bytes = png->size();
        img.png = std::move(*png);
        const auto before = rig.paster().sequence_number().value_or(0);
        const auto t0 = Clock::now();
        if (!rig.copier().write_image(img)) state.SkipWithError("the copy failed");
        // Compares the decoded pixels and not the PNG bytes, since the same picture can be encoded
        // in more than one way.
        const bool ok = rig.wait_paste(before, [&] {
            auto got = rig.paster().read_image();
            return got && got->rgba == img.rgba;
        });
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        if (!ok) state.SkipWithError("the picture never arrived");
    }
    // The size from the last round; the noise makes it differ a little between rounds.
    state.counters["png_bytes"] = static_cast<double>(png_bytes);
}

// A copy can wait up to about one interval before A's thread looks, so the gap between this and
// the 20 ms run is mostly waiting, not work.
void BM_Text4MiB_Poll500ms(benchmark::State& s) { run_text(s, 500ms); }
void BM_Text4MiB_Poll20ms(benchmark::State& s) { run_text(s, 20ms); }
void BM_Png1080p_Poll500ms(benchmark::State& s) { run_image(s, 500ms); }
void BM_Png1080p_Poll20ms(benchmark::State& s) { run_image(s, 20ms); }

// Manual time makes the report use the span set in each round, which leaves out preparing the
// content. The count is fixed at 8 because the waiting makes rounds slow.
BENCHMARK(BM_Text4MiB_Poll500ms)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Text4MiB_Poll20ms)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Png1080p_Poll500ms)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Png1080p_Poll20ms)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
