// The web bridge's QR picture: its size follows the version the encoder chose, its pixels
// are exact black and white modules in a white quiet zone, and an independent decoder
// (zbarimg) reads the address back.

#include "exe/ui_logic/qr_image.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace quillomare::exe::ui_logic::qr_image_test {
namespace {

QImage picture(const QrImage& qr) {
    return QImage(qr.rgba.data(), qr.side, qr.side, qr.side * 4, QImage::Format_RGBA8888).copy();
}

TEST(QrImage, SizesPixelsAndDecoding) {
    const QString zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    ASSERT_FALSE(zbarimg.isEmpty()) << "zbarimg is missing (scripts/install-deps installs zbar-tools)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::vector<std::string> texts = {
        "1",
        "http://192.0.2.7:41418/",
        "https://[2001:db8::17]:41418/?from=desk",
        std::string("http://desk.example/") + std::string(200, 'a'),
        std::string(900, 'Z') + "lower case and 12345",
        std::string(2000, '7'),  // numeric runs pack tighter
    };
    int previous_version = 0;
    for (const auto& text : texts) {
        SCOPED_TRACE(text.substr(0, 40));
        const auto qr = qr_image(text);
        ASSERT_FALSE(qr.empty());
        ASSERT_GE(qr.version, 1);
        ASSERT_LE(qr.version, 40);
        const int modules = 17 + 4 * qr.version;
        EXPECT_EQ(qr.side, modules * 6 + 36);
        ASSERT_EQ(qr.rgba.size(), static_cast<std::size_t>(qr.side) * qr.side * 4);
        const QImage img = picture(qr);
        // The quiet zone is white; the finder pattern's corner module is black, 6 x 6.
        EXPECT_EQ(img.pixel(17, 17), qRgb(255, 255, 255));
        EXPECT_EQ(img.pixel(18, 18), qRgb(0, 0, 0));
        EXPECT_EQ(img.pixel(23, 23), qRgb(0, 0, 0));
        EXPECT_EQ(qAlpha(img.pixel(0, 0)), 255);
        for (int i = 0; i < qr.side * qr.side; ++i) {
            const auto* p = &qr.rgba[static_cast<std::size_t>(i) * 4];
            ASSERT_TRUE((p[0] == 0 || p[0] == 255) && p[0] == p[1] && p[1] == p[2] && p[3] == 255);
        }
        if (text.size() > 1) {
            EXPECT_GE(qr.version, previous_version);
        }
        previous_version = qr.version;

        const QString file = dir.filePath(QStringLiteral("qr.png"));
        ASSERT_TRUE(img.save(file));
        QProcess zbar;
        zbar.start(zbarimg, {QStringLiteral("--raw"), QStringLiteral("-q"), file});
        ASSERT_TRUE(zbar.waitForFinished(30000));
        EXPECT_EQ(zbar.exitCode(), 0);
        EXPECT_EQ(zbar.readAllStandardOutput().trimmed().toStdString(), text);
    }
}

TEST(QrImage, TooLongOrEmptyGivesNoImage) {
    EXPECT_TRUE(qr_image(std::string(3000, 'x')).empty());
    EXPECT_TRUE(qr_image("").empty());
    EXPECT_EQ(qr_image(std::string(3000, 'x')).rgba.size(), 0u);
}

}  // namespace
}  // namespace quillomare::exe::ui_logic::qr_image_test
