// The shared image loader: one request per address however many wait, the decoded picture
// cached, failures as a null picture, the size cap and the time-out, and nothing but http and
// https fetched.

#include "TestKit.h"
#include "http/FakeHttpServer.h"
#include "widgets/images/ImageCache.h"
#include "widgets/images/ImageLoader.h"

#include <QBuffer>

namespace {
QByteArray png(int side = 8) {
    QImage img(side, side, QImage::Format_ARGB32);
    img.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes;
}
} // namespace

class TestImageLoader : public QObject {
    Q_OBJECT

    TestKit::FakeHttpServer m_server;

private slots:
    void initTestCase() { QVERIFY(m_server.start()); }
    // The loader and the cache are shared by the whole process. A picture left in the cache would
    // spare a request and upset the counts, and the limits set by failures() would carry over into
    // later tests.
    void init() {
        ImageCache::clear();
        m_server.clearRequests();
        ImageLoader::instance().setLimitsForTests(0, 0);
    }

    void oneRequestForManyWaiters() {
        // The delay keeps the first request unanswered while the other two loads are made, so they
        // have to join it.
        m_server.on("GET", QStringLiteral("/a.png"), TestKit::Response::text(png(), 200, "image/png").delayed(100));
        const QString url = m_server.url(QStringLiteral("/a.png")).toString();
        QObject context;
        int done = 0;
        // Only a real picture counts. A null one leaves done below 3, and the wait then fails.
        for (int i = 0; i < 3; ++i)
            ImageLoader::instance().load(url, &context, [&](const QImage &img) { done += img.isNull() ? 0 : 1; });
        QVERIFY(TestKit::waitFor([&] { return done == 3; }));
        QCOMPARE(m_server.requests().size(), 1);
        QVERIFY(!ImageLoader::instance().cached(url).isNull());
        // The fourth load is answered from the cache: done reaches 4 while the server still has
        // seen one request. The wait allows for a callback that comes later than the call.
        ImageLoader::instance().load(url, &context, [&](const QImage &img) { done += img.isNull() ? 0 : 1; });
        QVERIFY(TestKit::waitFor([&] { return done == 4; }));
        QCOMPARE(m_server.requests().size(), 1);
    }

    void failures_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("requests");
        QTest::newRow("404") << QStringLiteral("/missing.png") << 1;
        QTest::newRow("not a picture") << QStringLiteral("/text") << 1;
        QTest::newRow("too large") << QStringLiteral("/big") << 1;
        QTest::newRow("time-out") << QStringLiteral("/held") << 1;
    }
    void failures() {
        QFETCH(QString, path);
        // One request in every row: a failure is reported without a second try.
        QFETCH(int, requests);
        m_server.on("GET", QStringLiteral("/missing.png"), TestKit::Response::withStatus(404));
        m_server.on("GET", QStringLiteral("/text"), TestKit::Response::text("hello"));
        m_server.on("GET", QStringLiteral("/big"), TestKit::Response::text(QByteArray(4096, 'x'), 200, "image/png"));
        m_server.on("GET", QStringLiteral("/held"), TestKit::Response::held());
        // The time-out is 400 ms and the size cap 1024 bytes. The 4096 bytes of /big exceed the
        // cap, /held runs into the time-out, and the five bytes of /text fit but do not decode.
        ImageLoader::instance().setLimitsForTests(400, 1024);
        QObject context;
        bool finished = false, isNull = false;
        ImageLoader::instance().load(m_server.url(path).toString(), &context, [&](const QImage &img) {
            finished = true;
            isNull = img.isNull();
        });
        // Waiting for the callback itself matters as much as the null picture: a load that fails
        // must still answer its caller.
        QVERIFY(TestKit::waitFor([&] { return finished; }));
        QVERIFY(isNull);
        QCOMPARE(m_server.requests().size(), requests);
    }

    void onlyHttpAndHttps_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("file") << QStringLiteral("file:///etc/passwd");
        QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/a.png");
        QTest::newRow("relative") << QStringLiteral("a.png");
        QTest::newRow("data") << QStringLiteral("data:image/png;base64,AAAA");
    }
    void onlyHttpAndHttps() {
        QFETCH(QString, url);
        QVERIFY(!ImageLoader::isFetchable(url));
        QObject context;
        bool finished = false, isNull = false;
        // A refused address still calls back, with a null picture, so callers need no separate
        // path for it.
        ImageLoader::instance().load(url, &context, [&](const QImage &img) {
            finished = true;
            isNull = img.isNull();
        });
        QVERIFY(TestKit::waitFor([&] { return finished; }));
        QVERIFY(isNull);
    }

    void goneContextIsNotCalled() {
        // The reply is held back for 100 ms, so the context is destroyed at the end of the block
        // while the load is still under way. The flag lives outside the block because it is read
        // afterwards, when 300 ms have passed.
        m_server.on("GET", QStringLiteral("/slow.png"), TestKit::Response::text(png(), 200, "image/png").delayed(100));
        bool called = false;
        {
            QObject context;
            ImageLoader::instance().load(m_server.url(QStringLiteral("/slow.png")).toString(), &context,
                                         [&](const QImage &) { called = true; });
        }
        // Not a condition wait: gives the delayed reply time to arrive; its gone context is not called.
        QTest::qWait(300);
        QVERIFY(!called);
    }
};

KOVRA_TEST_MAIN(TestImageLoader)
#include "tst_image_loader.moc"
