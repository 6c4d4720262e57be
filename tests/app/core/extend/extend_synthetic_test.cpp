// The synthetic stream between two harness cores: the host task asked for it by
// QUILLOMARE_EXTEND_SYNTH, the receiver task of the build on the real loopback video
// connection, and what the receiver's UI and the host's core make of it.

#include "app/extend/frame_slot.h"
#include "app/extend/host.h"
#include "app/extend/receiver.h"
#include "app/harness/extend_pair.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <numbers>

namespace quillomare::testing::extend_synthetic_test {
namespace {

using namespace std::chrono_literals;
namespace qc = quillomare::core;
namespace xt = quillomare::app::core::extend_tasks;
namespace xh = quillomare::app::extend::host;
namespace xr = quillomare::app::extend::receiver;
namespace ui = quillomare::app::core::lifecycle::ui;
namespace sm = quillomare::app::extend::setup_marks;
using quillomare::core::log::Capture;
using Rgb = std::array<std::uint8_t, 3>;

// The demo colour of frame `counter`: hue (2·counter mod 360) / 360, each channel
// (0.5 + 0.5 sin(2π(h + k/3))) × 255, clamped and cut to a whole number.
Rgb hue_colour(std::uint64_t counter) {
    const double h = static_cast<double>((2 * counter) % 360) / 360.0;
    Rgb out{};
    for (int k = 0; k < 3; ++k) {
        const double v = (0.5 + 0.5 * std::sin(2 * std::numbers::pi * (h + k / 3.0))) * 255.0;
        out[k] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
    }
    return out;
}

struct SyntheticPair {
    std::shared_ptr<app::extend::frame_slot::FrameSlot> slot = std::make_shared<app::extend::frame_slot::FrameSlot>();
    std::unique_ptr<Pair> pair;

    SyntheticPair() {
        auto slot_ = slot;
        pair = std::make_unique<Pair>(
            true,
            [slot_](CoreOptions& o) {
                auto tasks = o.video_tasks ? *o.video_tasks : xt::VideoTasks{};
                tasks.spawn_receiver = [slot_](xt::ReceiverArgs a) {
                    xr::Context ctx;
                    ctx.slot = slot_;
                    ctx.link = qc::LinkKind::Unknown;
                    return xr::run_receiver(a.peer, a.local_address, std::move(a.clock), std::move(a.events),
                                            std::move(a.connection), a.fps_mhz, a.host_wants_stats, std::move(ctx));
                };
                o.video_tasks = tasks;
            },
            [](CoreOptions& o) {
                o.env["QUILLOMARE_EXTEND_SYNTH"] = "1";
                auto tasks = o.video_tasks ? *o.video_tasks : xt::VideoTasks{};
                tasks.spawn_host = [](xt::HostArgs a) {
                    static const qc::FixedEnvironment synth{{"QUILLOMARE_EXTEND_SYNTH", "1"}};
                    xh::HostEnv env;
                    env.env = &synth;
                    return xh::run_host(std::move(a), std::move(env));
                };
                o.video_tasks = tasks;
            });
        pair->announce_capabilities();
    }
};

TEST(ExtendSynthetic, TheReceiverShowsTheDemoColoursWithStatsEachSecondAndAStopEndsBothSides) {
    Capture logs(quillomare::core::log::Level::info);
    SyntheticPair x;
    auto& p = *x.pair;
    p.a->commands.send(core_ns::command::cmd::ExtendStart{p.b.party.uuid});

    // The receiver's UI, read as it arrives (a UI that takes nothing would hold its core up).
    std::vector<Rgb> colours;
    std::vector<ui::ReceiverStats> stats;
    const auto read_ui = [&] {
        colours.clear();
        stats.clear();
        for (const auto& m : p.b->ui().messages()) {
            if (const auto* d = m.get_if<ui::ReceiverDemoFrame>()) colours.push_back({d->r, d->g, d->b});
            if (const auto* s = m.get_if<ui::ReceiverStats>()) stats.push_back(*s);
        }
    };
    // Three seconds of frames at 60 a second, and with them three reports.
    ASSERT_TRUE(eventually(
        [&] {
            read_ui();
            return colours.size() >= 180 && stats.size() >= 3;
        },
        60s))
        << colours.size() << " demo frames, " << stats.size() << " stats";

    // The colours are those of counters 1, 2, 3 … in order: a frame the queues dropped on the
    // way may be missing, none comes twice or out of order.
    ASSERT_EQ(colours[0], hue_colour(1));
    ASSERT_EQ(colours[1], hue_colour(2));
    ASSERT_EQ(colours[2], hue_colour(3));
    std::uint64_t counter = 3;
    std::size_t missing = 0;
    for (std::size_t i = 3; i < colours.size(); ++i) {
        std::uint64_t next = counter + 1;
        while (next < counter + 90 && hue_colour(next) != colours[i]) ++next;
        ASSERT_EQ(hue_colour(next), colours[i]) << "demo frame " << i << " after counter " << counter;
        missing += next - counter - 1;
        counter = next;
    }
    EXPECT_LT(missing, colours.size() / 10) << missing << " of " << counter << " frames missing";

    // One report a second while frames flow: every one counts the frames it saw, and frames
    // arrived between every two of them.
    for (std::size_t i = 0; i < stats.size(); ++i) {
        EXPECT_GT(stats[i].fps, 0.0) << "report " << i;
        EXPECT_GT(stats[i].mbps, 0.0) << "report " << i;
    }
    {
        std::size_t frames_between = 0;
        std::vector<std::size_t> per_report;
        for (const auto& m : p.b->ui().messages()) {
            if (m.get_if<ui::ReceiverDemoFrame>()) ++frames_between;
            if (m.get_if<ui::ReceiverStats>()) {
                per_report.push_back(frames_between);
                frames_between = 0;
            }
        }
        ASSERT_GE(per_report.size(), 3u);
        for (std::size_t i = 1; i + 1 < per_report.size(); ++i)
            EXPECT_GT(per_report[i], 0u) << "no demo frame between reports " << i - 1 << " and " << i;
    }

    // The receiver told the host its screen shows the stream (ExtendPresent): the host's
    // first-picture mark, and its set-up summary.
    const bool told = eventually(
        [&] {
            read_ui();
            return seen(p.a).marks[static_cast<std::size_t>(sm::Mark::first_presented)];
        },
        30s);
    if (!told)
        for (const auto& e : logs.events()) std::cerr << e.target << ": " << e.message << "\n";
    ASSERT_TRUE(told);
    EXPECT_TRUE(logs.contains("quillomare_app::extend::setup_marks", "role=host outcome=first frame"));

    // A stop from the host ends both sides and both tasks: the receiver's statistics leave the
    // frame slot with it.
    ASSERT_NE(x.slot->current_stats(), nullptr);
    p.a->commands.send(core_ns::command::cmd::ExtendStop{p.b.party.uuid});
    ASSERT_TRUE(eventually([&] { return !seen(p.a).exists && !seen(p.b).exists; }, 30s));
    ASSERT_TRUE(eventually([&] { return x.slot->current_stats() == nullptr; }, 30s));
    EXPECT_TRUE(logs.contains("quillomare_app::extend::receiver",
                              "extend session summary uuid=" + p.a.party.uuid.to_string() + " role=receiver"));
    EXPECT_TRUE(logs.contains(core_ns::extend_session::log_target, "extend session ended peer=" + p.b.party.uuid.to_string() +
                                                              " receiver=false reason=stopped"));
    EXPECT_FALSE(seen(p.a).pending);
}

}  // namespace
}  // namespace quillomare::testing::extend_synthetic_test
