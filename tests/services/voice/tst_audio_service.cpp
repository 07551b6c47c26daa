// The call's playback queue against a scripted player and driven timers: the checks of
// play(), the start flag and its 300 ms check, the queue and its completion, the ringtone's
// volume carried into queued sentences, the three start methods, and the recovery when the
// completion handling fails.

#include "DrivenTimers.h"
#include "FakeAudioPlayer.h"
#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/voice/AudioService.h"

#include <QFile>
#include <QSignalSpy>
#include <QUrl>

namespace {

// The published values in order, repeats included, so a test can compare the whole sequence and
// not just the last state.
QList<bool> values(const QSignalSpy &spy) {
    QList<bool> out;
    for (const QList<QVariant> &args : spy) out << args.first().toBool();
    return out;
}

} // namespace

class TestAudioService : public QObject {
    Q_OBJECT

    std::unique_ptr<TestKit::FakeAudioPlayers> m_players;
    QString m_home;

    // Writes into the home made fresh for each test. The default bytes only have to be non-empty
    // to pass the size check, as the fake player decodes nothing.
    QString file(const QString &name, const QByteArray &bytes = QByteArrayLiteral("ID3 audio")) {
        const QString path = m_home + QLatin1Char('/') + name;
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.write(bytes);
        return path;
    }
    static AudioService &audio() { return AudioService::instance(); }
    // Looked up on each call, because the service may replace its player during a test; keep a
    // pointer to go on talking to an earlier one.
    TestKit::FakeAudioPlayer &player() const { return *m_players->latest(); }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        m_home = TestKit::freshHome();
        // In place before the test first touches audio(), so the service is built on the fake
        // players.
        m_players = std::make_unique<TestKit::FakeAudioPlayers>();
        QVERIFY(TestKit::switchLanguage("en"));
    }
    void cleanup() {
        // The service is a singleton that keeps its queue and volume. Without the release, a
        // volume of 0.7 left by the ringtone would reach the next test.
        AudioService::release();
        m_players.reset();
        TestKit::restoreTimers();
    }

    void fileChecks_data() {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("en");
        QTest::addColumn<QString>("zh");
        QTest::newRow("missing") << false << "Audio file not found"
                                 << "音频文件不存在";
        QTest::newRow("empty") << true << "Audio file size zero"
                               << "音频文件大小为0";
    }
    void fileChecks() {
        QFETCH(bool, exists);
        QFETCH(QString, en);
        QFETCH(QString, zh);
        // The empty file really exists with zero bytes, while none.mp3 is never created, so each
        // row reaches its own check.
        const QString path = exists ? file(QStringLiteral("empty.mp3"), {}) : m_home + QStringLiteral("/none.mp3");
        for (const auto &[language, expected] : {std::pair{"en", en}, std::pair{"zh", zh}}) {
            QVERIFY(TestKit::switchLanguage(language));
            QSignalSpy states(&audio(), &AudioService::playingStateChanged);
            QCOMPARE(TestKit::failureOf(audio().play(path)), expected);
            // A single false and no true: the checks run before the start is announced. The spy is
            // new for each language, so it holds this round alone.
            QCOMPARE(values(states), QList<bool>{false});
            QVERIFY(!audio().hasQueuedItems());
            QVERIFY(!player().calls.contains(QStringLiteral("append:") + path));
        }
    }

    void startFlagHoldsBackNotPlaying() {
        auto &timers = TestKit::driveTimers();
        QSignalSpy states(&audio(), &AudioService::playingStateChanged);
        const QString path = file(QStringLiteral("a.mp3"));
        // Keeps play() suspended in its load, which opens the window where the player's own
        // reports must be held back.
        player().holdLoads = true;
        // A QCoro task runs at once up to its first suspension, so the first true is out before
        // anything awaits it.
        QCoro::Task<> starting = audio().play(path);
        QCOMPARE(values(states), QList<bool>{true});
        // While the file loads, the player says it does not play: not published.
        player().reportState(false, AudioProcessing::Loading);
        QCOMPARE(values(states), QList<bool>{true});
        player().releaseLoads();
        TestKit::wait(std::move(starting));
        // Order matters here: the playlist, loop mode and volume are in place before the source is
        // loaded and playback starts.
        QCOMPARE(player().calls, (QStringList{"clear", "append:" + path, "loop:0", "volume:1", "source:queue", "play"}));
        // One millisecond short of the 300 ms check, still nothing new; the next step reaches 299
        // + 1 = 300 and the check publishes a second true.
        timers.advance(299);
        QCOMPARE(states.count(), 1);
        timers.advance(1);
        QCOMPARE(values(states), (QList<bool>{true, true}));
        // With the flag down, the player's own reports go out.
        player().reportState(false, AudioProcessing::Ready);
        QCOMPARE(values(states).last(), false);
    }

    void playingReportEndsTheStart() {
        // Driven but never advanced, so the 300 ms check cannot be what lowers the start flag;
        // only the player's playing report can.
        TestKit::driveTimers();
        QSignalSpy states(&audio(), &AudioService::playingStateChanged);
        TestKit::wait(audio().play(file(QStringLiteral("a.mp3"))));
        player().reportPlaying(true);
        player().reportState(false, AudioProcessing::Ready);
        // The first true is play()'s own announcement. The final false gets through because the
        // playing report had already ended the start.
        QCOMPARE(values(states), (QList<bool>{true, true, true, false}));
    }

    void threeQueuedSentences() {
        const QString a = file(QStringLiteral("a.mp3")), b = file(QStringLiteral("b.mp3")),
                      c = file(QStringLiteral("c.mp3"));
        QSignalSpy states(&audio(), &AudioService::playingStateChanged);
        TestKit::wait(audio().enqueue(a));
        TestKit::wait(audio().enqueue(b));
        TestKit::wait(audio().enqueue(c));
        // Only the first enqueue loads the source and starts it. The other two extend the playlist
        // already running, so playback is not interrupted.
        QCOMPARE(player().count(QStringLiteral("play")), 1);
        QCOMPARE(player().count(QStringLiteral("source:queue")), 1);
        QCOMPARE(player().queue(), (QStringList{a, b, c}));
        player().reportPlaying(true);
        QVERIFY(audio().isPlaying());
        // The player moves on by itself; only the last item completes the source.
        player().index = 1;
        // At index 1 of 0 to 2 the last sentence is still ahead, so the queue must not count as
        // empty yet.
        player().reportState(true, AudioProcessing::Ready);
        QVERIFY(audio().hasQueuedItems());
        player().index = 2;
        player().reportState(true, AudioProcessing::Completed);
        // The completion is handled on a later pass of the event loop, so the queue is checked
        // only after it has run.
        QVERIFY(TestKit::flushEvents());
        QVERIFY(!audio().hasQueuedItems());
        QVERIFY(!audio().isPlaying());
        QCOMPARE(values(states).last(), false);
    }

    void failedMiddleItemPlaysTheRest() {
        const QString a = file(QStringLiteral("a.mp3")), b = file(QStringLiteral("b.mp3")),
                      c = file(QStringLiteral("c.mp3"));
        for (const QString &p : {a, b, c}) TestKit::wait(audio().enqueue(p));
        // The player stopped at the failed second item: it leaves the queue, the rest plays anew.
        player().index = 1;
        // Stopped at index 1, which is b; the error that follows makes the service drop that item.
        player().reportState(false, AudioProcessing::Idle);
        player().reportError(QStringLiteral("broken"));
        // The first load came from the first enqueue, so a count of 2 means the playlist was
        // rebuilt after the error.
        QVERIFY(TestKit::waitFor([&] { return player().count(QStringLiteral("source:queue")) == 2; }));
        // Only the failed item goes; a stays in the list ahead of c.
        QCOMPARE(player().queue(), (QStringList{a, c}));
        QCOMPARE(player().count(QStringLiteral("play")), 2);
    }

    void ringtoneVolumeCarriesOver() {
        TestKit::wait(audio().playAsset());
        QVERIFY(player().lastFile.endsWith(QStringLiteral("ringtone.wav")));
        QVERIFY(QFile::exists(player().lastFile));
        QCOMPARE(player().loopMode(), AudioLoop::All);
        // Also the volume the sentence below inherits; a service that has not played the ringtone
        // starts at 1.
        QCOMPARE(player().volume(), 0.7);
        TestKit::wait(audio().stop());
        TestKit::wait(audio().enqueue(file(QStringLiteral("a.mp3"))));
        // Neither stop() nor enqueue() resets the volume, but the loop mode goes back to Off, or
        // the sentence would repeat endlessly.
        QCOMPARE(player().volume(), 0.7);
        QCOMPARE(player().loopMode(), AudioLoop::Off);
        QCOMPARE(player().calls.last(), QStringLiteral("play"));
    }

    void allStartMethodsFail() {
        for (const char *language : {"en", "zh"}) {
            QVERIFY(TestKit::switchLanguage(language));
            QSignalSpy states(&audio(), &AudioService::playingStateChanged);
            // One failure for each start method: the playlist, the plain path and the file URL.
            // With fewer, a later method would succeed and play() would not fail.
            player().failLoads = 3;
            const QString path = file(QStringLiteral("a.mp3"));
            QCOMPARE(TestKit::failureOf(audio().play(path)), QLatin1String(language) == QLatin1String("en")
                                                                 ? QStringLiteral("Audio file not playable all failed")
                                                                 : QStringLiteral("无法播放音频文件，所有方法都失败"));
            // Unlike a failed file check, this start was announced, so the true has to be taken
            // back with a false.
            QCOMPARE(values(states), (QList<bool>{true, false}));
            QCOMPARE(player().count(QStringLiteral("source:queue")), 1);
            QVERIFY(player().calls.contains(QStringLiteral("source:file:") + path));
            QVERIFY(player().calls.contains(QStringLiteral("source:file:") + QUrl::fromLocalFile(path).toString()));
            // Cleared so the count of one playlist load holds for the second language too, and the
            // play count below starts from zero.
            player().calls.clear();
        }
        // The second method serves when the first fails.
        player().failLoads = 1;
        TestKit::wait(audio().play(file(QStringLiteral("b.mp3"))));
        QCOMPARE(player().count(QStringLiteral("play")), 1);
    }

    void stopWhenIdle() {
        // Nothing has been played yet: both calls must complete without an error and leave nothing
        // playing or queued.
        TestKit::wait(audio().stop());
        TestKit::wait(audio().clearQueue());
        QVERIFY(!audio().isPlaying());
        QVERIFY(!audio().hasQueuedItems());
    }

    void failingCompletion_data() {
        QTest::addColumn<bool>("stopFails");
        QTest::newRow("stops and empties") << false;
        QTest::newRow("rebuilds the player") << true;
    }
    void failingCompletion() {
        QFETCH(bool, stopFails);
        // The ringtone sets the volume to 0.7, a value a new player would not have by itself,
        // which lets the rebuild row prove it was carried over.
        TestKit::wait(audio().playAsset());
        TestKit::wait(audio().enqueue(file(QStringLiteral("a.mp3"))));
        // Kept because player() returns the second player once the service has rebuilt it.
        TestKit::FakeAudioPlayer *first = &player();
        // Makes the completion handling fail. The service then tries to stop the player; failStop
        // decides whether that is enough or a new player is needed.
        first->failIndex = true;
        first->failStop = stopFails;
        QSignalSpy states(&audio(), &AudioService::playingStateChanged);
        first->reportState(true, AudioProcessing::Completed);
        QVERIFY(TestKit::flushEvents());
        if (!stopFails) {
            QCOMPARE(m_players->count(), 1);
            // Looks only at the calls from the last play on, so a stop made while starting the
            // sentence does not count as the recovery.
            QVERIFY(first->calls.mid(first->calls.lastIndexOf(QStringLiteral("play"))).contains(QStringLiteral("stop")));
            QVERIFY(!audio().hasQueuedItems());
        } else {
            QCOMPARE(m_players->count(), 2);
            QCOMPARE(player().volume(), 0.7); // loop mode and volume carried over
            QCOMPARE(player().loopMode(), AudioLoop::Off);
            QVERIFY(!audio().hasQueuedItems());
            // The new player's reports go out as they come.
            player().reportPlaying(true);
            QCOMPARE(values(states).last(), true);
        }
        // Both recoveries must publish that playback ended. It need not be the last value, since
        // the rebuilt player has reported playing again by now.
        QVERIFY(values(states).contains(false));
    }

    void withoutAudioCore() {
        m_players.reset(); // libmpv, whose shell core was never made here
        // Drops any service built on the fakes, so the next audio() makes one without them.
        AudioService::release();
        // The file exists and is not empty, so the message comes from the absent player and not
        // from a file check.
        QCOMPARE(TestKit::failureOf(audio().play(file(QStringLiteral("a.mp3")))),
                 QStringLiteral("Audio playback not available"));
        QCOMPARE(TestKit::failureOf(audio().enqueue(file(QStringLiteral("b.mp3")))),
                 QStringLiteral("Audio playback not available"));
        QCOMPARE(TestKit::failureOf(audio().playAsset()), QStringLiteral("Audio playback not available"));
        // Stopping must still complete without an error when there is no player to stop.
        TestKit::wait(audio().stop());
    }
};

KOVRA_TEST_MAIN(TestAudioService)
#include "tst_audio_service.moc"
