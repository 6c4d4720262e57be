/*
 * Shows a peer's display in a window that starts as a small status pill and grows at the first
 * picture. on_open builds the window and gives the frame slot a waker; the decode thread's wake-up
 * posts a pump, and pump_frame takes the picture and sends it down the GPU path or copies it into
 * a QImage. What belongs to one window lives in State, so most methods begin by testing state_.
 * The demo draws through the same window, driven by a timer. Closing detaches State first and
 * leaves the deletion to the event loop.
 */
#include "exe/receiver_window.h"

#include "core/clock.h"
#include "core/log.h"
#include "exe/receiver_stats.h"
#include "exe/ui/components/frame_view.h"
#include "exe/ui/models/display_window_model.h"
#include "exe/ui_cell.h"

#include <QGuiApplication>
#include <QColor>
#include <QImage>
#include <QPointer>
#include <QScreen>
#include <QSGRendererInterface>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <limits>
#include <numbers>

namespace quillomare::exe::receiver {

namespace fs = app::extend::frame_slot;
namespace cmd = app::core::command::cmd;

namespace {

auto logger() { return core::log::get("quillomare::receiver"); }

QString qtext(const std::string& s) { return QString::fromStdString(s); }

// Being set is enough; even a value of 0 asks for the windowed form.
bool windowed_requested() { return std::getenv("QUILLOMARE_RECEIVER_WINDOWED") != nullptr; }

// Rounded toward zero and clamped to the 32-bit range; NaN gives 0.
int to_int(double v) {
    // Tested first because clamp would let NaN through, and casting NaN to int is undefined.
    if (std::isnan(v)) return 0;
    // The clamp happens in double, since casting an out-of-range double is undefined too. -7.9
    // gives -7.
    return static_cast<int>(std::clamp(std::trunc(v), double(std::numeric_limits<int>::min()),
                                       double(std::numeric_limits<int>::max())));
}

// The upload of one picture in the five-second numbers, and as the pending presentation's.
void record_upload(const app::extend::live_stats::SharedLiveStats& stats, std::chrono::nanoseconds upload) {
    if (!stats) return;
    stats->with([&](app::extend::live_stats::Record& r) {
        // Each upload enters the five-second window, while the single value changes only when a
        // presentation is waiting for it.
        r.window5->upload.record_us(upload);
        if (r.present_pending) r.upload = upload;
    });
}

}  // namespace

bool demo_requested() { return std::getenv("QUILLOMARE_RECEIVER_DEMO") != nullptr; }

// The hue moves 2 degrees a tick and repeats after 180. The three components read the same sine a
// third of a turn apart: tick 179 has hue 0 and gives 127, 237, 17.
Rgb demo_colour(std::uint64_t ticks) {
    const double h = static_cast<double>((2 * ticks + 2) % 360) / 360.0;
    auto component = [](double hue) {
        const double v = (0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * hue)) * 255.0;
        // Keeps rounding in the sine from pushing the value outside what the cast to a byte can
        // hold.
        return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
    };
    return {component(h), component(h + 1.0 / 3.0), component(h + 2.0 / 3.0)};
}

// A hidden readout gives empty text even when numbers exist; without numbers only the name and the
// way out remain.
std::string readout_text(const std::string& name, const ui_msg::ReceiverStats* stats, bool show) {
    if (!show) return {};
    if (!stats) return fmt::format("Showing {}'s display", name) + " — Esc to exit";
    std::string extra;
    // Latency and repeat rate are optional and are left out when absent, rather than shown as
    // zero.
    if (stats->lat_ms) extra += fmt::format(" · lat {} ms", *stats->lat_ms);
    if (stats->rep_per_s) extra += fmt::format(" · rep {:.1f}/s", *stats->rep_per_s);
    return fmt::format("Showing {}'s display — {:.1f} fps · {:.1f} Mbps · {} dropped{}{} — Esc to exit", name,
                       stats->fps, stats->mbps, stats->dropped, extra, "");
}

