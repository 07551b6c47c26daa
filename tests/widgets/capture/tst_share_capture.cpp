// The share picture drawn band by band: the same pixels as one pass at a whole and at a
// capped (fractional) pixel ratio whatever the bands' heights, the window served between
// bands, and a capture cancelled, or its widget resized or destroyed, ending with no picture.

#include "TestKit.h"
#include "widgets/capture/ShareCapture.h"

#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

namespace {

// Rows of text on half-transparent bubbles over a painted background: what a band edge
// drawn twice or not at all would change.
class Region : public QWidget {
public:
    explicit Region(int rows) {
        setAttribute(Qt::WA_StyledBackground);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(8, 8, 8, 8);
        for (int i = 0; i < rows; ++i) {
            auto *label = new QLabel(QStringLiteral("Row %1 — some words that wrap over the width of the bubble, "
                                                    "twice or three times, in *plain* text.")
                                         .arg(i),
                                     this);
            label->setWordWrap(true);
            label->setStyleSheet(QStringLiteral("background: rgba(40, 40, 200, 120); color: white; "
                                                "border-radius: 9px; padding: 5px;"));
            column->addWidget(label);
        }
        resize(300, column->totalHeightForWidth(300));
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        QLinearGradient g(0, 0, width(), height());
        g.setColorAt(0, QColor(10, 90, 60, 200));
        g.setColorAt(1, QColor(200, 120, 20, 230));
        p.fillRect(rect(), g);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(255, 255, 255, 90), 1.5));
        for (int y = 0; y < height(); y += 37) p.drawLine(QPointF(0, y + 0.3), QPointF(width(), y + 20.7));
    }
};

// The largest difference of one channel of one pixel: rows clipped at a band's edge are
// rasterised through the clip's own path, which may round a gradient or an edge's coverage
// one step apart; a row drawn twice or missed differs by far more.
int largestDifference(const QImage &a, const QImage &b) {
    if (a.size() != b.size()) return 256;
    int most = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto *p = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *q = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            most = std::max({most, std::abs(qRed(p[x]) - qRed(q[x])), std::abs(qGreen(p[x]) - qGreen(q[x])),
                             std::abs(qBlue(p[x]) - qBlue(q[x])), std::abs(qAlpha(p[x]) - qAlpha(q[x]))});
    }
    return most;
}

constexpr int kRounding = 2;

QImage served(QWidget *region, ShareCapture::Served options) {
    std::optional<QImage> out;
    auto run = [](QPointer<QWidget> r, ShareCapture::Served o, std::optional<QImage> &result) -> QCoro::Task<> {
        result = co_await ShareCapture::renderServed(r, std::move(o));
    };
    if (!TestKit::runTask(run(QPointer<QWidget>(region), std::move(options), out))) return {};
    return out.value_or(QImage());
}

} // namespace

class TestShareCapture : public QObject {
    Q_OBJECT

private slots:
    void bandsGiveTheSamePicture_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<int>("firstBand");
        QTest::newRow("ratio 3, thin bands") << 12 << 3.0 << 16;
        QTest::newRow("ratio 3, odd bands") << 12 << 3.0 << 97;
        QTest::newRow("capped ratio, thin bands") << 12 << 1.37 << 16;
        QTest::newRow("ratio 1, one band") << 4 << 1.0 << 100000;
    }
    void bandsGiveTheSamePicture() {
        QFETCH(int, rows);
        QFETCH(double, ratio);
        QFETCH(int, firstBand);
        Region region(rows);
        const QImage whole = ShareCapture::render(&region, ratio);
        QVERIFY(!whole.isNull());
        QCOMPARE(whole.width(), int(region.width() * ratio));
        QCOMPARE(whole.height(), int(region.height() * ratio));
        // Bands of one height throughout.
        ShareCapture::Strips strips(&region, ratio);
        while (!strips.done()) strips.drawNext(&region, firstBand);
        const int bandsOfOneHeight = largestDifference(strips.image(), whole);
        QVERIFY2(bandsOfOneHeight <= kRounding, qPrintable(QString::number(bandsOfOneHeight)));
        // Bands that grow and shrink with their cost, the event loop between them.
        ShareCapture::Served options;
        options.pixelRatio = ratio;
        options.firstRows = firstBand;
        QList<double> progress;
        options.progress = [&](double done) { progress << done; };
        const int servedBands = largestDifference(served(&region, options), whole);
        QVERIFY2(servedBands <= kRounding, qPrintable(QString::number(servedBands)));
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last(), 1.0);
        QVERIFY(std::is_sorted(progress.begin(), progress.end()));
    }

    void tallPictureIsCapped() {
        Region region(3);
        region.resize(200, 20000);
        const QImage image = ShareCapture::render(&region);
        QCOMPARE(image.height(), ShareCapture::kMaxSide);
        QCOMPARE(image.width(), int(200 * (double(ShareCapture::kMaxSide) / 20000)));
    }

    void windowAnswersBetweenBands() {
        Region region(40);
        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, this, [&] { ++ticks; });
        timer.start(0);
        ShareCapture::Served options;
        options.firstRows = 16;
        int bands = 0;
        options.progress = [&](double) { ++bands; };
        QVERIFY(!served(&region, options).isNull());
        QVERIFY(bands > 3);
        QVERIFY2(ticks >= bands - 1, qPrintable(QStringLiteral("%1 ticks, %2 bands").arg(ticks).arg(bands)));
    }

    void cancelledResizedOrDestroyedGivesNothing() {
        {
            Region region(30);
            ShareCapture::Served options;
            options.firstRows = 16;
            int bands = 0;
            options.progress = [&](double) { ++bands; };
            options.cancelled = [&] { return bands >= 2; };
            QVERIFY(served(&region, options).isNull());
            QCOMPARE(bands, 2);
        }
        {
            Region region(30);
            ShareCapture::Served options;
            options.firstRows = 16;
            options.progress = [&](double) { region.resize(region.width() + 1, region.height()); };
            QVERIFY(served(&region, options).isNull());
        }
        {
            auto region = std::make_unique<Region>(30);
            ShareCapture::Served options;
            options.firstRows = 16;
            options.progress = [&](double) { region.reset(); };
            QVERIFY(served(region.get(), options).isNull());
            QVERIFY(!region);
        }
        QVERIFY(ShareCapture::render(nullptr).isNull());
    }
};

KOVRA_TEST_MAIN(TestShareCapture)
#include "tst_share_capture.moc"
