// The receiver window drawn by the GPU renderer (OpenGL) on a private X server: the ring of
// three textures and what it shows, read back from the rendered window; an import that fails
// and the picture that stays; the demo's colours; and screenshots of each state of the window.

// The core's headers before Qt's: the fixture brings Qt's.
#include "core/log.h"
#include "receiver_fixture.h"

#include "exe/ui/components/frame_view.h"
#include "exe/ui/models/display_window_model.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <cstdlib>
#include <memory>
#include <string>

namespace quillomare::exe::testing::receiver_gpu_test {
namespace {

namespace ui_msg = app::core::lifecycle::ui;
namespace fs = app::extend::frame_slot;
using namespace std::chrono_literals;

constexpr std::string_view target = "quillomare::receiver";

// A picture of two halves, and the 16-bit number drawn as bars along its top edge.
struct Picture {
    QSize size;
    QColor top, bottom;
    int code = -1;
};

// Below the corner readout.
constexpr int bar_width = 48, bar_top = 100, bar_height = 40, bars = 16;

std::vector<std::uint8_t> pixels_of(const Picture& p) {
    const int w = p.size.width(), h = p.size.height();
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            QColor c = y < h / 2 ? p.top : p.bottom;
            if (p.code >= 0 && y >= bar_top && y < bar_top + bar_height && x < bars * bar_width)
                c = (p.code >> (bars - 1 - x / bar_width)) & 1 ? QColor(Qt::white) : QColor(Qt::black);
            auto* o = &px[(static_cast<std::size_t>(y) * w + x) * 4];
            o[0] = static_cast<std::uint8_t>(c.red());
            o[1] = static_cast<std::uint8_t>(c.green());
            o[2] = static_cast<std::uint8_t>(c.blue());
            o[3] = 255;
        }
    return px;
}

// The bars read back from a screenshot of a full-screen picture shown 1:1.
int read_code(const QImage& shot) {
    int code = 0;
    for (int i = 0; i < bars; ++i) code = code << 1 | (qGray(shot.pixel(i * bar_width + bar_width / 2, bar_top + bar_height / 2)) > 128);
    return code;
}

struct GpuReceiver : ReceiverSlotTest {
    // Before the window closes: an import failure a test asked for is not left to the next.
    ~GpuReceiver() override { ui::FrameView::fail_next_imports(0); }
    void SetUp() override {
        if (std::getenv("QM_GPU_TESTS_SKIP")) GTEST_SKIP() << "no X server for the GPU renderer";
    }
    // The window for a peer, once its renderer runs on the GPU.
    void open() {
        apply(ui_msg::ReceiverOpen{"alpha", "", peer, true, true});
        ASSERT_NE(r().window(), nullptr);
        wait_for_gpu();
    }
    void wait_for_gpu() {
        ASSERT_NE(r().frame_view(), nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return r().gpu(); }, 20000)) << "the window never rendered on the GPU";
    }
    void publish(const Picture& p) {
        platform::video::DecodedFrame f;
        f.width = static_cast<std::uint32_t>(p.size.width());
        f.height = static_cast<std::uint32_t>(p.size.height());
        f.rgba = pixels_of(p);
        const auto before = r().frame_count();
        slot->publish(fs::SinkState{}, std::move(f));
        ASSERT_TRUE(QTest::qWaitFor([&] { return r().frame_count() == before + 1; }, 20000));
    }
    // Draws the window now and reads it back: the sync hands the newest picture to the ring.
    QImage grab() const { return r().window()->grabWindow(); }
    // The same once the X server has given the window its new size and the items have
    // followed it (the surface can be resized before the items are laid out anew).
    QImage grab_at(QSize size) const {
        QImage shown;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return r().frame_view()->size() == QSizeF(size) && (shown = grab()).size() == size;
            },
            20000))
            << "the window never reached " << size.width() << "x" << size.height();
        return shown;
    }
    static QSize screen_size() { return QGuiApplication::primaryScreen()->geometry().size(); }
    ui::FrameViewCounts counts() const { return r().frame_view()->counts(); }
    void shot(const QImage& image, const char* name) const {
        const QByteArray dir = qgetenv("QM_UI_SHOTS_DIR");
        if (dir.isEmpty()) return;
        QDir().mkpath(QString::fromUtf8(dir));
        image.save(QString::fromUtf8(dir) + QStringLiteral("/") + QString::fromUtf8(name) + QStringLiteral(".png"));
    }
};

QColor at(const QImage& image, double fx, double fy) {
    return image.pixelColor(static_cast<int>(fx * image.width()), static_cast<int>(fy * image.height())).toRgb();
}