std::string compose_readout(const std::string& name, const ui_msg::ReceiverStats* stats, bool stalled, bool show) {
    // Tested before show, so the waiting notice appears even when the statistics are switched off.
    if (stalled) return fmt::format("Waiting for {}'s picture… — Esc to exit", name);
    return readout_text(name, stats, show);
}

// Belongs to one open window. Receiver::state_ is null whenever none is open, and it is assigned
// only once a window has been shown.
struct Receiver::State {
    // The window goes before its model, so that no binding outlives what it reads.
    std::unique_ptr<ui::DisplayWindowModel> model;
    std::unique_ptr<QQuickWindow> window;
    // The status timer runs while this lives: its ticks are tied to it.
    std::unique_ptr<QObject> status_timer;
    // The demo's timer, likewise.
    std::unique_ptr<QObject> frame_timer;
    // Set by the rendering notifier while the window is drawn on the GPU.
    std::shared_ptr<std::atomic<bool>> gpu = std::make_shared<std::atomic<bool>>(false);
    // Owned by the window; the QPointer turns null when the item is deleted, so users test it
    // before use.
    QPointer<ui::FrameView> frame_view;
    bool demo = false;
    // The demo's own tick state.
    std::uint64_t demo_ticks = 0, demo_reports = 0;
    core::MonoTime demo_report_at{};
    std::string peer_name;
    core::Uuid peer{};
    app::core::command::Sender commands;
    std::string status_text;
    // Restarted by each setup status; the slow notice and the logged waiting time both count from
    // here.
    core::MonoTime status_since{};
    std::uint64_t frame_count = 0;
    // Size of the last accepted picture, by which on_cursor scales positions; 0 until one has
    // arrived.
    std::uint32_t frame_width = 0, frame_height = 0;
    std::uint32_t sprite_width = 0, sprite_height = 0;
    float hot_x = 0.0f, hot_y = 0.0f;
    // patient suppresses the slow notice; slow_logged limits its log line to one per setup status.
    bool first_frame_shown = false, patient = false, slow_logged = false;

    // The timers go first, so no tick can run against a window that is being taken apart.
    ~State() {
        frame_timer.reset();
        status_timer.reset();
        window.reset();
        model.reset();
    }
};

Receiver::Receiver(ui_cell::UiCells& cells) : cells_(cells), slot_(fs::process_slot()) {}

Receiver::~Receiver() {
    // The waker holds a pointer to cells_, so it is taken back before the receiver goes.
    slot_->set_waker(std::nullopt);
    state_.reset();
}

// Call it only while no window is open: the waker and the window's frame handler stay with the
// slot they were set up on.
void Receiver::set_slot(std::shared_ptr<fs::FrameSlot> slot) { slot_ = std::move(slot); }

// These accessors also work without a window, giving null, 0 or false. The pointers remain the
// property of State and are good only while the window is open.
QQuickWindow* Receiver::window() const { return state_ ? state_->window.get() : nullptr; }
ui::DisplayWindowModel* Receiver::model() const { return state_ ? state_->model.get() : nullptr; }
std::uint64_t Receiver::frame_count() const { return state_ ? state_->frame_count : 0; }
ui::FrameView* Receiver::frame_view() const { return state_ ? state_->frame_view.data() : nullptr; }
bool Receiver::gpu() const { return state_ && state_->gpu->load(); }

