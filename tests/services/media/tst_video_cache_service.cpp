// The video cache: names from the whole address with the extension of its path alone, empty
// and old copies dropped, downloads that keep a copy only for status 200 with a whole body
// (refused statuses, oversized and endless bodies, time-outs and a late second caller), the
// size limit before a download, statistics and clearing.

#include "Fakes.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "http/FakeHttpServer.h"
#include "services/media/VideoCacheService.h"
#include "utils/files/PathUtils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

using TestKit::FakeHttpServer;
using TestKit::Response;
using TestKit::wait;

namespace {

constexpr qint64 kDayMs = 24LL * 60 * 60 * 1000;

// Hashes the UTF-8 bytes of the whole text as given, apart from the service, so names() has an
// independent value to compare with.
QString md5(const QString &text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

// Creates the parent folder, so a test can place a copy before the service has made its cache
// folder. A size of 0 leaves an empty file.
void writeBytes(const QString &path, qint64 size) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(QByteArray(int(size), 'v'));
}

void age(const QString &path, qint64 ms) {
    // ReadWrite keeps the contents, while WriteOnly would empty the file, and an empty copy is
    // treated as no copy at all.
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite)) return;
    f.setFileTime(QDateTime::fromMSecsSinceEpoch(Clock::nowMillis() - ms), QFileDevice::FileModificationTime);
}

// A server that answers 200 without a length and then sends bytes until the client goes.
class EndlessServer : public QObject {
public:
    QTcpServer server;
    // Lets a test see whether the client connected again after giving up.
    int connections = 0;
    bool start() {
        connect(&server, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, so the loop takes them until
            // none is left.
            while (QTcpSocket *s = server.nextPendingConnection()) {
                ++connections;
                // The timer belongs to the socket and is deleted with it, so it cannot fire for a
                // connection that is gone.
                auto *timer = new QTimer(s);
                connect(s, &QTcpSocket::readyRead, s, [s, timer] {
                    s->readAll();
                    // A request may arrive in several pieces. A running timer means the head has
                    // been sent, and sending it again would put it into the body.
                    if (timer->isActive()) return;
                    // Without a Content-Length the body lasts until the connection closes, so the
                    // client cannot know the size beforehand and has to count what arrives.
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nConnection: close\r\n\r\n");
                    timer->start(5);
                });
                // Sends 4096 bytes about every 5 ms, so a limit of 256 KiB is reached after 64
                // pieces.
                connect(timer, &QTimer::timeout, s, [s] { s->write(QByteArray(4096, 'e')); });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        // No port is given, so the system picks a free one; url() is therefore only useful after
        // start().
        return server.listen(QHostAddress::LocalHost);
    }
    QString url(const QString &path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path);
    }
};

// Takes the address by value, because a coroutine can run on after its caller's argument is gone.
// Both pointers must stay valid until the task ends. The flag is set after the result, so a true
// flag means the result can be read.
QCoro::Task<> downloadInto(QString url, std::optional<QString> *out, bool *done) {
    *out = co_await VideoCacheService::downloadAndCacheVideo(url);
    *done = true;
}

} // namespace

// The tests place files in the cache folder or routes on one shared local server, call the static
// functions of the service and then look at what the folder holds. The service's limits are static
// as well, so they are put back around each test.
class TestVideoCacheService : public QObject {
    Q_OBJECT

    QString m_home;
    QString m_folder;
    // Started once in initTestCase() and used by all tests, so its routes and recorded requests
    // must be cleared between them.
    FakeHttpServer m_server;

