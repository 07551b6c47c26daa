// The background picture: nothing for an empty reference, the centre of a local picture
// covering the area whatever the reference's form, the error view for missing files and
// inline data, web pictures with the placeholder first and from the disk cache the next time,
// and the opacity blending with what lies behind.

#include "TaskWait.h"
#include "TestKit.h"
#include "http/FakeHttpServer.h"
#include "services/http/HttpClient.h"
#include "utils/files/PathUtils.h"
#include "widgets/images/ImageCache.h"
#include "widgets/images/ImageLoader.h"
#include "widgets/media/BackgroundImage.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QLabel>
#include <QNetworkAccessManager>

using TestKit::FakeHttpServer;
using TestKit::Response;

namespace {

// 200 x 100: blue side bands 50 px wide around a green centre square.
QImage banded() {
    QImage image(200, 100, QImage::Format_RGB32);
    image.fill(Qt::blue);
    // Columns 50 to 149 turn green, which makes a 100 x 100 square. Covering a 100 x 100 area
    // needs no scaling and cuts 50 px from each side, so exactly the green part remains.
    for (int x = 50; x < 150; ++x)
        for (int y = 0; y < 100; ++y) image.setPixelColor(x, y, Qt::green);
    return image;
}

// The buffer writes straight into the byte array. PNG keeps colours exactly, so the served picture
// has the same pixels as the one on disk.
QByteArray pngBytes(const QImage &image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QWidget *namedView(QWidget *parent, const char *name) {
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// A red surface with the picture over it, 100 x 100.
struct Stage {
    // The surface owns the picture as its child, so the end of a Stage destroys both.
    QWidget surface;
    BackgroundImage *image = nullptr;
    explicit Stage(const QString &path, double opacity = 1.0) {
        surface.setAutoFillBackground(true);
        QPalette p = surface.palette();
        // Red occurs in none of the test pictures. Red at a point therefore means that nothing
        // covers it, or that the picture there is translucent.
        p.setColor(QPalette::Window, Qt::red);
        surface.setPalette(p);
        surface.resize(100, 100);
        image = new BackgroundImage(
            path, opacity, [](QWidget *w) { return namedView(w, "placeholder"); },
            [](QWidget *w) { return namedView(w, "errorView"); }, &surface);
        // No layout manages the surface, so the picture gets its size by hand.
        image->setGeometry(0, 0, 100, 100);
        surface.show();
    }
    // grab() renders the surface together with its children, so the colour is the blended result
    // and not a pixel of the source picture.
    QColor at(int x, int y) { return surface.grab().toImage().pixelColor(x, y); }
    // Null means that the view was never made or is already gone. The tests use this to tell
    // absence from mere hiding.
    QWidget *view(const char *name) const { return image->findChild<QWidget *>(QString::fromLatin1(name)); }
};

qint64 folderBytes(const QString &folder) {
    qint64 total = 0;
    // Hidden files are included because the iterator would otherwise skip them and the sum would
    // be too small. A folder that does not exist gives 0.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

} // namespace

class TestBackgroundImage : public QObject {
    Q_OBJECT

    QString m_home;
    // One server runs for the whole class. init() clears its routes and requests, so the request
    // counts in each test start at zero.
    FakeHttpServer m_server;

private slots:
    void initTestCase() { QVERIFY(m_server.start()); }
    void init() {
        m_home = TestKit::freshHome();
        PathUtils::init();
        // The cache folder goes before the network is reset, so the new access manager starts over
        // an empty folder. The decoded pictures in memory are dropped as well, or an earlier
        // test's picture could answer for this one.
        QDir(ImageLoader::diskCachePath()).removeRecursively();
        ImageLoader::instance().resetNetworkForTests();
        ImageCache::clear();
        m_server.clearRoutes();
        m_server.clearRequests();
        // Saving an image does not create missing folders.
        QDir().mkpath(m_home + QStringLiteral("/bg"));
        QVERIFY(banded().save(m_home + QStringLiteral("/bg/a.png"), "PNG"));
    }

    void emptyShowsNothing_data() {
        QTest::addColumn<QString>("path");
        // A null and an empty QString differ in isNull() but not in isEmpty(). Both must count as
        // no picture.
        QTest::newRow("null") << QString();
        QTest::newRow("empty") << QStringLiteral("");
    }
    void emptyShowsNothing() {
        QFETCH(QString, path);
        Stage stage(path);
        QCOMPARE(stage.image->state(), BackgroundImage::State::Empty);
        QVERIFY(!stage.view("placeholder"));
        QVERIFY(!stage.view("errorView"));
        QCOMPARE(stage.at(50, 50), QColor(Qt::red));
    }

    void localReferences_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("rel://") << "rel";
        QTest::newRow("file://") << "file";
        QTest::newRow("plain path") << "plain";
    }
    void localReferences() {
        QFETCH(QString, kind);
        const QString absolute = m_home + QStringLiteral("/bg/a.png");
        const QString path = kind == QLatin1String("rel")    ? QStringLiteral("rel://bg/a.png")
                             : kind == QLatin1String("file") ? QStringLiteral("file://") + absolute
                                                             : absolute;
        Stage stage(path);
        // The state is read straight after construction, so a local picture has to be loaded
        // without a turn of the event loop.
        QCOMPARE(stage.image->state(), BackgroundImage::State::Loaded);
        // The centre square covers the area: green to every edge, no blue band.
        for (const QPoint p : {QPoint(1, 1), QPoint(98, 1), QPoint(1, 98), QPoint(98, 98), QPoint(50, 50)}) {
            // Stretching the picture would leave blue bands 25 px wide, seen at x = 1 and x = 98.
            // Fitting it inside would make it 50 px high and show red at the top and bottom.
            const QColor c = stage.at(p.x(), p.y());
            QVERIFY2(c.green() > 200 && c.blue() < 40 && c.red() < 40, qPrintable(c.name()));
        }
    }

    void unusableReferencesShowTheErrorView_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("missing file") << QStringLiteral("rel://bg/missing.png");
        // The bytes are a valid PNG, so the failure comes from the form of the reference and not
        // from its contents.
        QTest::newRow("inline data") << QString(QStringLiteral("data:image/png;base64,") +
                                                QString::fromLatin1(pngBytes(banded()).toBase64()));
    }
    void unusableReferencesShowTheErrorView() {
        QFETCH(QString, path);
        Stage stage(path);
        QCOMPARE(stage.image->state(), BackgroundImage::State::Failed);
        QVERIFY(stage.view("errorView") && stage.view("errorView")->isVisible());
        QVERIFY(!stage.view("placeholder"));
    }

    void webPictureComesFromDiskTheSecondTime() {
        // The max-age of a day lets the disk cache answer later without asking the server. The
        // delay of 150 ms keeps the Loading state long enough to be observed.
        m_server.on(
            "GET", QStringLiteral("/bg.png"),
            Response::text(pngBytes(banded()), 200, "image/png").header("Cache-Control", "max-age=86400").delayed(150));
        const QString url = m_server.url(QStringLiteral("/bg.png")).toString();
        {
            Stage stage(url);
            QCOMPARE(stage.image->state(), BackgroundImage::State::Loading);
            QVERIFY(stage.view("placeholder") && stage.view("placeholder")->isVisible());
            QTRY_COMPARE_WITH_TIMEOUT(stage.image->state(), BackgroundImage::State::Loaded, TestKit::kPatienceMs);
            // Pending events run first, so that a placeholder removed by a deferred deletion is
            // gone when it is looked up.
            QVERIFY(TestKit::flushEvents());
            QVERIFY(!stage.view("placeholder"));
        }
        QCOMPARE(m_server.requests().size(), 1);

        // A restart: no decoded picture in memory, a new access manager over the same folder.
        ImageCache::clear();
        ImageLoader::instance().resetNetworkForTests();
        Stage again(url);
        // The placeholder appears even when the disk has the picture, because that load also
        // finishes later and not in the constructor.
        QVERIFY(again.view("placeholder"));
        QTRY_COMPARE_WITH_TIMEOUT(again.image->state(), BackgroundImage::State::Loaded, TestKit::kPatienceMs);
        // From the disk: the server was not asked again (how fast that is, is the load's business).
        QCOMPARE(m_server.requests().size(), 1);
        // Green all through once the fade-in ends.
        QTRY_VERIFY_WITH_TIMEOUT(again.at(50, 50).green() > 200 && again.at(50, 50).red() < 40, TestKit::kPatienceMs);
    }

    void webFailureShowsTheErrorView() {
        m_server.on("GET", QStringLiteral("/gone.png"), Response::withStatus(404));
        Stage stage(m_server.url(QStringLiteral("/gone.png")).toString());
        QTRY_COMPARE_WITH_TIMEOUT(stage.image->state(), BackgroundImage::State::Failed, TestKit::kPatienceMs);
        QVERIFY(stage.view("errorView") && stage.view("errorView")->isVisible());
    }

    void opacityBlendsWithWhatLiesBehind() {
        // The 50 x 50 picture must be enlarged to cover the area. Half of red 255 and half of blue
        // 255 give about 128 each, and the tolerance of 6 allows for rounding.
        QImage blue(50, 50, QImage::Format_RGB32);
        blue.fill(Qt::blue);
        QVERIFY(blue.save(m_home + QStringLiteral("/bg/blue.png"), "PNG"));
        Stage stage(QStringLiteral("rel://bg/blue.png"), 0.5);
        const QColor c = stage.at(50, 50);
        QVERIFY2(std::abs(c.red() - 128) < 6 && std::abs(c.blue() - 128) < 6 && c.green() < 6, qPrintable(c.name()));
        stage.image->setOpacity(1.0);
        // The comparison is exact and does not wait: a new opacity must show in the next grab, and
        // at 1.0 no red may remain.
        QCOMPARE(stage.at(50, 50), QColor(Qt::blue));
    }

    // Provider requests go through the shared layer, which has no disk cache.
    void modelRequestsStayOffTheDisk() {
        m_server.on("POST", QStringLiteral("/v1/chat"), Response::json(R"({"ok":true})"));
        m_server.on("GET", QStringLiteral("/pic.png"),
                    Response::text(pngBytes(banded()), 200, "image/png").header("Cache-Control", "max-age=86400"));
        {
            // A web picture is loaded first so that the cache folder has contents. With an empty
            // folder, equal sizes before and after could also mean that the wrong folder was
            // measured.
            Stage stage(m_server.url(QStringLiteral("/pic.png")).toString());
            QTRY_COMPARE_WITH_TIMEOUT(stage.image->state(), BackgroundImage::State::Loaded, TestKit::kPatienceMs);
        }
        const qint64 before = folderBytes(ImageLoader::diskCachePath());
        QVERIFY(before > 0);
        QVERIFY(!Http::manager()->cache());
        const Json reply = TestKit::wait(
            Http::sendJson(HttpRequest::postJson(m_server.url(QStringLiteral("/v1/chat")), Json{{"q", 1}})));
        // The reply proves that the request really reached the server. Without this, an unchanged
        // folder would say nothing.
        QCOMPARE(reply["ok"].get<bool>(), true);
        QCOMPARE(folderBytes(ImageLoader::diskCachePath()), before);
    }
};

KOVRA_TEST_MAIN(TestBackgroundImage)
#include "tst_background_image.moc"
