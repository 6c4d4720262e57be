// The receiver window's cost per 1080p picture, from the decoder's hand-over to the frame
// slot until the renderer has swapped the frame that shows it, on both paths side by side:
// the GPU renderer's texture ring (OpenGL, here Mesa's software rasteriser) and the software
// renderer's pixel buffer. Each path needs a renderer of its own for the whole process, so
// the program runs the GPU path and then itself again for the software path. The window is
// full screen on a private 1920x1080 Xvfb.
#include "../tests/support/xvfb.h"
#include "app/core/base/command.h"
#include "app/extend/frame_slot.h"
#include "exe/receiver_window.h"
#include "exe/ui_cell.h"
#include "exe/ui_engine.h"
#include "exe/ui_timers.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScreen>
#include <QSGRendererInterface>
#include <QtCore/qtestsupport_core.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace quillomare;
using namespace quillomare::exe;
namespace fs = app::extend::frame_slot;
namespace ui_msg = app::core::lifecycle::ui;

class NoTimers final : public UiTimers {
public:
    void single_shot(std::chrono::milliseconds, QObject*, std::function<void()>) override {}
};

bool gpu_run = true;

struct Rig {
    NoTimers timers;
    ui_engine::Engine engine;
    ui_cell::UiCells cells{timers};
    std::shared_ptr<fs::FrameSlot> slot = std::make_shared<fs::FrameSlot>();
    app::core::command::Sender sender;
    app::core::command::Receiver receiver;
    std::uint64_t opening = 0;

    Rig() {
        auto [tx, rx] = app::core::command::make_queue();
        sender = tx;
        receiver = std::move(rx);
        cells.receiver().set_slot(slot);
        cells.receiver().set_window_factory([this](ui::DisplayWindowModel* m) { return engine.create_display_window(m); });
        opening = slot->enable();
    }
    ~Rig() {
        cells.receiver().on_open(ui_msg::ReceiverOpen{"bench", "", {}, false, true}, sender);
        slot->disable_and_clear(opening);
    }
};

void publish(Rig& rig, std::uint8_t shade) {
    constexpr std::size_t bytes = 1920u * 1080u * 4u;
    platform::video::DecodedFrame f;
    f.width = 1920;
    f.height = 1080;
    if (auto pooled = rig.slot->take_buffer(bytes)) f.rgba = std::move(*pooled);
    f.rgba.resize(bytes);
    std::memset(f.rgba.data(), shade, bytes);
    rig.slot->publish(fs::SinkState{}, std::move(f));
}

void BM_PresentPicture1080p(benchmark::State& state) {
    Rig rig;
    auto& r = rig.cells.receiver();
    r.on_open(ui_msg::ReceiverOpen{"bench", "", {}, true, true}, rig.sender);
    if (!r.window()) return state.SkipWithError("no window");
    if (gpu_run && !QTest::qWaitFor([&] { return r.gpu(); }, 20000))
        return state.SkipWithError("the window never rendered on the GPU");
    publish(rig, 1);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    if (!QTest::qWaitFor([&] { return r.frame_count() == 1 && r.window()->geometry() == screen; }, 20000))
        return state.SkipWithError("no full-screen picture");
    QQuickWindow* w = r.window();
    std::vector<double> ms;
    std::uint8_t shade = 2;
    for (auto _ : state) {
        bool swapped = false;
        auto c = QObject::connect(w, &QQuickWindow::frameSwapped, w, [&swapped] { swapped = true; });
        const auto before = r.frame_count();
        QElapsedTimer t;
        t.start();
        publish(rig, shade++);
        const bool ok = QTest::qWaitFor([&] { return r.frame_count() > before && swapped; }, 5000);
        const double elapsed = static_cast<double>(t.nsecsElapsed()) / 1e6;
        QObject::disconnect(c);
        state.SetIterationTime(elapsed / 1e3);
        if (!ok) return state.SkipWithError("no frame");
        ms.push_back(elapsed);
    }
    auto at = [&](double q) {
        auto v = ms;
        const auto k = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1));
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
        return v[k];
    };
    if (!ms.empty()) {
        state.counters["p50_ms"] = at(0.5);
        state.counters["p95_ms"] = at(0.95);
    }
    state.SetLabel(gpu_run ? "gpu texture ring (OpenGL)" : "software renderer, pixel buffer");
}
BENCHMARK(BM_PresentPicture1080p)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(240);

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    const bool software_child = std::find_if(args.begin(), args.end(), [](const char* a) {
                                    return std::strcmp(a, "--software") == 0;
                                }) != args.end();
    args.erase(std::remove_if(args.begin(), args.end(), [](const char* a) { return std::strcmp(a, "--software") == 0; }),
               args.end());
    int n = static_cast<int>(args.size());
    gpu_run = !software_child;
    auto x = quillomare::testing::Xvfb::start("1920x1080x24");
    if (!x) {
        std::fprintf(stderr, "bench_receiver_present: Xvfb is not installed\n");
        return 0;
    }
    ::setenv("DISPLAY", x->display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("QT_QUICK_BACKEND");
    ::setenv("QT_SCALE_FACTOR", "1", 0);
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QQuickWindow::setGraphicsApi(gpu_run ? QSGRendererInterface::OpenGL : QSGRendererInterface::Software);
    {
        QApplication app(n, args.data());
        QApplication::setQuitOnLastWindowClosed(false);
        benchmark::Initialize(&n, args.data());
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    x.reset();
    if (software_child) return 0;
    // The software path, in a process of its own, with the same arguments.
    std::fflush(stdout);
    std::vector<std::string> again(argv, argv + argc);
    again[0] = "/proc/self/exe";
    again.push_back("--software");
    return quillomare::testing::run_program(again) == 0 ? 0 : 1;
}