    // Includes hidden files, so an empty list also means that no temporary file under a dotted
    // name was left behind.
    QStringList files() const { return QDir(m_folder).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
    // Uses the service's own naming; names() checks that naming against a separately computed
    // hash. The file need not exist.
    QString pathFor(const QString &url) const {
        return m_folder + QLatin1Char('/') + VideoCacheService::cacheFileName(url);
    }
    // Counts only the requests that carry the service's own User-Agent.
    int kovraRequests() const {
        int n = 0;
        for (const auto &r : m_server.requests())
            if (r.header("User-Agent") == "Kovra/1.0") ++n;
        return n;
    }

private slots:
    void initTestCase() { QVERIFY(m_server.start()); }
    void init() {
        m_home = TestKit::freshHome();
        PathUtils::init();
        m_folder = m_home + QStringLiteral("/video_cache");
        m_server.clearRoutes();
        // Several tests compare the number of requests, which would otherwise include those of
        // earlier tests.
        m_server.clearRequests();
        // A zero brings back the normal limit: with these values the statistics report a maximum
        // of 500 MB.
        VideoCacheService::setLimitsForTests(0, 0, 0);
        TestKit::clock().setMicros(QDateTime::currentMSecsSinceEpoch() * 1000);
    }
    void cleanup() { VideoCacheService::setLimitsForTests(0, 0, 0); }

    void names_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("extension");
        QTest::newRow("upper-case extension") << "https://cdn.example/v/clip.WEBM"
                                              << ".webm";
        // The extension comes from the path alone, here ".MP4" in lower case, while the hash still
        // covers the query and the fragment.
        QTest::newRow("query stays out of the name") << "https://cdn.example/v/clip.MP4?sig=1&exp=2#t=3"
                                                     << ".mp4";
        QTest::newRow("no extension") << "https://cdn.example/play"
                                      << ".mp4";
        // An ending of eleven characters is not taken as an extension, and the fallback ".mp4" is
        // used.
        QTest::newRow("too long an extension") << "https://cdn.example/x.verylongext"
                                               << ".mp4";
        // %3F stands for a question mark, so this ending is not made of plain letters and digits
        // and falls back to ".mp4".
        QTest::newRow("odd characters") << "https://cdn.example/x.m%3Fv"
                                        << ".mp4";
        // The only dot opens the segment, so "mov" is the name itself and not an extension.
        QTest::newRow("dot-only segment") << "https://cdn.example/.mov"
                                          << ".mp4";
    }
    void names() {
        QFETCH(QString, url);
        QFETCH(QString, extension);
        QCOMPARE(VideoCacheService::cacheFileName(url), md5(url) + extension);
    }

    void addressesDifferingInCaseOrQueryDiffer() {
        const QString a = VideoCacheService::cacheFileName(QStringLiteral("https://h/Clip.mp4"));
        const QString b = VideoCacheService::cacheFileName(QStringLiteral("https://h/clip.mp4"));
        const QString c = VideoCacheService::cacheFileName(QStringLiteral("https://h/clip.mp4?sig=2"));
        QVERIFY(a != b && b != c && a != c);
        // Asking again for the same address must give the same name, or a stored copy could not be
        // found later.
        QCOMPARE(VideoCacheService::cacheFileName(QStringLiteral("https://h/clip.mp4")), b);
    }

    void emptyCopyIsDropped() {
        const QString url = QStringLiteral("https://h/empty.mp4");
        writeBytes(pathFor(url), 0);
        // isCached() does more than look: it deletes the empty file, as the next line checks.
        QVERIFY(!wait(VideoCacheService::isCached(url)));
        QVERIFY(!QFile::exists(pathFor(url)));
        QVERIFY(!wait(VideoCacheService::getCachedVideoPath(url)));
    }

    void ageOfCopies() {
        const QString week = QStringLiteral("https://h/week.mp4");
        const QString older = QStringLiteral("https://h/older.mp4");
        writeBytes(pathFor(week), 100);
        // Seven and a half days count as seven whole days, which is still within the limit; the
        // eight days below are past it.
        age(pathFor(week), 7 * kDayMs + 12 * 60 * 60 * 1000);
        writeBytes(pathFor(older), 100);
        age(pathFor(older), 8 * kDayMs);
        // The statistics must come first. They only count, whereas isCached() further down deletes
        // the old copy, after which there would be one file and none expired.
        const Json stats = wait(VideoCacheService::getCacheStats());
        QCOMPARE(stats["expiredCount"].get<int>(), 1);
        QCOMPARE(stats["fileCount"].get<int>(), 2);
        QCOMPARE(wait(VideoCacheService::getCachedVideoPath(week)), std::optional<QString>(pathFor(week)));
        QVERIFY(!wait(VideoCacheService::isCached(older)));
        QVERIFY(!QFile::exists(pathFor(older)));
    }

