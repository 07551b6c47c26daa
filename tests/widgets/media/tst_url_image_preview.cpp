// The image-reference preview line: the shortened reference (counting code points), nothing
// for an empty reference, the thumbnail's loaded, loading and broken states with the caption
// kept, and the square sizes with their gap.

#include "TestKit.h"
#include "http/FakeHttpServer.h"
#include "utils/files/PathUtils.h"
#include "widgets/images/ImageCache.h"
#include "widgets/images/ImageLoader.h"
#include "widgets/media/BackgroundImage.h"
#include "widgets/media/UrlImagePreview.h"

#include <QBuffer>
#include <QDir>
#include <QLabel>

using TestKit::FakeHttpServer;
using TestKit::Response;

namespace {

// Looks through all descendants and gives null when no QLabel has that name. emptyShowsNothing()
// relies on the null to prove that the caption was never built.
QLabel *label(const QWidget *w, const char *name) { return w->findChild<QLabel *>(QString::fromLatin1(name)); }
// isVisible() is true only when all ancestors are shown as well, so a test has to call
// preview.show() before asking. A child that doesn't exist counts as not shown, so a negated check
// passes both for a hidden part and for one that was never created.
bool shown(const QWidget *w, const char *name) {
    const QWidget *c = w->findChild<QWidget *>(QString::fromLatin1(name));
    return c && c->isVisible();
}

} // namespace

// One server runs for the whole class, while init() gives each data row a new home, empty caches
// and no routes. A picture loaded by one row therefore can't make a later row pass.
class TestUrlImagePreview : public QObject {
    Q_OBJECT

    QString m_home;
    // Started once in initTestCase(). Its routes are cleared before each row, so a test has to
    // register its own inside its body.
    FakeHttpServer m_server;

private slots:
    void initTestCase() { QVERIFY(m_server.start()); }
    void init() {
        m_home = TestKit::freshHome();
        PathUtils::init();
        QDir(ImageLoader::diskCachePath()).removeRecursively();
        ImageLoader::instance().resetNetworkForTests();
        ImageCache::clear();
        m_server.clearRoutes();
        QDir().mkpath(m_home + QStringLiteral("/bg"));
        QImage image(20, 20, QImage::Format_RGB32);
        // A QImage built from a size and format has uninitialized pixels, so it is filled before
        // it is saved.
        image.fill(Qt::cyan);
        QVERIFY(image.save(m_home + QStringLiteral("/bg/ok.png"), "PNG"));
    }

