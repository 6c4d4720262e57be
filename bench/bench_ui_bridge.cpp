// The UI bridge on the UI thread: a 50-row device list applied to a shown main window
// (rows, arrangement models, delegates), both as a new list and as the same list again;
// a 300-row list (the table's cap of untrusted rows and some trusted ones) with one row
// changed, as the list model's update alone and as the whole message; and one snap
// preview over an arrangement of 16 screens (it runs on every pointer move of a drag).
#include "app/core/base/command.h"
#include "core/config.h"
#include "exe/ui_logic/snapping.h"
#include "exe/ui_pump.h"
#include "exe/ui_cell.h"
#include "exe/ui_engine.h"
#include "exe/ui/models/main_window_model.h"
#include "exe/ui/models/row_list_model.h"
#include "exe/ui_timers.h"
#include "exe/window_factory.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <cstdlib>

namespace {

using namespace quillomare;
using namespace quillomare::exe;
namespace ui_msg = app::core::lifecycle::ui;
using app::core::devices::DeviceState;

// Drops each callback instead of scheduling it, so work that UiCells hands to its timers never
// fires in the middle of a measurement.
class NoTimers final : public UiTimers {
public:
    void single_shot(std::chrono::milliseconds, QObject*, std::function<void()>) override {}
};

// Stores the low 16 bits of i big-endian in the last two bytes, so ids are distinct for 0 to
// 65535: 300 gives byte 14 = 1 and byte 15 = 44. Id 1 is used as this device throughout.
core::Uuid uuid(int i) {
    core::Uuid u;
    u.bytes.fill(0);
    u.bytes[14] = static_cast<std::uint8_t>(i >> 8);
    u.bytes[15] = static_cast<std::uint8_t>(i);
    return u;
}

ui_msg::Devices device_list(int rows, int generation) {
    ui_msg::Devices m;
    for (int i = 0; i < rows; ++i) {
        app::core::devices::DeviceView v;
        // Rows start at id 2 because id 1 is this device.
        v.device.uuid = uuid(i + 2);
        v.device.name = "computer " + std::to_string(i);
        // Every other list moves a third of the rows to another state.
        v.device.state = (i % 3 == 0 && generation % 2 == 1) ? DeviceState::Reconnecting : DeviceState::Connected;
        v.device.os = core::OsKind::Linux;
        // Rows 0 to 14 carry ids 2 to 16, exactly the screens that sixteen_screens places besides
        // this device. Keep the two in step when either count changes.
        v.placed = i < 15;
        m.rows.push_back(std::move(v));
    }
    return m;
}

// A four by four grid without gaps, keyed by ids 1 to 16. Both divisions are on integers before
// the cast: i = 5 lands at (1920, 1080).
core::Layout sixteen_screens() {
    core::Layout l;
    for (int i = 0; i < 16; ++i)
        l.places[uuid(i + 1)] = {static_cast<double>((i % 4) * 1920), static_cast<double>((i / 4) * 1080), 1920, 1080};
    return l;
}

void BM_ApplyDevices50(benchmark::State& state) {
    // Argument 1 keeps generation at 0, so each message equals the last. Argument 0 flips its
    // parity each time, which moves 17 of the 50 rows (0, 3, ... 48) between states.
    const bool same = state.range(0) != 0;
    NoTimers timers;
    ui_engine::Engine engine;
    ui_cell::UiCells cells{timers};
    auto [sender, receiver] = app::core::command::make_queue();
    core::Config config = core::default_config();
    config.layout = sixteen_screens();
    cells.this_device = uuid(1);
    // The lambda holds references to config, sender, engine and cells, so it may run only while
    // this function is active.
    cells.set_main_window_factory([&] {
        window_factory::MainWindowInputs inputs{config, sender, false};
        return window_factory::create_main_window(inputs, engine, cells);
    });
    if (!cells.get_or_create_main_window()) {
        state.SkipWithError("no window");
        return;
    }
    ui_pump::ApplyContext ctx{cells, {}, sender};
    int generation = 0;
    // The first list goes in before the loop, so creating the rows from nothing is not timed.
    ui_pump::apply_message(device_list(50, generation), ctx);
    QCoreApplication::processEvents();
    for (auto _ : state) {
        if (!same) ++generation;
        // Building the list is part of the measured time here, unlike in
        // BM_ApplyDevices300OneChanged.
        ui_pump::apply_message(device_list(50, generation), ctx);
        QCoreApplication::processEvents();  // the delegates follow the model
    }
}
BENCHMARK(BM_ApplyDevices50)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A list whose row `changed` alternates between two states from one call to the next.
ui_msg::Devices one_row_changes(int rows, int changed, int generation) {
    auto m = device_list(rows, 0);
    // The index is unchecked, so changed must lie in 0 to rows - 1. Even generations return the
    // list with every row Connected.
    if (generation % 2 == 1) m.rows[static_cast<std::size_t>(changed)].device.state = DeviceState::Reconnecting;
    return m;
}

void BM_DeviceRows300OneChanged(benchmark::State& state) {
    using ui::RowListModel;
    RowListModel model(ui::rows::device_row);
    auto rows_of = [&](int generation) {
        std::vector<RowListModel::Row> rows;
        for (int i = 0; i < 300; ++i) {
            // Row 150 is the one that one_row_changes flips for the 300-row message, so the two
            // benchmarks stay comparable.
            const bool flipped = i == 150 && generation % 2 == 1;
            rows.push_back(model.make_row({{"name", QStringLiteral("computer %1").arg(i)},
                                           {"device_id", QString::fromStdString(uuid(i + 2).to_string())},
                                           {"link_state", flipped ? QStringLiteral("reconnecting") : QStringLiteral("connected")},
                                           {"os", QStringLiteral("Linux")}}));
        }
        return rows;
    };
    // Both lists are built up front, which leaves only update_rows inside the timed loop.
    const auto even = rows_of(0), odd = rows_of(1);
    // Seeding with the even list makes the first iteration, generation 1, a real change; from then
    // on the lists alternate and each update differs in one row.
    model.update_rows(even, {"device_id"});
    int generation = 0;
    for (auto _ : state) {
        ++generation;
        model.update_rows(generation % 2 ? odd : even, {"device_id"});
    }
}
BENCHMARK(BM_DeviceRows300OneChanged)->Unit(benchmark::kMicrosecond);

void BM_ApplyDevices300OneChanged(benchmark::State& state) {
    NoTimers timers;
    ui_engine::Engine engine;
    ui_cell::UiCells cells{timers};
    auto [sender, receiver] = app::core::command::make_queue();
    core::Config config = core::default_config();
    config.layout = sixteen_screens();
    cells.this_device = uuid(1);
    cells.set_main_window_factory([&] {
        window_factory::MainWindowInputs inputs{config, sender, false};
        return window_factory::create_main_window(inputs, engine, cells);
    });
    if (!cells.get_or_create_main_window()) {
        state.SkipWithError("no window");
        return;
    }
    ui_pump::ApplyContext ctx{cells, {}, sender};
    int generation = 0;
    ui_pump::apply_message(one_row_changes(300, 150, generation), ctx);
    QCoreApplication::processEvents();
    for (auto _ : state) {
        // Pausing keeps the construction of 300 rows out of the result; only applying the message
        // and the events that follow are timed.
        state.PauseTiming();
        auto message = one_row_changes(300, 150, ++generation);
        state.ResumeTiming();
        ui_pump::apply_message(std::move(message), ctx);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_ApplyDevices300OneChanged)->Unit(benchmark::kMicrosecond);

void BM_SnapPreview16(benchmark::State& state) {
    const core::Layout layout = sixteen_screens();
    std::set<core::Uuid> present;
    for (const auto& [u, p] : layout.places) present.insert(u);
    // Id 16 is the bottom right screen, stored at (5760, 3240).
    const std::string dragged = uuid(16).to_string();
    double x = 7000;
    for (auto _ : state) {
        auto r = ui_logic::snap_preview(layout, present, uuid(1), dragged, x, 2000);
        benchmark::DoNotOptimize(r);
        // Sweeps x from 7000 in steps of 13 up to 9002, then starts over, so successive calls get
        // different positions around the grid's right edge at 7680.
        x = x > 9000 ? 7000 : x + 13;
    }
}
BENCHMARK(BM_SnapPreview16)->Unit(benchmark::kMicrosecond);

// One pointer move of a drag with 8 and with 64 screens (rows of eight).
void BM_SnapPreviewPerMove(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    core::Layout layout;
    for (int i = 0; i < n; ++i)
        layout.places[uuid(i + 1)] = {static_cast<double>((i % 8) * 1920), static_cast<double>((i / 8) * 1080), 1920, 1080};
    std::set<core::Uuid> present;
    for (const auto& [u, p] : layout.places) present.insert(u);
    // The last screen is the dragged one: (13440, 0) for 8 screens, (13440, 7560) for 64.
    const std::string dragged = uuid(n).to_string();
    double x = -3000;
    for (auto _ : state) {
        auto r = ui_logic::snap_preview(layout, present, uuid(1), dragged, x, 500);
        benchmark::DoNotOptimize(r);
        // The sweep starts left of the layout at -3000 and passes its right edge at 15360 before
        // wrapping at 20014, so it covers positions outside as well as over the screens.
        x = x > 20000 ? -3000 : x + 37;
    }
}
BENCHMARK(BM_SnapPreviewPerMove)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace

// The platform, style and graphics API are chosen before QApplication and any window exist, since
// Qt reads them at startup or first use. The zero passed to setenv keeps a platform already set in
// the environment.
int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication app(argc, argv);
    // A benchmark's window going away must not ask the application to quit while others have yet
    // to run.
    QApplication::setQuitOnLastWindowClosed(false);
    // Runs after QApplication, which has already removed Qt's own options from argc and argv.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
