// The voice players on real libmpv cores (audio output "null", which plays in real time
// without a sound card): read-aloud of an MP3 from memory, two queued files in order, the
// ringtone looping past its length, a broken queued file taking the queue's failure path
// without a platform-error report, and a throwing listener reported once while playback goes on.

#include "TaskWait.h"
#include "TestKit.h"
#include "VoiceFixtures.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "platform/PlatformErrors.h"
#include "services/app/AudioBackend.h"
#include "services/voice/AudioService.h"
#include "services/voice/SpeechService.h"
#include "utils/files/PathUtils.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <mpv/client.h>

using TestKit::FakeHttpServer;
using TestKit::Response;

namespace {

QByteArray fixture(const char *name) { return TestKit::voiceFixture(name); }

// The first argument of each recorded signal, in the order of emission, so a test can compare the
// whole history of states and not just the last one.
QList<bool> values(const QSignalSpy &spy) {
    QList<bool> out;
    for (const QList<QVariant> &args : spy) out << args.first().toBool();
    return out;
}

// From the first true on: trues, then falses only (the audio never stopped in between).
bool playedWithoutGap(const QList<bool> &states) {
    const qsizetype start = states.indexOf(true);
    if (start < 0) return false;
    // For {true, true, false} start is 0, stop is 2 and no true follows, so it passes; {true,
    // false, true} fails because the rest from index 1 holds a true. Audio that is still playing
    // (no false yet) passes, a list without any true has failed above.
    const qsizetype stop = states.indexOf(false, start);
    return stop < 0 || !states.mid(stop).contains(true);
}

// An upper bound for waits on real-time playback, not a delay: the longest wait here, two queued
// files, needs about 3 s.
constexpr int kLongWaitMs = 15000;

} // namespace

// Platform errors from any test land in m_reports, which init() empties, so a test can demand an
// empty or an exact list. AudioService is one instance shared by the tests; cleanup() stops it so
// that no sound or queue reaches the next test.
class TestVoicePlayback : public QObject {
    Q_OBJECT

    QStringList m_reports;
    // Set by init() to a fresh folder for each test; file() writes into it.
    QString m_home;

