// The GPU error guard: installed once however many windows use it, and the errors of every
// window it was given logged in full five times, then only at powers of two.

#include "core/log.h"
#include "exe/gpu_guard.h"

#include <gtest/gtest.h>

#include <QQuickWindow>

#include <string>

namespace quillomare::exe::testing::gpu_guard_test {
namespace {

constexpr std::string_view target = "quillomare::gpu_guard";
constexpr std::string_view full = "GPU error — rendering may be wrong, Quillomare keeps running (ADR-198)";

TEST(GpuGuard, InstallsOnceAndLogsTheFirstFiveErrorsThenPowersOfTwo) {
    core::log::Capture logs;
    ASSERT_EQ(gpu_guard::gpu_errors(), 0u) << "nothing else in this process reports GPU errors";
    QQuickWindow first, second;
    gpu_guard::install(first);
    gpu_guard::install(second);
    EXPECT_EQ(logs.find(target, "GPU error handler installed (ADR-198)").size(), 1u);

    // Both windows' errors reach the guard, and the program goes on.
    Q_EMIT first.sceneGraphError(QQuickWindow::ContextNotAvailable, QStringLiteral("no OpenGL context"));
    EXPECT_TRUE(logs.contains(target, std::string(full) + " n=1 error=no OpenGL context source=ContextNotAvailable"));
    Q_EMIT second.sceneGraphError(QQuickWindow::ContextNotAvailable, QStringLiteral("context lost"));
    EXPECT_TRUE(logs.contains(target, std::string(full) + " n=2 error=context lost"));
    EXPECT_EQ(gpu_guard::gpu_errors(), 2u);

    for (int n = 3; n <= 33; ++n) gpu_guard::on_gpu_error(QStringLiteral("device lost"), QStringLiteral("driver"));
    EXPECT_EQ(logs.find(target, full).size(), 5u);
    EXPECT_TRUE(logs.contains(target, std::string(full) + " n=5 error=device lost source=driver"));
    std::vector<std::string> repeats;
    for (const auto& e : logs.find(target, "GPU errors keep arriving")) repeats.push_back(e.message);
    EXPECT_EQ(repeats, (std::vector<std::string>{"GPU errors keep arriving n=8", "GPU errors keep arriving n=16",
                                                 "GPU errors keep arriving n=32"}));
    for (const auto& e : logs.find(target, full)) EXPECT_EQ(e.level, core::log::Level::err) << e.message;
}

}  // namespace
}  // namespace quillomare::exe::testing::gpu_guard_test