    void formatUrl_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");
        // The address up to its slash has 20 characters and 20 more follow, which makes 40: the
        // longest reference that is returned unchanged.
        const QString forty = QStringLiteral("https://example.com/") + QString(20, QLatin1Char('a'));
        QTest::newRow("40 whole") << forty << forty;
        // 20 characters plus the 21 letters a to u make 41, one over the limit. The first 18 and
        // the last 18 stay around three dots, so the five characters "m/abc" drop out.
        const QString fortyOne = QStringLiteral("https://example.com/abcdefghijklmnopqrstu");
        QTest::newRow("41 shortened") << fortyOne << QStringLiteral("https://example.co...defghijklmnopqrstu");
        // 41 code points, 43 UTF-16 units: an emoji at each cut stays whole.
        const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
        // 17 characters, an emoji, five x, an emoji and 17 characters. The 18th code point from
        // either end is an emoji, so a cut after 18 UTF-16 units would split its surrogate pair.
        const QString mixed = QStringLiteral("rel://pics/abcdef") + smile + QString(5, QLatin1Char('x')) + smile +
                              QStringLiteral("bcdefghijklmnopqr");
        QTest::newRow("surrogate pairs") << mixed
                                         << QStringLiteral("rel://pics/abcdef") + smile + QStringLiteral("...") +
                                                smile + QStringLiteral("bcdefghijklmnopqr");
    }
    void formatUrl() {
        QFETCH(QString, url);
        QFETCH(QString, expected);
        QCOMPARE(UrlImagePreview::formatUrl(url), expected);
        // A shortened reference has 18 + 3 + 18 = 39 code points. The length is taken through
        // toUcs4() because size() counts UTF-16 units and would give 41 for the emoji row.
        if (url.toUcs4().size() > 40) QCOMPARE(UrlImagePreview::formatUrl(url).toUcs4().size(), 39);
    }

    // A null QString and an empty one differ in isNull() but both have to count as no reference.
    void emptyShowsNothing_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("null") << QString();
        QTest::newRow("empty") << QStringLiteral("");
    }
    void emptyShowsNothing() {
        QFETCH(QString, url);
        UrlImagePreview preview(url, 28, QStringLiteral("Preview:"));
        preview.show();
        // The size stays zero even though show() was called and both a thumbnail size and a
        // caption were passed in.
        QCOMPARE(preview.size(), QSize(0, 0));
        QCOMPARE(preview.sizeHint(), QSize(0, 0));
        QVERIFY(!label(&preview, "previewCaption"));
    }

    // The visible column names the state part that must appear. An empty value means that the
    // picture loads and neither part is shown.
    void states_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("visible");
        QTest::newRow("existing rel:// file") << "ok"
                                              << "";
        QTest::newRow("missing file") << "missing"
                                      << "previewBroken";
        QTest::newRow("404") << "404"
                             << "previewBroken";
    }
    void states() {
        QFETCH(QString, kind);
        QFETCH(QString, visible);
        m_server.on("GET", QStringLiteral("/gone.png"), Response::withStatus(404));
        const QString url = kind == QLatin1String("ok")        ? QStringLiteral("rel://bg/ok.png")
                            : kind == QLatin1String("missing") ? QStringLiteral("rel://bg/missing.png")
                                                               : m_server.url(QStringLiteral("/gone.png")).toString();
        UrlImagePreview preview(url, 28, QStringLiteral("Background Image:"));
        preview.resize(600, 40);
        preview.show();
        auto *image = preview.findChild<BackgroundImage *>(QStringLiteral("previewImage"));
        QVERIFY(image);
        if (visible.isEmpty()) {
            // Checked right after show() without waiting: a local file has to be loaded by then.
            // The failing rows are given time instead, since their state may arrive through the
            // event loop.
            QCOMPARE(image->state(), BackgroundImage::State::Loaded);
            QVERIFY(!shown(&preview, "previewBroken") && !shown(&preview, "previewLoading"));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(shown(&preview, visible.toLatin1().constData()), TestKit::kPatienceMs);
        }
        QCOMPARE(label(&preview, "previewCaption")->text(), QStringLiteral("Background Image:"));
        QCOMPARE(label(&preview, "previewReference")->text(), UrlImagePreview::formatUrl(url));
        // With QLabel's default format a reference that looks like markup would be rendered as
        // rich text.
        QCOMPARE(label(&preview, "previewReference")->textFormat(), Qt::PlainText);
    }

    void delayedAnswerShowsTheImageIconFirst() {
        QImage image(20, 20, QImage::Format_RGB32);
        image.fill(Qt::magenta);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        // The PNG bytes go out as the body under an image type. The 300 ms delay leaves time to
        // see the loading state before the answer comes.
        m_server.on("GET", QStringLiteral("/slow.png"), Response::text(bytes, 200, "image/png").delayed(300));
        UrlImagePreview preview(m_server.url(QStringLiteral("/slow.png")).toString(), 32, QStringLiteral("Preview:"));
        preview.show();
        QVERIFY(shown(&preview, "previewLoading"));
        auto *thumb = preview.findChild<BackgroundImage *>(QStringLiteral("previewImage"));
        QTRY_COMPARE_WITH_TIMEOUT(thumb->state(), BackgroundImage::State::Loaded, TestKit::kPatienceMs);
        // The thumbnail's state can change before the icon is hidden, so pending events are
        // handled before the icon is checked.
        QVERIFY(TestKit::flushEvents());
        QVERIFY(!shown(&preview, "previewLoading"));
    }

    void squareSizesAndGap_data() {
        QTest::addColumn<int>("size");
        QTest::newRow("28") << 28;
        QTest::newRow("32") << 32;
    }
    void squareSizesAndGap() {
        QFETCH(int, size);
        UrlImagePreview preview(QStringLiteral("rel://bg/ok.png"), size, QStringLiteral("Preview:"));
        preview.resize(400, 40);
        preview.show();
        QVERIFY(QTest::qWaitForWindowExposed(&preview));
        QWidget *thumb = preview.findChild<QWidget *>(QStringLiteral("previewThumbnail"));
        QCOMPARE(thumb->size(), QSize(size, size));
        // QRect::right() is the last pixel inside, hence the + 1. With a 28 pixel thumbnail at x =
        // 0, right() is 27 and the caption starts at 36, which leaves a gap of 8.
        QCOMPARE(label(&preview, "previewCaption")->geometry().left(), thumb->geometry().right() + 1 + 8);
        // Rounded corners: the corner pixel of the thumbnail's picture is clipped away.
        auto *image = preview.findChild<BackgroundImage *>(QStringLiteral("previewImage"));
        QVERIFY(!image->mask().contains(QPoint(0, 0)));
        // The centre must lie inside the mask, because an empty mask would pass the corner check
        // too.
        QVERIFY(image->mask().contains(QPoint(size / 2, size / 2)));
    }

    // A long reference is elided at the end, the caption kept.
    void narrowRowElides() {
        // 9 + 30 + 4 = 43 characters, so formatUrl() already shortens this reference before the
        // row's width has any effect.
        const QString url = QStringLiteral("rel://bg/") + QString(30, QLatin1Char('n')) + QStringLiteral(".png");
        UrlImagePreview preview(url, 28, QStringLiteral("P:"));
        // After the thumbnail and its gap, 90 pixels remain for the caption and the reference
        // together.
        preview.resize(28 + 8 + 90, 30);
        preview.show();
        QCOMPARE(label(&preview, "previewCaption")->text(), QStringLiteral("P:"));
        const QString text = label(&preview, "previewReference")->text();
        QVERIFY2(text.endsWith(QChar(0x2026)), qPrintable(text));
        // The ellipsis is a single character, so chopped(1) removes exactly that. What is left
        // must begin the shortened reference, which shows that the elision works on formatUrl()'s
        // result.
        QVERIFY(UrlImagePreview::formatUrl(url).startsWith(text.chopped(1)));
    }
};

KOVRA_TEST_MAIN(TestUrlImagePreview)
#include "tst_url_image_preview.moc"
