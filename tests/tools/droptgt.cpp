// A window at (x, y) of 400 x 400 (default 600, 200) that accepts any file drop, copies
// each dropped file into the folder given with --into (when given) and prints the local
// paths it got, and how long the data took, on stderr.
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QWidget>
#include <cstdio>
#include <cstring>

namespace {
QString g_into;

struct Target : QWidget {
    Target() { setAcceptDrops(true); }
    void dragEnterEvent(QDragEnterEvent* e) override { e->acceptProposedAction(); }
    void dragMoveEvent(QDragMoveEvent* e) override { e->acceptProposedAction(); }
    void dropEvent(QDropEvent* e) override {
        QElapsedTimer t;
        t.start();
        const auto urls = e->mimeData()->urls();
        std::fprintf(stderr, "target: drop urls=%d after %lld ms:", static_cast<int>(urls.size()),
                     static_cast<long long>(t.elapsed()));
        for (const auto& u : urls) {
            const auto path = u.toLocalFile();
            std::fprintf(stderr, " %s", path.toUtf8().constData());
            if (!g_into.isEmpty()) QFile::copy(path, QDir(g_into).filePath(QFileInfo(path).fileName()));
        }
        std::fprintf(stderr, "\n");
        e->acceptProposedAction();
    }
};
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int x = 600, y = 200;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--into") && i + 1 < argc)
            g_into = QString::fromLocal8Bit(argv[++i]);
        else if (!std::strcmp(argv[i], "--at") && i + 2 < argc) {
            x = std::atoi(argv[++i]);
            y = std::atoi(argv[++i]);
        }
    }
    Target w;
    w.setWindowTitle(QStringLiteral("qm-test-droptgt"));
    w.setGeometry(x, y, 400, 400);
    w.show();
    std::fprintf(stderr, "target: ready\n");
    return app.exec();
}
