// The background video over real clips made by ffmpeg: each container becomes ready, plays
// silently, loops and covers its area; the fallback before ready and for missing or corrupt
// files; play, pause and stop; the player kept across opacity changes and replaced for a new
// address; web videos streamed once, then played from the video cache until the copy is old.

#include "Fakes.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "VideoClips.h"
#include "http/FakeHttpServer.h"
#include "services/media/VideoCacheService.h"
#include "utils/files/PathUtils.h"
#include "widgets/media/BackgroundImage.h"
#include "widgets/media/BackgroundVideo.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMediaPlayer>
#include <QPointer>
#include <QTemporaryDir>

using TestKit::FakeHttpServer;
using TestKit::Response;

namespace {

constexpr int kStartMs = 20000; // a player's first frame under the sanitizers

QWidget *namedView(QWidget *parent, const char *name) {
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// Null until the video has made its player, which is how a test sees that nothing was prepared.
QMediaPlayer *playerOf(const QWidget *video) {
    return video->findChild<QMediaPlayer *>(QStringLiteral("backgroundPlayer"));
}

bool shown(const QWidget *parent, const char *name) {
    const QWidget *w = parent->findChild<QWidget *>(QString::fromLatin1(name));
    // A missing view and a hidden one both count as not shown, so the tests do not depend on
    // whether the video hides or deletes its fallback.
    return w && w->isVisible();
}

QByteArray readAll(const QString &path) {
    QFile f(path);
    // A file that cannot be opened gives the same result as an empty one, so a caller that needs
    // the contents must check for emptiness.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestBackgroundVideo : public QObject {
    Q_OBJECT

    QString m_home;
    // The clips are made once and shared by all tests, unlike the home folder, which init()
    // replaces. The directory is deleted with the test object.
    QTemporaryDir m_clips;
    FakeHttpServer m_server;
    // Owns the video on show. The pointer that show() returns is valid until the next show() or
    // until this is reset.
    std::unique_ptr<QWidget> m_window;

    BackgroundVideo *show(const QString &video, const QString &fallback, double opacity = 1.0) {
        m_window = std::make_unique<QWidget>();
        m_window->setAutoFillBackground(true);
        QPalette p = m_window->palette();
        // Black has no blue in it, so blue found in a grab must come from the clip.
        p.setColor(QPalette::Window, Qt::black);
        m_window->setPalette(p);
        m_window->resize(240, 240);
        auto *v = new BackgroundVideo(
            video, fallback, opacity, [](QWidget *w) { return namedView(w, "placeholder"); },
            [](QWidget *w) { return namedView(w, "errorView"); }, m_window.get());
        v->setGeometry(0, 0, 240, 240);
        m_window->show();
        return v;
    }
    QString clip(const char *name) const { return m_clips.path() + QLatin1Char('/') + QString::fromLatin1(name); }

private slots:
    void initTestCase() {
        // A skip in initTestCase() skips every test of the class, so none of them has to check for
        // the clips itself.
        if (!TestKit::haveFfmpeg()) QSKIP("ffmpeg is not installed");
        QVERIFY(TestKit::makeClip(clip("clip.mp4")));
        QVERIFY(TestKit::makeClip(clip("clip.webm")));
        QVERIFY(TestKit::makeClip(clip("clip.mov")));
        QVERIFY(m_server.start());
    }
    void init() {
        m_home = TestKit::freshHome();
        PathUtils::init();
        QDir().mkpath(m_home + QStringLiteral("/bg"));
        QImage picture(40, 40, QImage::Format_RGB32);
        // Yellow is high in red, so the fallback cannot pass for the blue clip.
        picture.fill(Qt::yellow);
        QVERIFY(picture.save(m_home + QStringLiteral("/bg/fallback.png"), "PNG"));
        m_server.clearRoutes();
        m_server.clearRequests();
        // The test clock is put back to the real time before each test, since the web video test
        // moves it days ahead. Milliseconds times 1000 give the microseconds it takes.
        TestKit::clock().setMicros(QDateTime::currentMSecsSinceEpoch() * 1000);
    }
    void cleanup() {
        // The window goes first and the events after it, so deferred deletions of the player and
        // its views are done before the next test changes the home folder.
        m_window.reset();
        TestKit::flushEvents();
    }

    void clipsPlaySilentlyLoopAndCover_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("H.264/AAC MP4") << "clip.mp4";
        QTest::newRow("VP9 WebM") << "clip.webm";
        QTest::newRow("MOV") << "clip.mov";
    }
    void clipsPlaySilentlyLoopAndCover() {
        QFETCH(QString, file);
        BackgroundVideo *v = show(m_clips.path() + QLatin1Char('/') + file, QString());
        QVERIFY(TestKit::waitFor([v] { return v->isReady(); }, kStartMs));
        QMediaPlayer *player = playerOf(v);
        QVERIFY(player);
        QCOMPARE(player->playbackState(), QMediaPlayer::PlayingState);
        // A QMediaPlayer without an audio output makes no sound, so silence here does not depend
        // on a volume or a mute flag.
        QVERIFY(!player->audioOutput());
        QCOMPARE(player->loops(), int(QMediaPlayer::Infinite));
        // Covers the area: the clip's blue reaches every corner of the 240 x 240 square.
        QVERIFY(TestKit::waitFor([this] {
            // Each attempt grabs a new picture, because the player can be ready before a frame is
            // painted. The limits are loose since video compression shifts colours.
            const QImage shot = m_window->grab().toImage();
            for (const QPoint p : {QPoint(2, 2), QPoint(237, 2), QPoint(2, 237), QPoint(237, 237)}) {
                const QColor c = shot.pixelColor(p);
                if (c.blue() < 150 || c.red() > 90) return false;
            }
            return true;
        }));
        // Loops: the position passes 1.5 s and then starts again.
        QVERIFY(TestKit::waitFor([player] { return player->position() > 1500; }, kStartMs));
        // Only after the position has passed 1500 does a value below 1000 prove a restart. Checked
        // alone, it would also hold during the first second.
        QVERIFY(TestKit::waitFor([player] { return player->position() < 1000; }, kStartMs));
        QCOMPARE(player->playbackState(), QMediaPlayer::PlayingState);
    }

    void fallbackShowsUntilReady() {
        BackgroundVideo *v = show(clip("clip.mp4"), QStringLiteral("rel://bg/fallback.png"), 0.7);
        // Checked without waiting: the fallback has to be there as soon as the window is shown, or
        // the area would stay bare while the player starts.
        QVERIFY(shown(v, "videoFallback"));
        auto *fallback = v->findChild<BackgroundImage *>(QStringLiteral("videoFallback"));
        // The video passes its own opacity on to the fallback picture.
        QCOMPARE(fallback->opacity(), 0.7);
        QVERIFY(TestKit::waitFor([v] { return v->isReady(); }, kStartMs));
        QVERIFY(!shown(v, "videoFallback"));
    }

    void emptyAddressNeverPrepares() {
        BackgroundVideo *v = show(QString(), QString());
        // With neither a video nor a fallback the placeholder stands in, not the error view, since
        // an empty address is not a failure.
        QVERIFY(shown(v, "placeholder"));
        // Pending events run before the check, so a player whose creation was only postponed would
        // be found.
        QVERIFY(TestKit::flushEvents());
        QVERIFY(!playerOf(v));
        QVERIFY(!v->isReady());
    }

    void unusableFiles_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("withFallback");
        QTest::addColumn<QString>("expected");
        // The last column is the object name of the view that must be visible. A fallback takes
        // precedence over the error view, which appears only when there is none.
        QTest::newRow("missing, fallback") << "rel://v/none.mp4" << true << "videoFallback";
        QTest::newRow("missing, no fallback") << "rel://v/none.mp4" << false << "errorView";
        QTest::newRow("corrupt, fallback") << "corrupt" << true << "videoFallback";
    }
    void unusableFiles() {
        QFETCH(QString, path);
        QFETCH(bool, withFallback);
        QFETCH(QString, expected);
        // "corrupt" is a mark and not a path. The real path cannot stand in the table, because
        // init() makes a new home after the table has been built.
        if (path == QLatin1String("corrupt")) {
            path = m_home + QStringLiteral("/v/corrupt.mp4");
            QDir().mkpath(m_home + QStringLiteral("/v"));
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // 64 KB of one repeated byte form no playable container. The file closes at the end of
            // this block, so the bytes are written out before the player opens it.
            f.write(QByteArray(64 * 1024, '\x5a'));
        }
        BackgroundVideo *v = show(path, withFallback ? QStringLiteral("rel://bg/fallback.png") : QString());
        QVERIFY(TestKit::waitFor([v] { return v->hasError(); }, kStartMs));
        QVERIFY(shown(v, expected.toLatin1().constData()));
        QVERIFY(!v->isReady());
        v->play(); // nothing to play
        QVERIFY(!v->isReady());
    }

