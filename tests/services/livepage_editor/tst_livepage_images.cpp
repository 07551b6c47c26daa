// The pictures of a generation request: JPEG at quality 85 with the longer side at most 1024
// (halves rounded up), transparency on white, GIF bytes unchanged, failures left out.
#include "TaskWait.h"
#include "TestKit.h"
#include "services/livepage_editor/LivePageImages.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTest>

namespace {

// Hands the path back so that a test can create a file and name it in one expression. A file that
// can't be opened gives an empty string, which then goes on to the code under test as its path.
// The bytes are on disk on return, because QFile closes when it leaves scope.
QString write(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(bytes);
    return path;
}

QByteArray png(int w, int h, bool transparentHalf = false) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(QColor(200, 40, 40));
    if (transparentHalf) {
        QPainter p(&image);
        // Source mode replaces the pixels together with their alpha. With the default blending, a
        // fully transparent fill would leave the red as it was.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(0, 0, w / 2, h, Qt::transparent);
    }
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    image.save(&b, "PNG");
    return bytes;
}

// Another prefix or broken data gives a null image, so a check of the size or of isNull() fails
// instead of crashing.
QImage decodeJpeg(const QString &url) {
    const QString prefix = QStringLiteral("data:image/jpeg;base64,");
    if (!url.startsWith(prefix)) return {};
    return QImage::fromData(QByteArray::fromBase64(url.mid(prefix.size()).toLatin1()), "JPEG");
}

} // namespace

class TestLivePageImages : public QObject {
    Q_OBJECT
    QString m_home;
private slots:
    void init() { m_home = TestKit::freshHome(); }

    void sizes_data() {
        QTest::addColumn<QSize>("in");
        QTest::addColumn<QSize>("out");
        QTest::newRow("2048x1024") << QSize(2048, 1024) << QSize(1024, 512);
        // Half of 1025 is 512.5, the case that tells rounding up from cutting off.
        QTest::newRow("2048x1025") << QSize(2048, 1025) << QSize(1024, 513);
        QTest::newRow("1024x1024") << QSize(1024, 1024) << QSize(1024, 1024);
        // The height is the longer side here: 300 * 1024 / 3000 = 102.4, which gives 102.
        QTest::newRow("300x3000") << QSize(300, 3000) << QSize(102, 1024);
    }
    void sizes() {
        QFETCH(QSize, in);
        QFETCH(QSize, out);
        // The arithmetic is checked by itself first, then again in the decoded JPEG, so a failure
        // shows which of the two is wrong.
        QCOMPARE(LivePageImages::targetSize(in), out);
        const QString path = write(m_home + QStringLiteral("/p.png"), png(in.width(), in.height()));
        const std::optional<QString> url = LivePageImages::processImage(path);
        QVERIFY(url);
        const QImage sent = decodeJpeg(*url);
        QCOMPARE(sent.size(), out);
    }

    // The JPEG is the one quality 85 gives for the scaled picture.
    void qualityEighty5() {
        const QString path = write(m_home + QStringLiteral("/q.png"), png(640, 480));
        const std::optional<QString> url = LivePageImages::processImage(path);
        QVERIFY(url);
        // 640x480 is under the limit, so no scaling comes in between and the same encoder must
        // give the very same bytes.
        QImage flat(640, 480, QImage::Format_RGB32);
        flat.fill(QColor(200, 40, 40));
        QByteArray want;
        QBuffer b(&want);
        b.open(QIODevice::WriteOnly);
        flat.save(&b, "JPEG", 85);
        QCOMPARE(*url, QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(want.toBase64()));
    }

    void transparentOnWhite() {
        const QString path = write(m_home + QStringLiteral("/t.png"), png(200, 100, true));
        const QImage sent = decodeJpeg(LivePageImages::processImage(path).value_or(QString()));
        QVERIFY(!sent.isNull());
        // Both samples lie far from the edge at x = 100, where JPEG mixes neighbouring colours;
        // the loose bounds allow for its losses elsewhere.
        const QColor left = sent.pixelColor(20, 50);
        QVERIFY2(left.red() > 240 && left.green() > 240 && left.blue() > 240, qPrintable(left.name()));
        const QColor right = sent.pixelColor(180, 50);
        QVERIFY2(right.red() > 150 && right.green() < 90, qPrintable(right.name()));
    }

    void gifBytesUnchanged() {
        // The bytes need not even be a GIF: the extension decides, in any case.
        const QByteArray bytes = png(3000, 3000);
        // At 3000x3000 the picture would be shrunk if it were treated as a PNG, so equal bytes
        // prove that it was passed through.
        const QString path = write(m_home + QStringLiteral("/a.GIF"), bytes);
        QCOMPARE(LivePageImages::processImage(path).value_or(QString()),
                 QStringLiteral("data:image/gif;base64,") + QString::fromLatin1(bytes.toBase64()));
    }

    void decidedByContent() {
        // A PNG named .jpg is still read.
        const QString path = write(m_home + QStringLiteral("/named.jpg"), png(50, 40));
        QCOMPARE(decodeJpeg(LivePageImages::processImage(path).value_or(QString())).size(), QSize(50, 40));
    }

    void failuresLeftOut() {
        const QString good = write(m_home + QStringLiteral("/g.png"), png(10, 10));
        const QString broken = write(m_home + QStringLiteral("/b.png"), QByteArray("not a picture"));
        // Four paths go in and two URLs come out: a bad file neither stops the others nor leaves
        // an empty entry, and a path given twice is sent twice.
        const QStringList urls = TestKit::wait(
            LivePageImages::convertAll({m_home + QStringLiteral("/missing.png"), broken, good, good}));
        QCOMPARE(urls.size(), 2);
        QVERIFY(urls[0].startsWith(QStringLiteral("data:image/jpeg;base64,")));
        QCOMPARE(urls[0], urls[1]);
    }
};

KOVRA_TEST_MAIN(TestLivePageImages)
#include "tst_livepage_images.moc"
