#include "exe/gpu_guard.h"

#include "core/log.h"

#include <QMetaEnum>

#include <atomic>
#include <bit>

namespace quillomare::exe::gpu_guard {

namespace {
auto logger() { return core::log::get("quillomare::gpu_guard"); }

std::atomic<bool> installed{false};
std::atomic<std::uint32_t> errors{0};
}  // namespace

void install(QQuickWindow& window) {
    QObject::connect(&window, &QQuickWindow::sceneGraphError, &window,
                     [](QQuickWindow::SceneGraphError kind, const QString& message) {
                         const char* name = QMetaEnum::fromType<QQuickWindow::SceneGraphError>().valueToKey(kind);
                         on_gpu_error(message, QString::fromUtf8(name ? name : "unknown"));
                     });
    if (installed.exchange(true)) return;
    logger()->info("GPU error handler installed (ADR-198)");
}

void on_gpu_error(const QString& error, const QString& source) {
    const std::uint32_t n = errors.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n <= 5)
        logger()->error("GPU error — rendering may be wrong, Quillomare keeps running (ADR-198) n={} error={} source={}",
                        n, error.toStdString(), source.toStdString());
    else if (std::has_single_bit(n))
        logger()->error("GPU errors keep arriving n={}", n);
}

std::uint32_t gpu_errors() { return errors.load(std::memory_order_relaxed); }

}  // namespace quillomare::exe::gpu_guard
