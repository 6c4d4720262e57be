#include "exe/ui_engine.h"

#include "core/log.h"
#include "exe/ui_logic/window_look.h"
#include "exe/ui/models/main_window_model.h"
#include "exe/gpu_guard.h"
#include "exe/ui/models/display_window_model.h"
#include "exe/ui/models/transfer_window_model.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtQml/qqmlextensionplugin.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

Q_IMPORT_QML_PLUGIN(QuillomarePlugin)

namespace quillomare::exe::ui_engine {

namespace {

std::atomic<bool> gpu_selected{false};

bool gpu_device_present() {
    std::error_code ec;
    for (const auto& [dir, prefix] : {std::pair{"/dev/dri", "renderD"}, std::pair{"/dev", "nvidia"}})
        for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().filename().string().starts_with(prefix)) return true;
    return false;
}

// A context that can be made current on an offscreen surface is the toolkit's GPU path, when
// it is drawn by a GPU: OpenGL drawn on the CPU is slower than the software renderer, unless
// QUILLOMARE_SOFTWARE_GL asks for it anyway.
std::expected<void, QString> gpu_available() {
    const char* accept = std::getenv("QUILLOMARE_SOFTWARE_GL");
    const bool accept_cpu = accept && *accept && std::strcmp(accept, "0") != 0;
    // Without a GPU device OpenGL can only be drawn on the CPU; asking would load the whole
    // rasteriser (tens of MB that stay resident) to be told so.
    if (!accept_cpu && !gpu_device_present())
        return std::unexpected(QStringLiteral("no GPU device (/dev/dri, /dev/nvidia*)"));
    QOpenGLContext context;
    if (!context.create()) return std::unexpected(QStringLiteral("no OpenGL context"));
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface))
        return std::unexpected(QStringLiteral("the OpenGL context cannot be made current"));
    const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    const QString renderer = QString::fromUtf8(name ? name : "");
    context.doneCurrent();
    if (ui_logic::cpu_rasterizer(renderer.toStdString()) && !accept_cpu)
        return std::unexpected(QStringLiteral("OpenGL is drawn by the CPU (%1), slower than the software renderer")
                                   .arg(renderer));
    return {};
}

}  // namespace

bool prepare_toolkit(const char* receiver_demo_env, bool extend_receiver) {
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    if (ui_logic::should_try_gpu(receiver_demo_env, extend_receiver)) {
        auto log = core::log::get("quillomare::receiver");
        if (auto ok = gpu_available()) {
            QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
            gpu_selected = true;
            log->info("GPU render backend selected — the receiver presents through the GPU (ADR-108)");
            return true;
        } else {
            log->warn("GPU backend unavailable — using the default renderer; the presenter falls back to a shared "
                      "pixel buffer error={}",
                      ok.error().toStdString());
        }
    }
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    return false;
}

bool gpu_presenter_available() { return gpu_selected; }

namespace {

std::expected<QQuickWindow*, QString> create_window(QQmlComponent& component, const char* name, QObject* model) {
    if (component.isError()) return std::unexpected(component.errorString().trimmed());
    QObject* object = component.createWithInitialProperties({{QString::fromUtf8(name), QVariant::fromValue(model)}});
    if (!object) return std::unexpected(component.errorString().trimmed());
    auto* window = qobject_cast<QQuickWindow*>(object);
    if (!window) {
        delete object;
        return std::unexpected(QStringLiteral("the window's root is not a window"));
    }
    // A lost or missing graphics context is logged and outlived, not the end of the program.
    if (gpu_selected) gpu_guard::install(*window);
    return window;
}

}  // namespace

Engine::Engine(const QUrl& main_window, const QUrl& transfer_window)
    : engine_(std::make_unique<QQmlEngine>()), transfer_url_(transfer_window) {
    // The module lives in the resources under its URI.
    engine_->addImportPath(QStringLiteral("qrc:/"));
    main_ = std::make_unique<QQmlComponent>(engine_.get(), main_window,
                                            QQmlComponent::PreferSynchronous);
}

Engine::~Engine() {
    display_.reset();
    transfer_.reset();
    main_.reset();
    engine_.reset();
}

std::expected<QQuickWindow*, QString> Engine::create_main_window(ui::MainWindowModel* model) {
    return create_window(*main_, "mw", model);
}

std::expected<QQuickWindow*, QString> Engine::create_transfer_window(ui::TransferWindowModel* model) {
    // Compiled on first need: a program that never transfers never loads it.
    if (!transfer_)
        transfer_ = std::make_unique<QQmlComponent>(engine_.get(), transfer_url_, QQmlComponent::PreferSynchronous);
    return create_window(*transfer_, "tw", model);
}

std::expected<QQuickWindow*, QString> Engine::create_display_window(ui::DisplayWindowModel* model) {
    // Only a computer that receives an extended display ever loads it.
    if (!display_)
        display_ = std::make_unique<QQmlComponent>(engine_.get(), display_window_url(), QQmlComponent::PreferSynchronous);
    return create_window(*display_, "dw", model);
}

}  // namespace quillomare::exe::ui_engine
