// The page background made off the event loop: the picture of the scaled-down blur against
// the full-size one, a turned JPEG's cover size, the cache (one blur per key), a size change
// settled into one blur with the old picture shown meanwhile, a stale result never shown, an
// unreadable file, and the owner destroyed while its blur runs.

#include "TestKit.h"
#include "widgets/images/BlurredBackdrop.h"
#include "widgets/images/ImageEffects.h"

#include <QDir>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QThreadPool>
#include <memory>

namespace {

QString saved(const QString &name, const QImage &image, const char *format = "PNG") {
    const QString path = QDir(QDir::tempPath()).filePath(QStringLiteral("kovra_backdrop_") + name);
    QImageWriter writer(path, format);
    if (!writer.write(image)) return {};
    return path;
}

// Shapes and a gradient: a blur that loses more than a smaller copy would shows here.
QImage scene(QSize size, QColor tint) {
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, tint);
    gradient.setColorAt(1, QColor(240, 230, 200));
    p.fillRect(image.rect(), gradient);
    p.setBrush(QColor(20, 20, 20));
    p.drawEllipse(QRect(size.width() / 4, size.height() / 4, size.width() / 2, size.height() / 2));
    p.fillRect(QRect(size.width() / 10, size.height() / 10, size.width() / 8, size.height() / 2), Qt::white);
    return image;
}

// The mean difference per channel, 0 to 255.
double meanDifference(const QImage &a, const QImage &b) {
    const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int i = 0; i < x.width(); ++i)
            sum += std::abs(qRed(p[i]) - qRed(q[i])) + std::abs(qGreen(p[i]) - qGreen(q[i])) +
                   std::abs(qBlue(p[i]) - qBlue(q[i]));
    }
    return sum / (3.0 * x.width() * x.height());
}

bool waitIdle(BlurredBackdrop &b) {
    return TestKit::waitFor([&] { return !b.isPending(); });
}

} // namespace

class TestBlurredBackdrop : public QObject {
    Q_OBJECT

private slots:
    void init() { BlurredBackdrop::clearCache(); }