    void playPauseStop() {
        BackgroundVideo *v = show(clip("clip.mp4"), QString());
        // This still takes effect after show(), because the player becomes ready only later, from
        // the event loop.
        v->setAutoPlay(false);
        // The call is not remembered: once ready, the player must be paused at the start and not
        // playing.
        v->play(); // before ready: nothing
        QVERIFY(TestKit::waitFor([v] { return v->isReady(); }, kStartMs));
        QMediaPlayer *player = playerOf(v);
        QVERIFY(TestKit::waitFor([player] { return player->playbackState() == QMediaPlayer::PausedState; }));
        // Positions are waited for, since a seek in the player may finish after the call that
        // asked for it.
        QVERIFY(TestKit::waitFor([player] { return player->position() == 0; }));
        v->play();
        QVERIFY(TestKit::waitFor([player] { return player->position() > 300; }, kStartMs));
        v->pause();
        QCOMPARE(player->playbackState(), QMediaPlayer::PausedState);
        v->stop();
        // stop() means paused at position 0, not the player's own stopped state.
        QCOMPARE(player->playbackState(), QMediaPlayer::PausedState);
        QVERIFY(TestKit::waitFor([player] { return player->position() == 0; }));
    }

    // The backend reports an error after the first frames (a stream cut, a decoder failure):
    // the fallback comes back and stays until a new address.
    void errorAfterReadyKeepsTheFallback() {
        BackgroundVideo *v = show(clip("clip.mp4"), QStringLiteral("rel://bg/fallback.png"));
        QVERIFY(TestKit::waitFor([v] { return v->isReady(); }, kStartMs));
        QVERIFY(!shown(v, "videoFallback"));
        QMediaPlayer *player = playerOf(v);
        QVERIFY(player);
        // The signal is emitted by hand while the real player stays healthy. It can go on
        // delivering frames and states, which is what the later checks need. The handler runs
        // inside the emit, so the next line does not wait.
        emit player->errorOccurred(QMediaPlayer::ResourceError, QStringLiteral("stream cut"));
        QVERIFY(!v->isReady());
        QVERIFY(shown(v, "videoFallback"));
        QCOMPARE(v->errorMessage(), QStringLiteral("stream cut"));
        // play() and whatever the player still delivers change nothing.
        v->play();
        QVERIFY(TestKit::flushEvents());
        QVERIFY(!v->isReady());
        QVERIFY(shown(v, "videoFallback"));
        // The same address keeps the failed state; a new one prepares again.
        v->setVideoPath(clip("clip.mp4"));
        // Setting the same address is no retry. Only a different one clears the error and brings a
        // player back.
        QVERIFY(!v->isReady());
        v->setVideoPath(clip("clip.webm"));
        QVERIFY(TestKit::waitFor([v] { return v->isReady(); }, kStartMs));
        QVERIFY(!shown(v, "videoFallback"));
    }