// Builds everything in locals and assigns state_ last, so a failed step leaves the receiver
// without a window. The locals are destroyed in reverse order, which takes the window before the
// model it reads.
void Receiver::open_window(bool demo) {
    // An open window is kept and reused, as when a session follows the demo.
    if (state_) return;
    auto fail = [](const char* what, const QString& error) {
        logger()->warn("{} error={}", what, error.toStdString());
    };
    // A plain QCoreApplication fails the cast: windows need the GUI application.
    if (!factory_ || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return fail("receiver window creation failed", QStringLiteral("the UI toolkit is not running"));
    auto model = std::make_unique<ui::DisplayWindowModel>();
    auto made = factory_(model.get());
    if (!made) return fail("receiver window creation failed", made.error());
    // Takes over the raw pointer from the factory, so the early returns below delete the window.
    std::unique_ptr<QQuickWindow> window(*made);

    auto state = std::make_unique<State>();
    state->status_since = slot_->clock().now();
    state->demo = demo;
    state->frame_view = window->findChild<ui::FrameView*>(QStringLiteral("display_frame_view"));
    // The rendering notifier, on the render thread: at set-up, whether the GPU draws this
    // window; pictures take the pixel-buffer path until then and after the renderer goes.
    auto on_rendering_state = [w = window.get(), gpu = state->gpu] {
        QSGRendererInterface* ri = w->rendererInterface();
        gpu->store(ri && QSGRendererInterface::isApiRhiBased(ri->graphicsApi()));
    };
    // Direct connections run the handlers on the thread that emits the signal, the render thread,
    // which is why the flag is atomic. They share ownership of it and do not touch State.
    const bool notified =
        QObject::connect(window.get(), &QQuickWindow::sceneGraphInitialized, window.get(), on_rendering_state,
                         Qt::DirectConnection) &&
        QObject::connect(window.get(), &QQuickWindow::sceneGraphInvalidated, window.get(),
                         [gpu = state->gpu] { gpu->store(false); }, Qt::DirectConnection);
    // Only a warning: with the flag still false, pictures are copied through QImage instead.
    if (!notified || !state->frame_view)
        logger()->warn("rendering notifier unavailable — SPB fallback, render_lag unmeasured error={}",
                       notified ? "the window has no GPU picture item" : "the window's signals cannot be connected");
    // Serves as the context object below, so those connections end when the model is deleted.
    ui::DisplayWindowModel* dw = model.get();
    // Queued: the window goes from inside its own key or click handler.
    QObject::connect(dw, &ui::DisplayWindowModel::cancel, dw, [this] { stop_display(); }, Qt::QueuedConnection);
    // After each rendered frame: the render lag of the picture it drew. The slot outlives
    // the window through this handle.
    QObject::connect(window.get(), &QQuickWindow::frameSwapped, dw, [slot = slot_] { slot->note_presented(); });

    // The peer's name is still empty here; on_open fills it in and then refreshes the readout.
    dw->set_readout_text(demo ? QStringLiteral("Receiver demo — Esc to exit")
                              : qtext(readout_text(state->peer_name, nullptr, stats_overlay() && !peer_hides_stats_)));
    dw->set_waiting(true);
    window->resize(pill_width, pill_height);
    window->show();
    if (!window->handle() || !window->isVisible()) return fail("receiver window show failed", QStringLiteral("no native window"));
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // The screen's left and top are added because a primary screen need not start at 0,0. The
        // pill is centred across and sits a third of the free height down: a 60-pixel pill on 1080
        // lands at 340.
        const QRect r = screen->geometry();
        window->setPosition(to_int(r.left() + (r.width() - pill_width) / 2.0),
                            to_int(r.top() + (r.height() - pill_height) / 3.0));
    }
    // Esc must reach the window from the start.
    window->requestActivate();
    // Used for the log line alone; the picture path follows the flag set by the rendering
    // notifier.
    const bool gpu = window->rendererInterface() &&
                     window->rendererInterface()->graphicsApi() != QSGRendererInterface::Software;
    logger()->info("receiver window open (setup status — fullscreen at the first frame) gpu={}", gpu);
    state->model = std::move(model);
    state->window = std::move(window);
    state_ = std::move(state);
}