    void smallBlurLooksLikeTheFullOne_data() {
        QTest::addColumn<double>("blur");
        QTest::addColumn<QSize>("page");
        QTest::newRow("none") << 0.0 << QSize(400, 300);
        QTest::newRow("light") << 3.0 << QSize(400, 300);
        QTest::newRow("strong") << 20.0 << QSize(400, 300);
        QTest::newRow("strong, tall page") << 20.0 << QSize(300, 500);
    }
    void smallBlurLooksLikeTheFullOne() {
        QFETCH(double, blur);
        QFETCH(QSize, page);
        const QImage picture = scene(QSize(1200, 900), QColor(30, 60, 160));
        const QString file = saved(QStringLiteral("scene.png"), picture);
        QVERIFY(!file.isEmpty());
        // The earlier way: the whole picture scaled to cover the page, blurred at that size.
        QImage expected = picture.scaled(page, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        if (blur > 0) expected = ImageEffects::blurred(expected, blur);
        const QImage made = BlurredBackdrop::render(file, blur, page);
        QCOMPARE(made.size(), expected.size());
        const double difference = meanDifference(made, expected);
        QVERIFY2(difference < 4.0, qPrintable(QString::number(difference)));
    }

    void turnedJpegCoversThePage() {
        QImage picture = scene(QSize(600, 300), QColor(200, 40, 40));
        const QString path = QDir(QDir::tempPath()).filePath(QStringLiteral("kovra_backdrop_turned.jpg"));
        QImageWriter writer(path, "JPEG");
        writer.setTransformation(QImageIOHandler::TransformationRotate90);
        QVERIFY(writer.write(picture));
        QImageReader check(path);
        check.setAutoTransform(true);
        const QSize shown = check.read().size();
        QCOMPARE(shown, QSize(300, 600));
        QCOMPARE(BlurredBackdrop::render(path, 8, QSize(100, 200)).size(), QSize(100, 200));
        QCOMPARE(BlurredBackdrop::render(path, 0, QSize(150, 150)).size(), QSize(150, 300));
    }

    void unreadableFile() {
        const QString path = QDir(QDir::tempPath()).filePath(QStringLiteral("kovra_backdrop_broken.png"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a picture");
        file.close();
        QVERIFY(BlurredBackdrop::render(path, 5, QSize(100, 100)).isNull());
        BlurredBackdrop backdrop;
        backdrop.request(path, 5, QSize(100, 100));
        QVERIFY(waitIdle(backdrop));
        QVERIFY(backdrop.unreadable());
        QVERIFY(backdrop.pixmap().isNull());
        // Asked again: no new read of a file known to be unreadable.
        backdrop.request(path, 5, QSize(100, 100));
        QVERIFY(!backdrop.isPending());
        QCOMPARE(backdrop.renderCount(), 1);
    }

    void sameKeyBlursOnce() {
        const QString file = saved(QStringLiteral("once.png"), scene(QSize(800, 600), Qt::darkGreen));
        BlurredBackdrop first;
        first.request(file, 10, QSize(320, 240));
        QVERIFY(waitIdle(first));
        QCOMPARE(first.renderCount(), 1);
        QCOMPARE(first.pixmap().size(), QSize(320, 240));
        first.request(file, 10, QSize(320, 240));
        QVERIFY(!first.isPending());
        // A page opened again finds the picture made for the first.
        BlurredBackdrop second;
        second.request(file, 10, QSize(320, 240));
        QVERIFY(!second.isPending());
        QCOMPARE(second.renderCount(), 0);
        QCOMPARE(second.pixmap().size(), QSize(320, 240));
        // Another strength is another picture, made at once.
        second.request(file, 4, QSize(320, 240));
        QVERIFY(second.isPending());
        QVERIFY(waitIdle(second));
        QCOMPARE(second.renderCount(), 1);
    }

    void resizeSettlesIntoOneBlur() {
        const QString file = saved(QStringLiteral("drag.png"), scene(QSize(800, 600), Qt::darkBlue));
        BlurredBackdrop backdrop;
        backdrop.setSettleInterval(100);
        int changes = 0;
        connect(&backdrop, &BlurredBackdrop::changed, this, [&] { ++changes; });
        backdrop.request(file, 12, QSize(400, 300));
        QVERIFY(waitIdle(backdrop));
        QCOMPARE(changes, 1);
        const qint64 first = backdrop.pixmap().cacheKey();
        // A drag through five sizes within the settle time.
        for (int step = 1; step <= 5; ++step) {
            backdrop.request(file, 12, QSize(400 + 20 * step, 300 + 10 * step));
            // The old picture stays shown while the size settles.
            QCOMPARE(backdrop.pixmap().cacheKey(), first);
            QVERIFY(backdrop.isPending());
            QVERIFY(TestKit::flushEvents());
        }
        QVERIFY(waitIdle(backdrop));
        QCOMPARE(backdrop.renderCount(), 2);
        QCOMPARE(changes, 2);
        QCOMPARE(backdrop.pixmap().size(), QSize(500, 375));
        // Back to the first size: the cached picture, no blur.
        backdrop.request(file, 12, QSize(400, 300));
        QVERIFY(!backdrop.isPending());
        QCOMPARE(backdrop.pixmap().size(), QSize(400, 300));
        QCOMPARE(backdrop.renderCount(), 2);
    }

    void staleResultIsNotShown() {
        const QString red = saved(QStringLiteral("red.png"), scene(QSize(1600, 1200), QColor(250, 0, 0)));
        const QString blue = saved(QStringLiteral("blue.png"), scene(QSize(400, 300), QColor(0, 0, 250)));
        BlurredBackdrop backdrop;
        QList<QImage> shown;
        connect(&backdrop, &BlurredBackdrop::changed, this, [&] { shown << backdrop.pixmap().toImage(); });
        backdrop.request(red, 20, QSize(400, 300));
        backdrop.request(blue, 20, QSize(400, 300));
        QVERIFY(waitIdle(backdrop));
        QCOMPARE(backdrop.renderCount(), 2);
        QCOMPARE(shown.size(), 1);
        const QColor corner = shown.first().pixelColor(40, 40);
        QVERIFY2(corner.blue() > corner.red(), qPrintable(corner.name()));
        // The red one was made all the same and waits in the cache.
        backdrop.request(red, 20, QSize(400, 300));
        QVERIFY(!backdrop.isPending());
        QCOMPARE(backdrop.renderCount(), 2);
    }

    void clearedWhileMaking() {
        const QString file = saved(QStringLiteral("clear.png"), scene(QSize(1600, 1200), Qt::darkCyan));
        BlurredBackdrop backdrop;
        backdrop.request(file, 20, QSize(400, 300));
        backdrop.clear();
        QVERIFY(!backdrop.isPending());
        QThreadPool::globalInstance()->waitForDone();
        QVERIFY(TestKit::flushEvents());
        QVERIFY(backdrop.pixmap().isNull());
    }

    void ownerDestroyedWhileBlurring() {
        const QString file = saved(QStringLiteral("gone.jpg"), scene(QSize(3000, 2000), Qt::darkMagenta), "JPEG");
        for (int i = 0; i < 3; ++i) {
            auto backdrop = std::make_unique<BlurredBackdrop>();
            backdrop->request(file, 20, QSize(1000 + i, 700));
            QVERIFY(backdrop->isPending());
            backdrop.reset();
        }
        QThreadPool::globalInstance()->waitForDone();
        QVERIFY(TestKit::drainBackgroundTasks());
    }
};

KOVRA_TEST_MAIN(TestBlurredBackdrop)
#include "tst_blurred_backdrop.moc"
