#include "exe/ui/components/frame_view.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSGSimpleTextureNode>
#include <QSGTexture>
#include <qsgtexture_platform.h>

#include <expected>

namespace quillomare::exe::ui {

struct FrameView::Counters {
    std::atomic<std::uint64_t> created{0}, destroyed{0}, shown{0}, failed{0};
    std::atomic<int> shown_slot{-1};
    std::atomic<std::uint32_t> ring_width{0}, ring_height{0};
};

namespace {

std::atomic<int> forced_failures{0};

constexpr GLenum gl_texture_label = 0x1702;  // GL_TEXTURE, for glObjectLabel
constexpr GLenum gl_rgba8 = 0x8058;

QString gl_error_text(const char* what, GLenum error) {
    return QStringLiteral("%1 (OpenGL error 0x%2)").arg(QString::fromUtf8(what)).arg(error, 4, 16, QLatin1Char('0'));
}

// Stale errors of someone else's calls must not be taken for ours; a lost context keeps
// answering, so the count is bounded.
void clear_gl_errors(QOpenGLFunctions* f) {
    for (int i = 0; i < 32 && f->glGetError() != GL_NO_ERROR; ++i) {
    }
}

// The node owns the ring: it lives and dies on the render thread, with the context current.
class FrameNode final : public QSGSimpleTextureNode {
public:
    FrameNode(QQuickWindow* window, std::shared_ptr<FrameView::Counters> counters)
        : window_(window), counters_(std::move(counters)) {
        setFiltering(QSGTexture::Linear);
    }
    ~FrameNode() override {
        release(ring_);
        release(retired_);
        if (fbo_)
            if (QOpenGLContext* ctx = QOpenGLContext::currentContext()) ctx->functions()->glDeleteFramebuffers(1, &fbo_);
    }
    FrameNode(const FrameNode&) = delete;
    FrameNode& operator=(const FrameNode&) = delete;

    std::expected<void, QString> present(const GpuPicture& p) {
        QOpenGLContext* ctx = QOpenGLContext::currentContext();
        if (!ctx) return std::unexpected(QStringLiteral("no current OpenGL context"));
        QOpenGLFunctions* f = ctx->functions();
        const QSize size(static_cast<int>(p.width), static_cast<int>(p.height));
        if (ring_.empty() || (!p.any_ring && ring_.front().size != size)) {
            // The shown picture's texture goes only once a picture of the new ring is shown.
            release(retired_);
            retired_ = std::move(ring_);
            ring_.clear();
            if (auto made = make_ring(ctx, size, p.label); !made) return made;
        }
        Texture& t = ring_[static_cast<std::size_t>(p.slot) % ring_.size()];
        const auto t0 = std::chrono::steady_clock::now();
        clear_gl_errors(f);
        auto written = p.colour ? clear(f, t, *p.colour) : write(f, t, p);
        if (!written) return written;
        const auto upload = std::chrono::steady_clock::now() - t0;
        if (auto imported = import(t); !imported) return imported;
        setTexture(t.image.get());
        release(retired_);
        counters_->shown.fetch_add(1);
        counters_->shown_slot.store(p.slot % texture_ring_size);
        if (p.uploaded) p.uploaded(std::chrono::duration_cast<std::chrono::nanoseconds>(upload));
        return {};
    }

private:
    struct Texture {
        GLuint id = 0;
        QSize size;
        std::unique_ptr<QSGTexture> image;
    };
    using Ring = std::vector<Texture>;

    std::expected<void, QString> make_ring(QOpenGLContext* ctx, QSize size, const char* label) {
        QOpenGLFunctions* f = ctx->functions();
        using ObjectLabel = void(QOPENGLF_APIENTRYP)(GLenum, GLuint, GLsizei, const char*);
        ObjectLabel object_label = nullptr;
        if (ctx->hasExtension(QByteArrayLiteral("GL_KHR_debug")))
            object_label = reinterpret_cast<ObjectLabel>(ctx->getProcAddress("glObjectLabel"));
        const GLint format = ctx->isOpenGLES() ? GLint(GL_RGBA) : GLint(gl_rgba8);
        GLint previous = 0;
        f->glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
        clear_gl_errors(f);
        Ring ring(texture_ring_size);
        GLenum error = GL_NO_ERROR;
        for (Texture& t : ring) {
            f->glGenTextures(1, &t.id);
            t.size = size;
            f->glBindTexture(GL_TEXTURE_2D, t.id);
            f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            f->glTexImage2D(GL_TEXTURE_2D, 0, format, size.width(), size.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                            nullptr);
            if (object_label) object_label(gl_texture_label, t.id, -1, label);
            counters_->created.fetch_add(1);
            if ((error = f->glGetError()) != GL_NO_ERROR || t.id == 0) break;
        }
        f->glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
        if (error != GL_NO_ERROR || ring.back().id == 0) {
            release(ring);
            return std::unexpected(gl_error_text("the textures cannot be made", error));
        }
        ring_ = std::move(ring);
        counters_->ring_width.store(static_cast<std::uint32_t>(size.width()));
        counters_->ring_height.store(static_cast<std::uint32_t>(size.height()));
        return {};
    }

