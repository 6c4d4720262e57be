#pragma once
// The UI toolkit's set-up and the process's one QML engine, which keeps the compiled
// window types so that a window rebuilt after a release is cheap.

#include <QString>
#include <QUrl>

#include <expected>
#include <memory>

class QQmlComponent;
class QQmlEngine;
class QQuickWindow;

namespace quillomare::exe::ui {
class MainWindowModel;
class TransferWindowModel;
class DisplayWindowModel;
}  // namespace quillomare::exe::ui

namespace quillomare::exe::ui_engine {

// The renderer choice and the style, before the first window. The GPU renderer is tried
// only for the receiver's demo or when this computer receives extended displays; it falls
// back to the software renderer, which is the default. Returns whether the GPU renderer
// was selected.
bool prepare_toolkit(const char* receiver_demo_env, bool extend_receiver);

// Set when the GPU render backend was selected at start.
bool gpu_presenter_available();

class Engine {
public:
    // The root file of the main window; tests hand in a broken one.
    static QUrl main_window_url() { return QUrl(QStringLiteral("qrc:/Quillomare/Main.qml")); }
    static QUrl transfer_window_url() { return QUrl(QStringLiteral("qrc:/Quillomare/TransferWindow.qml")); }
    static QUrl display_window_url() { return QUrl(QStringLiteral("qrc:/Quillomare/DisplayWindow.qml")); }

    explicit Engine(const QUrl& main_window = main_window_url(), const QUrl& transfer_window = transfer_window_url());
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    QQmlEngine& qml() { return *engine_; }

    // A new main window bound to `model` from its first binding on, not yet shown; the
    // caller owns it. The error is the component's own text.
    std::expected<QQuickWindow*, QString> create_main_window(ui::MainWindowModel* model);
    // A new transfer toast bound to `model`, not yet shown; the caller owns it.
    std::expected<QQuickWindow*, QString> create_transfer_window(ui::TransferWindowModel* model);
    // A new receiver window bound to `model`, not yet shown; the caller owns it.
    std::expected<QQuickWindow*, QString> create_display_window(ui::DisplayWindowModel* model);

private:
    std::unique_ptr<QQmlEngine> engine_;
    std::unique_ptr<QQmlComponent> main_;
    QUrl transfer_url_;
    std::unique_ptr<QQmlComponent> transfer_;
    std::unique_ptr<QQmlComponent> display_;
};

}  // namespace quillomare::exe::ui_engine