void Receiver::on_open(const ui_msg::ReceiverOpen& m, app::core::command::Sender commands) {
    if (!m.active) {
        // The waker goes before the window, so later frames no longer ask for a pump.
        slot_->set_waker(std::nullopt);
        close_window();
        return;
    }
    open_window(false);
    if (state_) {
        // A session ends the demo: the window is now the session's.
        state_->demo = false;
        // Dropping the timer object ends the demo's tick chain, so it cannot paint over the
        // session's pictures.
        state_->frame_timer.reset();
        state_->peer = m.peer;
        state_->commands = std::move(commands);
        state_->peer_name = m.peer_name;
        state_->model->set_peer_name(qtext(m.peer_name));
        // A window reused after it has shown a picture is past the setup stage and needs no status
        // ticks.
        if (!state_->first_frame_shown) {
            // A new object replaces that of an earlier open message and ends its ticks with it, so
            // two chains never run side by side.
            state_->status_timer = std::make_unique<QObject>();
            schedule_status_tick();
        }
        // Comes after the name is stored, since the text is built from it.
        refresh_readout();
    }
    // The waker only posts the pump: it runs on the decode thread.
    if (slot_->set_waker(fs::Waker([cells = &cells_] { cells->post_frame_pump(); }))) cells_.post_frame_pump();
}

void Receiver::schedule_status_tick() {
    // This is where the chain ends: on_first_frame and close_window drop the timer, and the tick
    // then does not re-arm itself.
    if (!state_ || !state_->status_timer) return;
    cells_.timers().single_shot(status_refresh, state_->status_timer.get(), [this] {
        setup_status_tick();
        schedule_status_tick();
    });
}

void Receiver::setup_status_tick() {
    if (!state_ || state_->first_frame_shown) return;
    auto& s = *state_;
    // Starts from the stored status and not from what is on screen, so the extra sentence is not
    // added again at each tick.
    std::string text = s.status_text;
    if (!s.patient && slot_->clock().now() - s.status_since >= slow_after) text += " This is taking longer than usual.";
    // The texts differ only when the slow sentence was added, so this logs the first slow tick of
    // a status.
    if (text != s.status_text && !s.slow_logged) {
        s.slow_logged = true;
        logger()->info("receiver setup status — slow status={}", text);
    }
    s.model->set_status_text(qtext(text));
}

void Receiver::on_setup_status(const ui_msg::ReceiverSetupStatus& m) {
    logger()->info("receiver setup status status={} patient={}", m.text, m.patient);
    if (!state_) return;
    state_->status_text = m.text;
    state_->patient = m.patient;
    // A new status starts the wait afresh and allows another slow notice, even if its text is the
    // same as before.
    state_->status_since = slot_->clock().now();
    state_->slow_logged = false;
    state_->model->set_status_text(qtext(m.text));
}

void Receiver::on_waiting(bool stalled) {
    // Repeats are ignored, which keeps the log to real changes. The flag lives outside State, so a
    // stall reported before the window opens still counts when it does.
    if (stalled_ == stalled) return;
    stalled_ = stalled;
    logger()->info("receiver pill: waiting for the picture stalled={}", stalled);
    refresh_readout();
}

void Receiver::on_stats_hidden(bool hidden) {
    if (peer_hides_stats_ == hidden) return;
    peer_hides_stats_ = hidden;
    refresh_readout();
}

void Receiver::set_readout(const ui_msg::ReceiverStats* stats) {
    if (!state_) return;
    // Both sides have a say: the local setting must be on and the peer must not have asked to hide
    // the numbers.
    const bool show = stats_overlay() && !peer_hides_stats_;
    state_->model->set_readout_text(qtext(compose_readout(state_->peer_name, stats, stalled_, show)));
}

void Receiver::on_stats(const ui_msg::ReceiverStats& m) { set_readout(&m); }
// Passes no numbers, so the readout falls back to the short text until the next on_stats brings
// fresh ones.
void Receiver::refresh_readout() { set_readout(nullptr); }