    void playerKeptOrReplaced() {
        BackgroundVideo *v = show(clip("clip.mp4"), QStringLiteral("rel://bg/fallback.png"));
        QVERIFY(TestKit::waitFor([v] { return v->isReady(); }, kStartMs));
        // The QPointer turns null when the player is deleted, so the end of the test can see that
        // the old one is really gone.
        QPointer<QMediaPlayer> first = playerOf(v);
        v->setOpacity(0.3);
        v->setFallbackImagePath(QString());
        // Changing the opacity or the fallback must not touch the player, or the video would start
        // again from its first frame.
        QCOMPARE(playerOf(v), first.data());
        QVERIFY(v->isReady());
        v->setVideoPath(clip("clip.webm"));
        // Ready ends at once with the new address, before the second clip has loaded.
        QVERIFY(!v->isReady());
        QVERIFY(TestKit::waitFor([v] { return v->isReady(); }, kStartMs));
        QVERIFY(playerOf(v) != first.data());
        // The old player may be deleted later by the event loop, so its end is waited for.
        QVERIFY(TestKit::waitFor([&first] { return first.isNull(); }));
    }

    void webVideoStreamsThenPlaysTheCopy() {
        const QByteArray bytes = readAll(clip("clip.mp4"));
        QVERIFY(!bytes.isEmpty());
        m_server.on("GET", QStringLiteral("/media/clip.mp4"), Response::text(bytes, 200, "video/mp4"));
        const QString url = m_server.url(QStringLiteral("/media/clip.mp4")).toString();
        const QString copy = m_home + QStringLiteral("/video_cache/") + VideoCacheService::cacheFileName(url);
        auto kovra = [this] {
            // Counts the downloads by their User-Agent. The total would not do, as the player
            // sends requests of its own and may need several for one clip.
            int n = 0;
            for (const auto &r : m_server.requests()) n += r.header("User-Agent") == "Kovra/1.0" ? 1 : 0;
            return n;
        };

        BackgroundVideo *v = show(url, QString());
        QVERIFY(TestKit::waitFor([v] { return v->isReady(); }, kStartMs));
        // Being ready depends on the stream and not on the download, so the copy is waited for
        // separately.
        QVERIFY(TestKit::waitFor([&] { return kovra() == 1 && QFile::exists(copy); }, kStartMs));
        QVERIFY(m_server.requests().size() >= 2); // the stream and the download
        // Once the file exists under its final name, it must hold the whole clip.
        QCOMPARE(readAll(copy), bytes);

        m_window.reset();
        TestKit::flushEvents();
        // Taken only after the first window is gone, so that no late request of its player can
        // raise the count and spoil the exact comparison below.
        const qsizetype before = m_server.requests().size();
        v = show(url, QString());
        QVERIFY(TestKit::waitFor([v] { return v->isReady(); }, kStartMs));
        QCOMPARE(m_server.requests().size(), before); // the copy, no network
        QCOMPARE(kovra(), 1);

        // Eight days later the copy is no longer used: streamed and downloaded again.
        m_window.reset();
        TestKit::flushEvents();
        // Eight days and one hour, 193 hours or 694,800,000 ms. Only the test clock moves, while
        // the file itself stays untouched.
        TestKit::clock().advanceMs((8LL * 24 + 1) * 60 * 60 * 1000);
        v = show(url, QString());
        QVERIFY(TestKit::waitFor([v] { return v->isReady(); }, kStartMs));
        QVERIFY(TestKit::waitFor([&] { return kovra() == 2; }, kStartMs));
        // At least two more requests: one for the stream and one for the new download.
        QVERIFY(m_server.requests().size() >= before + 2);
    }
};

KOVRA_TEST_MAIN(TestBackgroundVideo)
#include "tst_background_video.moc"