    // The QFile closes when this returns, so the bytes are on disk before a player opens the
    // returned path.
    QString file(const QString &name, const QByteArray &bytes) {
        const QString path = m_home + QLatin1Char('/') + name;
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.write(bytes);
        return path;
    }

private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        // The output is chosen before initialize() and before any test makes a core.
        AudioBackend::setAudioOutputForTests(QStringLiteral("null"));
        AudioBackend::initialize();
        QVERIFY(AudioBackend::handle());
        // The handler captures this, so cleanupTestCase() takes it out again while the object
        // still exists. Reports are kept as "where: message", the form
        // throwingListenerIsReportedOnce() compares with.
        PlatformErrors::setHandler(
            [this](const QString &where, const QString &message) { m_reports << where + ": " + message; });
    }
    void cleanupTestCase() {
        // The service goes before the backend, and the handler last, so that a report made during
        // either step still has a place to land.
        AudioService::release();
        AudioBackend::shutdown();
        PlatformErrors::setHandler(nullptr);
    }
    void init() {
        m_home = TestKit::freshHome();
        PathUtils::init();
        m_reports.clear();
        // The cache must not be emptied by chance: readAloudPlaysToTheEnd() expects its second
        // speak() to find the first answer there.
        SpeechService::setCacheClearProbability(0.0);
    }
    void cleanup() { TestKit::wait(AudioService::instance().stop()); }

    void readAloudPlaysToTheEnd() {
        FakeHttpServer server;
        QVERIFY(server.start());
        server.on("POST", QStringLiteral("/v1/audio/speech"), Response::text(fixture("speech.mp3"), 200, "audio/mpeg"));
        const Json api{{"speechModel", "tts-1"},
                       {"apiBaseUrl", fromQString(server.url(QStringLiteral("/v1")).toString())},
                       {"apiKey", fromQString(TestKit::markerSecret(1))}};
        SpeechService service;
        QSignalSpy states(&service, &SpeechService::playingStateChanged);
        TestKit::wait(
            service.speak(QStringLiteral("Hello there"), api, Json::object(), QStringLiteral("outside_brackets")));
        // The start has to be seen first; otherwise the wait for the end below could succeed
        // before anything had played.
        QVERIFY(TestKit::waitFor([&] { return service.playingState(); }, kLongWaitMs));
        QVERIFY(service.isPlaying(QStringLiteral("Hello there")));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(TestKit::waitFor([&] { return !service.playingState(); }, kLongWaitMs));
        // The clock starts only once playing has been noticed, so the bound stays far below the
        // real length and just rules out a player that gives up at once.
        QVERIFY2(clock.elapsed() > 500, "the speech ended long before its 1.4 s");
        // Exactly two signals: no repeated true and no restart in between.
        QCOMPARE(values(states), (QList<bool>{true, false}));
        QVERIFY2(m_reports.isEmpty(), qPrintable(m_reports.join('\n')));

        // Again from the cache, after a stop: the service's core stays usable.
        TestKit::wait(service.stop());
        TestKit::wait(
            service.speak(QStringLiteral("Hello there"), api, Json::object(), QStringLiteral("outside_brackets")));
        // Still one request after two calls of speak(), so the second took its audio from the
        // cache.
        QCOMPARE(server.requests().size(), 1);
        QVERIFY(TestKit::waitFor([&] { return service.playingState(); }, kLongWaitMs));
        TestKit::wait(service.stop());
        QVERIFY(!service.playingState());
    }

    void queuedFilesPlayInOrder() {
        const QString first = file(QStringLiteral("first.mp3"), fixture("speech.mp3"));
        const QString second = file(QStringLiteral("second.wav"), fixture("speech.wav"));
        AudioService &audio = AudioService::instance();
        QSignalSpy states(&audio, &AudioService::playingStateChanged);
        QElapsedTimer clock;
        clock.start();
        TestKit::wait(audio.enqueue(first));
        TestKit::wait(audio.enqueue(second));
        // The first file is still playing when the second enqueue() has finished, so both states
        // must hold here.
        QVERIFY(audio.isPlaying());
        QVERIFY(audio.hasQueuedItems());
        QVERIFY(TestKit::waitFor([&] { return !audio.hasQueuedItems(); }, kLongWaitMs));
        // Both played, one after the other (1.45 s and 1.55 s).
        QVERIFY2(clock.elapsed() > 2500, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!audio.isPlaying());
        // The change from the first file to the second must not show up as a false between two
        // trues.
        QVERIFY(playedWithoutGap(values(states)));
        QCOMPARE(values(states).last(), false);
        QVERIFY2(m_reports.isEmpty(), qPrintable(m_reports.join('\n')));
    }

    void ringtoneLoopsUntilStop() {
        AudioService &audio = AudioService::instance();
        QSignalSpy states(&audio, &AudioService::playingStateChanged);
        TestKit::wait(audio.playAsset());
        // Not a condition wait: the ringtone is 1.2 s long; it must still play, looped.
        QTest::qWait(2000);
        QVERIFY(audio.isPlaying());
        // Taken before stop(), so the false that stop() causes is not in it. Any false after the
        // first true would mean that the restart of the loop was visible to listeners.
        const QList<bool> before = values(states);
        QVERIFY(before.contains(true));
        QVERIFY(!before.mid(before.indexOf(true)).contains(false));
        TestKit::wait(audio.stop());
        QVERIFY(!audio.isPlaying());
        QCOMPARE(values(states).last(), false);
    }

    void brokenQueuedFileTakesTheFailurePath() {
        const QString good = file(QStringLiteral("good.mp3"), fixture("speech.mp3"));
        // An MP3 frame begins with the byte 0xFF, so a file of nothing but 'z' holds no frame to
        // play.
        const QString broken = file(QStringLiteral("broken.mp3"), QByteArray(4000, 'z'));
        AudioService &audio = AudioService::instance();
        QSignalSpy states(&audio, &AudioService::playingStateChanged);
        TestKit::wait(audio.enqueue(good));
        TestKit::wait(audio.enqueue(broken));
        // The queue must empty although its last item cannot be played; a failure that left the
        // item in place would run into the time limit.
        QVERIFY(TestKit::waitFor([&] { return !audio.hasQueuedItems(); }, kLongWaitMs));
        // Pending events run before the checks, so that a late state change or report still
        // counts.
        QVERIFY(TestKit::flushEvents());
        QVERIFY(!audio.isPlaying());
        QCOMPARE(values(states).last(), false);
        QVERIFY2(m_reports.isEmpty(), qPrintable(m_reports.join('\n')));
    }

    void throwingListenerIsReportedOnce() {
        mpv_handle *core = AudioBackend::createHandle();
        int calls = 0;
        bool loaded = false;
        AudioBackend::setListener(core, [&](const mpv_event &event) {
            // The first event throws, whatever it is, and leaves loaded untouched. Only a later
            // event can set it, which shows that events keep arriving after the exception.
            if (++calls == 1) throw std::runtime_error("listener broke");
            if (event.event_id == MPV_EVENT_FILE_LOADED) loaded = true;
        });
        const QByteArray path = file(QStringLiteral("speech.mp3"), fixture("speech.mp3")).toUtf8();
        const char *command[] = {"loadfile", path.constData(), nullptr};
        // mpv answers 0 once it has accepted the command; the loading itself goes on in the
        // background and ends with MPV_EVENT_FILE_LOADED. The local path keeps the bytes alive
        // that command points to.
        QCOMPARE(mpv_command(core, command), 0);
        QVERIFY(TestKit::waitFor([&] { return loaded; }, kLongWaitMs));
        QCOMPARE(m_reports, QStringList{QStringLiteral("audio: listener broke")});
        // The listener refers to calls and loaded, so the core goes before these locals do.
        AudioBackend::destroyHandle(core);
    }
};

KOVRA_TEST_MAIN(TestVoicePlayback)
#include "tst_voice_playback.moc"