// Needs state_ to be set; both callers test it. They call it for each picture, and the flag lets
// only the first one through.
void Receiver::on_first_frame() {
    auto& s = *state_;
    if (s.first_frame_shown) return;
    s.first_frame_shown = true;
    // Ends the status ticks, which would otherwise keep writing setup text under the picture.
    s.status_timer.reset();
    s.model->set_waiting(false);
    const bool windowed = windowed_requested();
    if (windowed) {
        s.window->resize(windowed_width, windowed_height);
    } else {
        // The screen's own rectangle as well: without a window manager full screen is only a wish.
        if (QScreen* screen = QGuiApplication::primaryScreen()) s.window->setGeometry(screen->geometry());
        s.window->showFullScreen();
    }
    s.window->requestActivate();
    // Counts from the last setup status, or from the window's opening if none came, so it is not
    // the length of the whole setup.
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(slot_->clock().now() - s.status_since);
    logger()->info("receiver window presenting — first frame windowed={} waited_ms={}", windowed, waited.count());
}

void Receiver::pump_frame() {
    auto frame = slot_->take();
    // The slot is emptied by take, so a pump without a waiting frame has nothing to do.
    if (!frame) return;
    const auto& clock = slot_->clock();
    auto stats = slot_->current_stats();
    if (stats) {
        std::optional<std::int64_t> latency;
        // Latency is the local clock minus the sender's stamp minus the clock offset: 10500 -
        // 10300 - 150 gives 50 ms. Without a known offset it stays unset. The signed casts let it
        // go negative instead of wrapping.
        if (auto offset = stats->clock_offset_ms())
            latency = static_cast<std::int64_t>(core::unix_ms(clock.wall_now())) -
                      static_cast<std::int64_t>(frame->stamp_ms) - *offset;
        stats->note_present(clock.now(), frame->frame_seq, frame->published_at, latency);
    }
    // Widened to 64 bits because the byte count overflows 32: 65536 by 65536 pixels at 4 bytes
    // would wrap to 0.
    const std::uint64_t w = frame->width, h = frame->height;
    // The pixel buffer must cover the whole picture, or the copies below would read past its end.
    // The width limit is a quarter of the int range because a row takes 4 bytes a pixel.
    const bool fits = frame->pixels && w > 0 && h > 0 && frame->pixels->size() >= w * h * 4 &&
                      w <= std::numeric_limits<int>::max() / 4 && h <= std::numeric_limits<int>::max();
    if (fits && state_) {
        // Called only for a picture that passed the checks, so a malformed one does not turn the
        // pill into a full-screen window.
        on_first_frame();
        auto& s = *state_;
        ++s.frame_count;
        s.frame_width = frame->width;
        s.frame_height = frame->height;
        const auto t0 = clock.now();
        // Read anew for each picture, since the render thread can change the flag while the window
        // is open.
        if (s.gpu->load() && s.frame_view) {
            // The decoder's buffer itself goes to the render thread, which writes it into the
            // ring and hands it back to the pool.
            ui::GpuPicture picture;
            // The move leaves frame->pixels empty, so the recycle at the end is skipped and the
            // buffer is returned once, by release.
            picture.pixels = std::move(frame->pixels);
            picture.width = frame->width;
            picture.height = frame->height;
            // Walks round the texture ring: with a ring of 3, frames 1, 2, 3, 4 use slots 1, 2, 0,
            // 1.
            picture.slot = static_cast<int>(s.frame_count % ui::texture_ring_size);
            picture.release = [slot = slot_](fs::Pixels pixels) { slot->recycle(std::move(pixels)); };
            // The upload happens later in the view, which reports its duration here; t0 serves
            // only the copying path.
            picture.uploaded = [stats](std::chrono::nanoseconds upload) { record_upload(stats, upload); };
            picture.import_failed = [](const QString& error) {
                logger()->warn("texture import failed error={}", error.toStdString());
            };
            s.frame_view->present(std::move(picture));
            s.model->set_gpu_frame(true);
        } else {
            // The one copy: the slot's buffer goes back to the decoder's pool at once.
            QImage image(static_cast<int>(w), static_cast<int>(h), QImage::Format_RGBA8888);
            // A QImage that could not be allocated is null; the picture is then skipped, but its
            // buffer is still recycled.
            if (!image.isNull()) {
                // QImage chooses its own row length. When it equals the packed w * 4 a single copy
                // does; otherwise each row is placed by itself.
                if (static_cast<std::uint64_t>(image.bytesPerLine()) == w * 4) {
                    std::memcpy(image.bits(), frame->pixels->data(), w * h * 4);
                } else {
                    for (std::uint64_t y = 0; y < h; ++y)
                        std::memcpy(image.scanLine(static_cast<int>(y)), frame->pixels->data() + y * w * 4, w * 4);
                }
                s.model->set_gpu_frame(false);
                s.model->set_frame(std::move(image));
            }
            record_upload(stats, clock.now() - t0);
        }
    }
    // Reached with pixels still present after the copying path, for a rejected picture, and when
    // no window is open.
    if (frame->pixels) slot_->recycle(std::move(frame->pixels));
}