    std::expected<void, QString> write(QOpenGLFunctions* f, Texture& t, const GpuPicture& p) {
        GLint previous = 0;
        f->glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
        f->glBindTexture(GL_TEXTURE_2D, t.id);
        f->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        f->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, t.size.width(), t.size.height(), GL_RGBA, GL_UNSIGNED_BYTE,
                           p.pixels->data());
        f->glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
        if (const GLenum error = f->glGetError(); error != GL_NO_ERROR)
            return std::unexpected(gl_error_text("the picture cannot be written into its texture", error));
        return {};
    }

    // A render pass of its own: the texture as the target of a framebuffer, cleared.
    std::expected<void, QString> clear(QOpenGLFunctions* f, Texture& t, const QColor& colour) {
        GLint previous = 0;
        f->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
        if (!fbo_) f->glGenFramebuffers(1, &fbo_);
        f->glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.id, 0);
        const bool complete = f->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        if (complete) {
            GLfloat clear_value[4];
            GLboolean mask[4];
            f->glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_value);
            f->glGetBooleanv(GL_COLOR_WRITEMASK, mask);
            const GLboolean scissor = f->glIsEnabled(GL_SCISSOR_TEST);
            f->glDisable(GL_SCISSOR_TEST);
            f->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            f->glClearColor(colour.redF(), colour.greenF(), colour.blueF(), 1.0f);
            f->glClear(GL_COLOR_BUFFER_BIT);
            f->glClearColor(clear_value[0], clear_value[1], clear_value[2], clear_value[3]);
            f->glColorMask(mask[0], mask[1], mask[2], mask[3]);
            if (scissor) f->glEnable(GL_SCISSOR_TEST);
        }
        f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
        f->glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
        if (!complete) return std::unexpected(QStringLiteral("the texture cannot be drawn into"));
        if (const GLenum error = f->glGetError(); error != GL_NO_ERROR)
            return std::unexpected(gl_error_text("the colour cannot be drawn into its texture", error));
        return {};
    }

    // The texture as an image of the scene graph; made once per texture.
    std::expected<void, QString> import(Texture& t) {
        if (forced_failures.load() > 0 && forced_failures.fetch_sub(1) > 0)
            return std::unexpected(QStringLiteral("the texture cannot be imported (the device was lost)"));
        if (!t.image) {
            t.image.reset(QNativeInterface::QSGOpenGLTexture::fromNative(t.id, window_, t.size));
            if (!t.image) return std::unexpected(QStringLiteral("the scene graph cannot wrap the texture"));
        }
        return {};
    }

    void release(Ring& ring) {
        QOpenGLContext* ctx = QOpenGLContext::currentContext();
        for (Texture& t : ring) {
            t.image.reset();
            // Without a context the names are gone with it.
            if (t.id && ctx) ctx->functions()->glDeleteTextures(1, &t.id);
            counters_->destroyed.fetch_add(1);
        }
        ring.clear();
    }

    QQuickWindow* window_;
    std::shared_ptr<FrameView::Counters> counters_;
    Ring ring_, retired_;
    GLuint fbo_ = 0;
};

}  // namespace

FrameView::FrameView(QQuickItem* parent) : QQuickItem(parent), counters_(std::make_shared<Counters>()) {
    setFlag(ItemHasContents, true);
}

FrameView::~FrameView() { drop_pending(); }

void FrameView::fail_next_imports(int n) { forced_failures.store(n); }

void FrameView::drop_pending() {
    if (!pending_) return;
    GpuPicture p = std::move(*pending_);
    pending_.reset();
    if (p.release) p.release(std::move(p.pixels));
}

void FrameView::present(GpuPicture picture) {
    drop_pending();
    pending_ = std::move(picture);
    update();
}

FrameViewCounts FrameView::counts() const {
    const Counters& c = *counters_;
    return {c.created.load(), c.destroyed.load(), c.shown.load(), c.failed.load(), c.shown_slot.load(),
            c.ring_width.load(), c.ring_height.load()};
}

void FrameView::geometryChange(const QRectF& now, const QRectF& before) {
    QQuickItem::geometryChange(now, before);
    update();
}

// Render thread (or the UI thread with the basic loop), while the UI thread waits.
QSGNode* FrameView::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    auto* node = static_cast<FrameNode*>(old);
    if (pending_) {
        GpuPicture p = std::move(*pending_);
        pending_.reset();
        std::expected<void, QString> done = std::unexpected(QStringLiteral("the window is not drawn through OpenGL"));
        QSGRendererInterface* ri = window()->rendererInterface();
        if (ri && ri->graphicsApi() == QSGRendererInterface::OpenGL) {
            if (!node) node = new FrameNode(window(), counters_);
            // Raw OpenGL between the scene graph's own commands: it saves and restores its state.
            window()->beginExternalCommands();
            done = node->present(p);
            window()->endExternalCommands();
        }
        if (!done) {
            counters_->failed.fetch_add(1);
            if (p.import_failed) p.import_failed(done.error());
        }
        if (p.release) p.release(std::move(p.pixels));
    }
    // No node without a texture: the renderer draws every node it is given.
    if (node && !node->texture()) {
        delete node;
        return nullptr;
    }
    if (node) node->setRect(boundingRect());
    return node;
}

}  // namespace quillomare::exe::ui
