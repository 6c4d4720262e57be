// The main window's factory (build, fill, show, first frame exposed) on the software
// renderer, the resident memory over open/release cycles (a program that goes idle in the
// tray and is opened again must not grow), and the arrangement page built afresh with 16
// screens up to its first frame.
#include "app/core/base/command.h"
#include "core/config.h"
#include "exe/ui_pump.h"
#include "exe/ui/models/main_window_model.h"
#include "exe/ui_cell.h"
#include "exe/ui_engine.h"
#include "exe/ui_timers.h"
#include "exe/window_factory.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtCore/qtestsupport_core.h>

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

using namespace quillomare;
using namespace quillomare::exe;

// Timers that never fire: the benchmark releases the window itself.
class NoTimers final : public UiTimers {
public:
    void single_shot(std::chrono::milliseconds, QObject*, std::function<void()>) override {}
};

struct Rig {
    NoTimers timers;
    ui_engine::Engine engine;
    ui_cell::UiCells cells{timers};
    app::core::command::Sender sender;
    app::core::command::Receiver receiver;

    Rig() {
        auto [tx, rx] = app::core::command::make_queue();
        sender = tx;
        receiver = std::move(rx);
        cells.set_main_window_factory([this] {
            window_factory::MainWindowInputs inputs{core::default_config(), sender, false};
            return window_factory::create_main_window(inputs, engine, cells);
        });
    }

    // Builds and shows the window and waits for its first frame.
    bool open() {
        auto* host = cells.get_or_create_main_window();
        if (!host) return false;
        QQuickWindow& w = host->window();
        bool swapped = false;
        auto c = QObject::connect(&w, &QQuickWindow::frameSwapped, [&swapped] { swapped = true; });
        const bool ok = QTest::qWaitFor([&] { return w.isExposed() && swapped; }, 5000);
        QObject::disconnect(c);
        while (receiver.try_receive()) {
        }
        return ok;
    }

    void release() {
        if (auto* host = cells.main_window()) host->window().hide();
        cells.release_idle_main_window();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
};

Rig* rig = nullptr;

long resident_kib() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void BM_FactoryToExposed(benchmark::State& state) {
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        if (!rig->open()) {
            state.SkipWithError("the window was not exposed");
            break;
        }
        state.SetIterationTime(static_cast<double>(t.nsecsElapsed()) / 1e9);
        rig->release();
    }
}
BENCHMARK(BM_FactoryToExposed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// 20 open/release cycles after a warm-up one; the counters are the resident set before
// and after and the growth per cycle, with and without giving freed heap back.
void BM_OpenReleaseResidentMemory(benchmark::State& state) {
    const bool trim = state.range(0) != 0;
    for (auto _ : state) {
        rig->open();
        rig->release();
        if (trim) malloc_trim(0);
        const long before = resident_kib();
        for (int i = 0; i < 20; ++i) {
            rig->open();
            rig->release();
            if (trim) malloc_trim(0);
        }
        const long after = resident_kib();
        state.counters["rss_before_kib"] = static_cast<double>(before);
        state.counters["rss_after_kib"] = static_cast<double>(after);
        state.counters["growth_per_cycle_kib"] = static_cast<double>(after - before) / 20.0;
    }
}
BENCHMARK(BM_OpenReleaseResidentMemory)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

core::Uuid numbered(std::uint8_t b) {
    core::Uuid u;
    u.bytes.fill(b);
    return u;
}

// Opening the arrangement page with 16 placed screens (a 4 x 4 grid), from the flag to the
// first frame that shows it.
void BM_ArrangementPage16(benchmark::State& state) {
    rig->cells.this_device = numbered(1);
    if (!rig->open()) {
        state.SkipWithError("the window was not exposed");
        return;
    }
    namespace ui_msg = app::core::lifecycle::ui;
    ui_pump::ApplyContext ctx{rig->cells, {}, rig->sender};
    core::Layout layout;
    std::vector<app::core::devices::DeviceView> rows;
    for (std::uint8_t i = 0; i < 16; ++i) {
        layout.places[numbered(static_cast<std::uint8_t>(i + 1))] = core::Place{1920.0 * (i % 4), 1080.0 * (i / 4), 1920, 1080};
        if (i == 0) continue;
        app::core::devices::DeviceView v;
        v.device.uuid = numbered(static_cast<std::uint8_t>(i + 1));
        v.device.name = "screen " + std::to_string(i);
        v.device.state = app::core::devices::DeviceState::Connected;
        v.present = true;
        rows.push_back(std::move(v));
    }
    ui_pump::apply_message(ui_msg::Layout{layout}, ctx);
    ui_pump::apply_message(ui_msg::Devices{rows}, ctx);
    QCoreApplication::processEvents();
    ui::MainWindowModel* model = &rig->cells.main_window()->model();
    QQuickWindow& w = rig->cells.main_window()->window();
    for (auto _ : state) {
        bool swapped = false;
        auto c = QObject::connect(&w, &QQuickWindow::frameSwapped, [&swapped] { swapped = true; });
        QElapsedTimer t;
        t.start();
        model->set_arrangement_open(true);
        const bool ok = QTest::qWaitFor([&] { return swapped; }, 5000);
        state.SetIterationTime(static_cast<double>(t.nsecsElapsed()) / 1e9);
        QObject::disconnect(c);
        if (!ok) {
            state.SkipWithError("no frame");
            break;
        }
        model->set_arrangement_open(false);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    rig->release();
}
BENCHMARK(BM_ArrangementPage16)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    benchmark::Initialize(&argc, argv);
    {
        Rig r;
        rig = &r;
        benchmark::RunSpecifiedBenchmarks();
        rig = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
