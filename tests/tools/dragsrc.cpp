// A window at (x, y) of 400 x 400 (default 0, 0); a left press in it starts a copy drag of
// the files named on the command line (or, with --text, of a plain text). Prints the drag's
// result on stderr.
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <cstdio>
#include <cstring>

namespace {
QList<QUrl> g_urls;
bool g_text = false;

struct Source : QWidget {
    void mousePressEvent(QMouseEvent*) override {
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        if (g_text)
            data->setText(QStringLiteral("just some text"));
        else
            data->setUrls(g_urls);
        drag->setMimeData(data);
        std::fprintf(stderr, "source: drag started\n");
        const auto result = drag->exec(Qt::CopyAction);
        std::fprintf(stderr, "source: drag result=%d\n", static_cast<int>(result));
    }
};
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int x = 0, y = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--text"))
            g_text = true;
        else if (!std::strcmp(argv[i], "--at") && i + 2 < argc) {
            x = std::atoi(argv[++i]);
            y = std::atoi(argv[++i]);
        } else
            g_urls << QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i]));
    }
    Source w;
    w.setWindowTitle(QStringLiteral("qm-test-dragsrc"));
    w.setGeometry(x, y, 400, 400);
    w.show();
    std::fprintf(stderr, "source: ready\n");
    return app.exec();
}
