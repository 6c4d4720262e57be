#pragma once
// The receiver's picture when the window is drawn by the GPU renderer (OpenGL): a ring of
// three textures of the picture's size, reused until the size changes, each picture written
// into the next one and shown from it. The pixels are handed over on the UI thread and
// written on the render thread while the UI thread waits for the scene graph's sync, so a
// picture is uploaded once, straight from the decoder's buffer. Under the software renderer
// the item draws nothing: the window shows its pixel-buffer picture instead.

#include <QColor>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quillomare::exe::ui {

inline constexpr int texture_ring_size = 3;

// One picture for the ring: packed RGBA pixels of width x height, or a solid colour.
struct GpuPicture {
    std::shared_ptr<std::vector<std::uint8_t>> pixels;
    std::uint32_t width = 0, height = 0;
    std::optional<QColor> colour;
    // The texture of the ring it goes to (the picture's number modulo the ring's size).
    int slot = 0;
    // The textures' label when the ring is made for this picture.
    const char* label = "receiver stream frame";
    // A colour is cleared into whatever ring there is; only an empty ring is made anew.
    bool any_ring = false;
    // Called once the pixels are no longer needed, on whichever thread that happens.
    std::function<void(std::shared_ptr<std::vector<std::uint8_t>>)> release;
    // The time the write into the texture took, on the render thread, after a success.
    std::function<void(std::chrono::nanoseconds)> uploaded;
    // The picture could not be made into the shown image; the previous one stays.
    std::function<void(const QString& error)> import_failed;
};

// What the render thread did, for the tests and the log.
struct FrameViewCounts {
    std::uint64_t created = 0, destroyed = 0;  // textures
    std::uint64_t shown = 0, failed = 0;       // pictures
    int shown_slot = -1;
    std::uint32_t ring_width = 0, ring_height = 0;
};

class FrameView : public QQuickItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(FrameView)

public:
    explicit FrameView(QQuickItem* parent = nullptr);
    ~FrameView() override;

    // UI thread. A picture not yet written when the next one comes is released unseen.
    void present(GpuPicture picture);

    FrameViewCounts counts() const;

    // Tests: the next `n` imports fail as a lost device would make them fail.
    static void fail_next_imports(int n);

    // Shared with the render thread's node.
    struct Counters;

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& now, const QRectF& before) override;

private:
    void drop_pending();

    std::optional<GpuPicture> pending_;
    std::shared_ptr<Counters> counters_;
};

}  // namespace quillomare::exe::ui