TEST_F(GpuReceiver, ThreeTexturesTakeThePicturesInTurnUntilTheSizeChanges) {
    open();
    const QSize small(64, 36);
    const Picture pictures[] = {
        {small, QColor(220, 30, 30), QColor(30, 30, 220)},
        {small, QColor(30, 200, 60), QColor(240, 220, 20)},
        {small, QColor(20, 200, 220), QColor(200, 20, 200)},
        {small, QColor(250, 250, 250), QColor(90, 60, 30)},
        // A new size: a new ring, and a picture large enough for the decoder's pool.
        {QSize(1920, 1080), QColor(255, 140, 0), QColor(120, 0, 160)},
        {QSize(1920, 1080), QColor(0, 0, 0), QColor(255, 255, 255)},
    };
    struct Expect {
        std::uint64_t created, destroyed;
        QSize ring;
    } expect[] = {{3, 0, small}, {3, 0, small}, {3, 0, small}, {3, 0, small},
                  {6, 3, QSize(1920, 1080)}, {6, 3, QSize(1920, 1080)}};
    for (std::size_t i = 0; i < std::size(pictures); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i + 1));
        publish(pictures[i]);
        const QImage shown = grab_at(screen_size());
        const auto c = counts();
        EXPECT_EQ(c.shown, i + 1);
        EXPECT_EQ(c.shown_slot, static_cast<int>((i + 1) % 3)) << "picture N goes to texture N mod 3";
        EXPECT_EQ(c.created, expect[i].created);
        EXPECT_EQ(c.destroyed, expect[i].destroyed);
        EXPECT_EQ(QSize(int(c.ring_width), int(c.ring_height)), expect[i].ring);
        // The newest picture, the right way up, over the whole window.
        EXPECT_EQ(at(shown, 0.5, 0.25), pictures[i].top);
        EXPECT_EQ(at(shown, 0.5, 0.75), pictures[i].bottom);
        EXPECT_EQ(at(shown, 0.02, 0.98), pictures[i].bottom);
    }
    EXPECT_TRUE(r().model()->gpu_frame());
    EXPECT_TRUE(r().model()->frame().isNull()) << "no copy into a pixel buffer on the GPU path";
    // The render thread gave the 1080p buffers back to the decoder's pool.
    EXPECT_GE(slot->pooled(), 1u);
}

TEST_F(GpuReceiver, APictureThatCannotBeImportedLeavesThePreviousOneOnScreen) {
    core::log::Capture logs;
    open();
    const QColor red(220, 30, 30), green(30, 200, 60), blue(30, 30, 220), yellow(240, 220, 20);
    publish({QSize(64, 36), red, red});
    ASSERT_EQ(at(grab_at(screen_size()), 0.5, 0.5), red);

    ui::FrameView::fail_next_imports(1);
    publish({QSize(64, 36), green, green});
    EXPECT_EQ(at(grab(), 0.5, 0.5), red);
    EXPECT_EQ(counts().failed, 1u);
    const auto warned = logs.find(target, "texture import failed error=");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, core::log::Level::warn);

    publish({QSize(64, 36), blue, blue});
    EXPECT_EQ(at(grab(), 0.5, 0.5), blue) << "the next picture shows again";

    // A failure on the first picture of a new size keeps the old ring's picture too.
    ui::FrameView::fail_next_imports(1);
    publish({QSize(32, 32), yellow, yellow});
    EXPECT_EQ(at(grab(), 0.5, 0.5), blue);
    EXPECT_EQ(counts().failed, 2u);
    EXPECT_EQ(counts().destroyed, 0u) << "the shown texture is kept";
    publish({QSize(32, 32), green, green});
    EXPECT_EQ(at(grab(), 0.5, 0.5), green);
    EXPECT_EQ(counts().destroyed, 3u) << "the old ring goes once the new one shows";
}

TEST_F(GpuReceiver, TheDemoClearsItsTexturesToTheColourAndReportsTheGpuPath) {
    core::log::Capture logs;
    r().open_demo();
    ASSERT_NE(r().window(), nullptr);
    wait_for_gpu();
    EXPECT_EQ(r().model()->readout_text(), QStringLiteral("Receiver demo — Esc to exit"));
    wait(17ms);
    ASSERT_EQ(r().frame_count(), 1u);
    QImage shown = grab_at(screen_size());
    auto c = receiver::demo_colour(0);
    EXPECT_EQ(at(shown, 0.5, 0.5), QColor(c.r, c.g, c.b));
    EXPECT_EQ(counts().created, 3u);
    EXPECT_EQ(QSize(int(counts().ring_width), int(counts().ring_height)), QSize(1920, 1080));
    wait(983ms);
    ASSERT_EQ(r().frame_count(), 60u);
    EXPECT_EQ(r().model()->readout_text(), QStringLiteral("Receiver demo (gpu) — 60.0 fps — Esc to exit"));
    EXPECT_TRUE(logs.contains(target, "receiver demo path=gpu fps=60.0"));
    shown = grab();
    c = receiver::demo_colour(59);
    EXPECT_EQ(at(shown, 0.25, 0.75), QColor(c.r, c.g, c.b));
    EXPECT_EQ(counts().created, 3u) << "the demo reuses its three textures";
    EXPECT_EQ(counts().failed, 0u);
    shot(shown, "receiver-demo-gpu");

    // The synthetic stream's colours take the same way.
    apply(ui_msg::ReceiverDemoFrame{10, 20, 30});
    EXPECT_EQ(at(grab(), 0.5, 0.5), QColor(10, 20, 30));
}