    void downloadWritesTheCopy() {
        const QByteArray body(100 * 1024, 'm');
        m_server.on("GET", QStringLiteral("/v/clip.mp4"), Response::text(body, 200, "video/mp4"));
        const QString url = m_server.url(QStringLiteral("/v/clip.mp4")).toString();
        const auto path = wait(VideoCacheService::downloadAndCacheVideo(url));
        QCOMPARE(path, std::optional<QString>(pathFor(url)));
        QFile f(*path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), body);
        QCOMPARE(m_server.requests().size(), 1);
        QCOMPARE(m_server.lastRequest().header("User-Agent"), QByteArray("Kovra/1.0"));
        // The finished copy is the only file, so nothing temporary remains beside it.
        QCOMPARE(files(), QStringList{QFileInfo(*path).fileName()});
        QVERIFY(wait(VideoCacheService::isCached(url)));
    }

    void redirectIsFollowed() {
        m_server.on("GET", QStringLiteral("/moved"),
                    Response::withStatus(302).header("Location", m_server.url(QStringLiteral("/v/real.mp4")).toEncoded()));
        m_server.on("GET", QStringLiteral("/v/real.mp4"), Response::text("real", 200, "video/mp4"));
        const QString url = m_server.url(QStringLiteral("/moved")).toString();
        const auto path = wait(VideoCacheService::downloadAndCacheVideo(url));
        // The copy is named after the address that was asked for, not the one the redirect led to,
        // so a later look-up by the first address finds it.
        QCOMPARE(path, std::optional<QString>(pathFor(url)));
        QCOMPARE(QFileInfo(*path).size(), 4);
    }

    // 204 and 206 are success codes too, but neither delivers a whole video, so only 200 may leave
    // a copy.
    void refusedStatuses_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("404") << 404;
        QTest::newRow("204") << 204;
        QTest::newRow("206") << 206;
    }
    void refusedStatuses() {
        QFETCH(int, status);
        // A 204 answer has no body by definition, so it is built without the text the other two
        // carry.
        m_server.on("GET", QStringLiteral("/v/x.mp4"),
                    status == 204 ? Response::withStatus(204) : Response::text("partial", status, "video/mp4"));
        const QString url = m_server.url(QStringLiteral("/v/x.mp4")).toString();
        writeBytes(pathFor(url), 50); // an earlier copy goes first
        QVERIFY(!wait(VideoCacheService::downloadAndCacheVideo(url)));
        QCOMPARE(files(), QStringList());
    }

    void oversizedByLength() {
        // The announced length is 500 times 1048576 plus 1, one byte over the normal limit. Only
        // four bytes are offered, so the refusal must come from the header and not from counting.
        m_server.on(
            "GET", QStringLiteral("/v/huge.mp4"),
            Response::text("tiny", 200, "video/mp4").header("Content-Length", "524288001").streamed({"tiny"}, 2000));
        const QString url = m_server.url(QStringLiteral("/v/huge.mp4")).toString();
        QVERIFY(!wait(VideoCacheService::downloadAndCacheVideo(url)));
        QCOMPARE(files(), QStringList());
    }

    void endlessBodyIsCut() {
        EndlessServer endless;
        QVERIFY(endless.start());
        // The low limit ends the test quickly; with the normal one, 500 MB would have to arrive
        // first.
        VideoCacheService::setLimitsForTests(0, 0, 256 * 1024);
        const QString url = endless.url(QStringLiteral("/stream.webm"));
        QVERIFY(!wait(VideoCacheService::downloadAndCacheVideo(url)));
        QCOMPARE(files(), QStringList());
        // A body that grows too large must not lead to a second attempt.
        QCOMPARE(endless.connections, 1);
    }

    void timeOuts_data() {
        QTest::addColumn<bool>("lateHeaders");
        QTest::newRow("headers late") << true;
        QTest::newRow("body stops") << false;
    }
    void timeOuts() {
        QFETCH(bool, lateHeaders);
        // The server waits 3000, ten times these limits, so the client has to give up long before
        // an answer could complete.
        VideoCacheService::setLimitsForTests(300, 300, 0);
        Response r = Response::text("", 200, "video/mp4");
        if (lateHeaders) r = Response::text("abcd", 200, "video/mp4").delayed(3000);
        else r = Response::text("", 200, "video/mp4").streamed({"ab", "cd"}, 3000);
        m_server.on("GET", QStringLiteral("/v/slow.mp4"), r);
        const QString url = m_server.url(QStringLiteral("/v/slow.mp4")).toString();
        QVERIFY(!wait(VideoCacheService::downloadAndCacheVideo(url)));
        QVERIFY(!QFile::exists(pathFor(url)));
        QCOMPARE(files(), QStringList());
    }

    void twoCallsShareOneDownload() {
        // The delay keeps the first download open while the second call comes in.
        m_server.on("GET", QStringLiteral("/v/shared.mp4"), Response::text("shared", 200, "video/mp4").delayed(200));
        const QString url = m_server.url(QStringLiteral("/v/shared.mp4")).toString();
        std::optional<QString> first, second;
        bool firstDone = false, secondDone = false;
        auto a = downloadInto(url, &first, &firstDone);
        // Both tasks stay in local variables while they run, and the second call joins the
        // download that the first has begun: it gets the same path without a request of its own.
        auto b = downloadInto(url, &second, &secondDone);
        QVERIFY(TestKit::waitFor([&] { return firstDone && secondDone; }));
        QCOMPARE(m_server.requests().size(), 1);
        QCOMPARE(first, std::optional<QString>(pathFor(url)));
        QCOMPARE(second, first);
        QCOMPARE(kovraRequests(), 1);
    }

    void limitKeptBeforeDownload() {
        // The third value limits the folder here and a single body in endlessBodyIsCut(), so the
        // new video of 1000 bytes has to stay below it too.
        VideoCacheService::setLimitsForTests(0, 0, 3000);
        for (int d = 1; d <= 5; ++d) {
            const QString path = m_folder + QStringLiteral("/old%1.mp4").arg(d);
            writeBytes(path, 1000);
            // The files total 5000 bytes. Dropping old5 and old4, the oldest two, brings them down
            // to the 3000 allowed.
            age(path, d * kDayMs);
        }
        m_server.on("GET", QStringLiteral("/v/new.mp4"), Response::text(QByteArray(1000, 'n'), 200, "video/mp4"));
        const QString url = m_server.url(QStringLiteral("/v/new.mp4")).toString();
        const auto path = wait(VideoCacheService::downloadAndCacheVideo(url));
        QVERIFY(path);
        QStringList expected{QStringLiteral("old1.mp4"), QStringLiteral("old2.mp4"), QStringLiteral("old3.mp4"),
                             QFileInfo(*path).fileName()};
        // Room is made before the download and without counting the new video, so four files
        // remain, 4000 bytes in all. Sorting is needed because the new name is a hash.
        expected.sort();
        QCOMPARE(files(), expected);
    }

    void statisticsAndClearing() {
        QDir().mkpath(m_folder + QStringLiteral("/sub"));
        writeBytes(m_folder + QStringLiteral("/sub/inner.mp4"), 10);
        // At 30 days this copy would be expired, but it lies in a sub-folder and must be neither
        // counted nor removed.
        age(m_folder + QStringLiteral("/sub/inner.mp4"), 30 * kDayMs);
        writeBytes(m_folder + QStringLiteral("/a.mp4"), 1572864);
        // The statistics count the empty file as well, so fileCount is 2; at nine days it is also
        // the expired one.
        writeBytes(m_folder + QStringLiteral("/b.mp4"), 0);
        age(m_folder + QStringLiteral("/b.mp4"), 9 * kDayMs);
        QCOMPARE(
            dumpJson(wait(VideoCacheService::getCacheStats())),
            QStringLiteral(
                R"({"fileCount":2,"totalSize":1572864,"totalSizeMB":"1.50","expiredCount":1,"maxCacheSizeMB":"500"})"));
        QCOMPARE(wait(VideoCacheService::clearExpiredCache()), 1);
        // Only a.mp4 is left to remove, because b.mp4 went with the expired copies above.
        QCOMPARE(wait(VideoCacheService::clearAllCache()), 1);
        QCOMPARE(files(), QStringList());
        QVERIFY(QFile::exists(m_folder + QStringLiteral("/sub/inner.mp4")));

        QVERIFY(QDir(m_folder).removeRecursively());
        // The folder's place is now taken by a plain file. The calls below must report zeros or no
        // copy instead of throwing.
        writeBytes(m_folder, 5);
        QCOMPARE(dumpJson(wait(VideoCacheService::getCacheStats())),
                 QStringLiteral(
                     R"({"fileCount":0,"totalSize":0,"totalSizeMB":"0.00","expiredCount":0,"maxCacheSizeMB":"500"})"));
        QCOMPARE(wait(VideoCacheService::clearAllCache()), 0);
        QVERIFY(!wait(VideoCacheService::isCached(QStringLiteral("https://h/a.mp4"))));
        QVERIFY(!wait(VideoCacheService::downloadAndCacheVideo(m_server.url(QStringLiteral("/v/a.mp4")).toString())));
    }
};

KOVRA_TEST_MAIN(TestVideoCacheService)
#include "tst_video_cache_service.moc"