// Returns the name of the path taken, which demo_tick shows. Without a window it paints nothing
// and still returns the shared path's name.
std::string Receiver::present_color_frame(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    if (!state_) return shared_path_name;
    on_first_frame();
    auto& s = *state_;
    ++s.frame_count;
    if (s.gpu->load() && s.frame_view) {
        ui::GpuPicture picture;
        // Carries a colour and a size but no pixels, so there is no buffer to hand back and no
        // release handler.
        picture.colour = QColor(r, g, b);
        picture.width = demo_width;
        picture.height = demo_height;
        picture.slot = static_cast<int>(s.frame_count % ui::texture_ring_size);
        picture.label = "receiver frame";
        picture.any_ring = true;
        picture.import_failed = [](const QString& error) {
            logger()->warn("texture import failed error={}", error.toStdString());
        };
        s.frame_view->present(std::move(picture));
        s.model->set_gpu_frame(true);
        return gpu_path_name;
    }
    QImage image(demo_width, demo_height, QImage::Format_RGB888);
    image.fill(QColor(r, g, b));
    s.model->set_gpu_frame(false);
    s.model->set_frame(std::move(image));
    return shared_path_name;
}

void Receiver::open_demo() {
    open_window(true);
    if (!state_) return;
    auto& s = *state_;
    s.frame_timer = std::make_unique<QObject>();
    s.demo_ticks = 0;
    s.demo_reports = 0;
    // The first rate is measured from here, not from the default time point.
    s.demo_report_at = slot_->clock().now();
    schedule_demo_tick();
}

void Receiver::schedule_demo_tick() {
    if (!state_ || !state_->frame_timer) return;
    // Whole milliseconds that add up to the period: tick k is due k periods after the start.
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    const std::uint64_t k = state_->demo_ticks;
    // The remainders are carried along: with a period of 16.667 ms the delays are 16, 17, 17,
    // which add up to 50. A fixed 16 would run fast.
    const auto delay = duration_cast<milliseconds>(demo_period * (k + 1)) - duration_cast<milliseconds>(demo_period * k);
    cells_.timers().single_shot(delay, state_->frame_timer.get(), [this] {
        demo_tick();
        schedule_demo_tick();
    });
}

