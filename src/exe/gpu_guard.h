#pragma once
// The GPU renderer's errors without a caller: a graphics context that cannot be made or is
// lost. Without a handler the toolkit prints them and ends the program; with it they are
// logged, with less and less detail as they keep coming, and the program runs on.

#include <QQuickWindow>
#include <QString>

#include <cstdint>

namespace quillomare::exe::gpu_guard {

// Hands the window's scene-graph errors to `on_gpu_error`; logs the installation once per
// process. Only for windows drawn by the GPU renderer.
void install(QQuickWindow& window);

// One error: the first five in full, then the powers of two with their count only.
void on_gpu_error(const QString& error, const QString& source);

// Errors seen so far in this process.
std::uint32_t gpu_errors();

}  // namespace quillomare::exe::gpu_guard