TEST_F(GpuReceiver, ThePillThenTheFullScreenPictureWithItsReadoutAndTheRemoteCursor) {
    open();
    apply(ui_msg::ReceiverSetupStatus{"alpha is turning on its extra display…", false});
    QImage pill = grab();
    shot(pill, "receiver-gpu-pill");
    EXPECT_EQ(pill.size(), QSize(receiver::pill_width, receiver::pill_height));
    EXPECT_EQ(pill.pixelColor(3, 3).toRgb(), QColor(0x1F, 0x21, 0x26));

    // An arrow-like sprite: white, its hot spot at its tip.
    auto sprite = std::make_shared<std::vector<std::uint8_t>>(24 * 24 * 4, 0);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x <= y / 2; ++x) {
            auto* o = &(*sprite)[(static_cast<std::size_t>(y) * 24 + x) * 4];
            o[0] = o[1] = o[2] = o[3] = 255;
        }
    apply(ui_msg::ReceiverCursorImage{sprite, 24, 24, 0.0f, 0.0f});
    const Picture desktop{QSize(1920, 1080), QColor(40, 90, 140), QColor(60, 60, 64), 0xA5C3};
    publish(desktop);
    QImage full = grab_at(screen_size());
    shot(full, "receiver-gpu-fullscreen");
    EXPECT_FALSE(r().model()->waiting());
    EXPECT_EQ(read_code(full), 0xA5C3) << "the picture reaches the screen pixel for pixel";
    EXPECT_EQ(at(full, 0.5, 0.75), desktop.bottom);

    apply(ui_msg::ReceiverStats{std::nullopt, 14, 59.9, 8.3, 0});
    apply(ui_msg::ReceiverCursor{900.0f, 300.0f});
    ASSERT_TRUE(r().model()->cursor_visible());
    QImage marked = grab();
    shot(marked, "receiver-gpu-readout-cursor");
    // The marker at the pointer's place in the picture (1:1 here), and the picture beside it.
    EXPECT_EQ(marked.pixelColor(902, 320).toRgb(), QColor(Qt::white));
    EXPECT_EQ(marked.pixelColor(930, 320).toRgb(), desktop.top);
    // The readout pill, translucent over the picture.
    auto* readout = fx.find_in(r().window(), "display_readout");
    ASSERT_NE(readout, nullptr);
    EXPECT_TRUE(readout->isVisible());
    EXPECT_EQ(r().model()->readout_text(),
              QStringLiteral("Showing alpha's display — 59.9 fps · 8.3 Mbps · 0 dropped · lat 14 ms — Esc to exit"));
    EXPECT_NE(marked.pixelColor(16, 16).toRgb(), desktop.top);
}

TEST_F(GpuReceiver, WindowedModeShowsThePictureInASmallWindow) {
    ::setenv("QUILLOMARE_RECEIVER_WINDOWED", "1", 1);
    open();
    const Picture desktop{QSize(1280, 720), QColor(40, 90, 140), QColor(200, 120, 40)};
    publish(desktop);
    ::unsetenv("QUILLOMARE_RECEIVER_WINDOWED");
    const QImage shown = grab_at(QSize(receiver::windowed_width, receiver::windowed_height));
    EXPECT_EQ(r().window()->size(), QSize(receiver::windowed_width, receiver::windowed_height));
    EXPECT_NE(r().window()->visibility(), QWindow::FullScreen);
    shot(shown, "receiver-gpu-windowed");
    EXPECT_EQ(shown.size(), QSize(receiver::windowed_width, receiver::windowed_height));
    EXPECT_EQ(at(shown, 0.5, 0.25), desktop.top);
    EXPECT_EQ(at(shown, 0.5, 0.75), desktop.bottom);
}

}  // namespace
}  // namespace quillomare::exe::testing::receiver_gpu_test