void Receiver::demo_tick() {
    if (!state_) return;
    const Rgb c = demo_colour(state_->demo_ticks);
    ++state_->demo_ticks;
    const std::string path = present_color_frame(c.r, c.g, c.b);
    auto& s = *state_;
    // The rate is worked out once per demo_report_every ticks; the other ticks only paint.
    if (s.demo_ticks % demo_report_every != 0) return;
    const auto now = slot_->clock().now();
    const double seconds = std::chrono::duration<double>(now - s.demo_report_at).count();
    // The time is that of the last demo_report_every ticks: 120 of them in 2 seconds give 60.0. No
    // elapsed time gives 0 instead of a division by zero.
    const double fps = seconds > 0 ? static_cast<double>(demo_report_every) / seconds : 0.0;
    s.model->set_readout_text(qtext(fmt::format("Receiver demo ({}) — {:.1f} fps — Esc to exit", path, fps)));
    logger()->info("receiver demo path={} fps={:.1f}", path, fps);
    ++s.demo_reports;
    s.demo_report_at = now;
}


void Receiver::on_cursor(float x, float y) {
    if (!state_) return;
    auto& s = *state_;
    // A negative x hides the cursor. It also stays hidden until both a picture and a cursor image
    // have arrived, as the scale below divides by the picture's size.
    if (x < 0 || s.frame_width == 0 || s.frame_height == 0 || s.sprite_width == 0 || s.model->cursor_image().isNull()) {
        s.model->set_cursor_visible(false);
        return;
    }
    // The window's size in logical pixels is its physical size over its scale factor.
    const double sx = double(s.window->width()) / s.frame_width;
    const double sy = double(s.window->height()) / s.frame_height;
    // The hot spot is taken off in picture pixels, before scaling. With a 1920-wide picture in a
    // 960-wide window, x = 200 and a hot spot of 8 give 96.
    s.model->set_cursor_x((x - s.hot_x) * sx);
    s.model->set_cursor_y((y - s.hot_y) * sy);
    s.model->set_cursor_width(s.sprite_width * sx);
    s.model->set_cursor_height(s.sprite_height * sy);
    s.model->set_cursor_visible(true);
}

void Receiver::on_cursor_image(const ui_msg::ReceiverCursorImage& m) {
    const std::uint64_t w = m.width, h = m.height;
    // An unusable image is ignored, and the previous cursor stays with its size and hot spot.
    if (!state_ || w == 0 || h == 0 || !m.rgba || m.rgba->size() < w * h * 4 ||
        w > std::numeric_limits<int>::max() / 4 || h > std::numeric_limits<int>::max())
        return;
    QImage image(m.rgba->data(), static_cast<int>(w), static_cast<int>(h), static_cast<int>(w * 4),
                 QImage::Format_RGBA8888);
    // The QImage above only borrows the message's bytes; copy() gives the model pixels of its own
    // that outlast the message.
    state_->model->set_cursor_image(image.copy());
    state_->sprite_width = m.width;
    state_->sprite_height = m.height;
    state_->hot_x = m.hot_x;
    state_->hot_y = m.hot_y;
}

void Receiver::stop_display() {
    // The model's cancel signal is queued, so it can arrive when the window has already been
    // closed.
    if (!state_) return;
    // The demo has no peer to tell.
    if (state_->demo) return close_window();
    // Peer and sender are copied out first, because close_window destroys the State that holds
    // them.
    const core::Uuid peer = state_->peer;
    auto commands = state_->commands;
    close_window();
    logger()->info("receiver window stopped by the user peer={}", peer.to_string());
    commands.send(cmd::ExtendStop{peer});
}

void Receiver::close_window() {
    // Reset even without a window, because on_waiting and on_stats_hidden can set these with none
    // open; the next session starts without them.
    peer_hides_stats_ = false;
    stalled_ = false;
    if (!state_) return;
    // state_ is null from here on, so a call that comes in while the window is being hidden finds
    // no window and returns.
    std::unique_ptr<State> state = std::move(state_);
    state->status_timer.reset();
    state->window->hide();
    // Released from the event loop: this may run inside one of the window's own handlers.
    state->window.release()->deleteLater();
    // Queued after the window, so the model is deleted second. Both pointers are released, and
    // State's destructor, which runs at the end of this method, is left with just the timers.
    state->model.release()->deleteLater();
    logger()->info("receiver window closed");
}

}  // namespace quillomare::exe::receiver
