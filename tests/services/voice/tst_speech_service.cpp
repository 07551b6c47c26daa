// The read-aloud service: its request (address, key, body), the file cache and its clearing,
// the failures in both languages, the debounced playing state against a scripted player and
// driven timers, and the chat pages' speak that lasts as long as the playback.

#include "DrivenTimers.h"
#include "FakeAudioPlayer.h"
#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "VoiceFixtures.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "platform/Clock.h"
#include "services/http/HttpClient.h"
#include "services/voice/ByteStreamAudioSource.h"
#include "services/voice/ChatReadAloud.h"
#include "services/voice/SpeechService.h"
#include "services/voice/VoiceError.h"
#include "utils/files/PathUtils.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

using TestKit::FakeHttpServer;
using TestKit::Response;

namespace {

// The api() address ends in /v1 and the service appends /audio/speech to it, so answers have to be
// registered under the joined path.
const QString kSpeechPath = QStringLiteral("/v1/audio/speech");

QByteArray fixture(const char *name) { return TestKit::voiceFixture(name); }

// Leaves a one-byte file whose modification time lies the given number of days before
// Clock::now(). A failed QVERIFY in here returns from this helper only; the calling test is marked
// as failed but runs on.
void writeAged(const QString &path, int days) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    // Opened a second time because the write above stamps the file with the current time when it
    // is flushed. The old date has to be set after that, and setFileTime needs an open file.
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(Clock::now().addDays(-days), QFileDevice::FileModificationTime));
}

} // namespace

// Drives SpeechService and ChatReadAloud against a local HTTP server and scripted players. A test
// registers its answer first, then builds the service, waits for speak, and reads the outcome from
// three places: the requests the server saw, the files in the cache folder and the calls on the
// latest player. The clearing settings and HttpSettings are reached without a service object and
// so outlive a test, which is why init sets them again. Tests of the debounce also take over the
// timers, so their milliseconds pass only through advance().
class TestSpeechService : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeHttpServer> m_server;
    std::unique_ptr<TestKit::FakeAudioPlayers> m_players;
    QString m_key;

    // The smallest configuration that speaks: no speechApiUrl, speechApiKey or speechModelParams,
    // which single tests add. The address is asked from the running server, so this may be called
    // only after init has started it.
    Json api() const {
        return Json{{"speechModel", "tts-1"},
                    {"apiBaseUrl", fromQString(m_server->url(QStringLiteral("/v1")).toString())},
                    {"apiKey", fromQString(m_key)}};
    }
    QString cacheFolder() const { return PathUtils::speechCachePath(); }
    int cacheFiles() const { return int(QDir(cacheFolder()).entryList(QDir::Files).size()); }
    void answerMp3() { m_server->on("POST", kSpeechPath, Response::text(fixture("speech.mp3"), 200, "audio/mpeg")); }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    // Runs before each test and each data row. The clearing probability is set to 0 so that no
    // random clearing changes the number of cached files; tests about clearing raise it
    // themselves. English is chosen here because a previous row may have left Chinese behind.
    void init() {
        TestKit::freshHome();
        PathUtils::init();
        QDir(cacheFolder()).removeRecursively();
        HttpSettings::reset();
        SpeechService::setCacheClearProbability(0.0);
        m_key = TestKit::markerSecret(1);
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->start());
        m_players = std::make_unique<TestKit::FakeAudioPlayers>();
        m_players->autoReport = true;
        QVERIFY(TestKit::switchLanguage("en"));
    }
    // Qt Test calls this after a failed check as well, so driven timers and a shortened time-out
    // cannot leak into the next test.
    void cleanup() {
        m_players.reset();
        m_server.reset();
        TestKit::restoreTimers();
        HttpSettings::reset();
    }

    // The end of a range is exclusive: request(2, 5) gives the three bytes at 2, 3 and 4. A
    // missing start means 0 and a missing end means the full length. A range wholly past the end
    // gives a length of 0 instead of failing.
    void byteSourceRanges() {
        const ByteStreamAudioSource source(QByteArrayLiteral("0123456789"));
        auto whole = source.request();
        QCOMPARE(whole.sourceLength, 10);
        QCOMPARE(whole.contentLength, 10);
        QCOMPARE(whole.offset, 0);
        QCOMPARE(whole.data, QByteArrayLiteral("0123456789"));
        QCOMPARE(whole.contentType, QStringLiteral("audio/mpeg"));
        QVERIFY(whole.rangeRequestsSupported);
        auto part = source.request(2, 5);
        QCOMPARE(part.contentLength, 3);
        QCOMPARE(part.offset, 2);
        QCOMPARE(part.data, QByteArrayLiteral("234"));
        QCOMPARE(source.request(8).data, QByteArrayLiteral("89"));
        QCOMPARE(source.request(std::nullopt, 3).data, QByteArrayLiteral("012"));
        QCOMPARE(source.request(20, 30).contentLength, 0);
    }

    void request_data() {
        QTest::addColumn<QString>("speechApiUrl");
        QTest::addColumn<bool>("speechKey");
        QTest::addColumn<QString>("modelParams");
        QTest::addColumn<QString>("languageParams");
        QTest::addColumn<QString>("body");
        // The role's voice=a replaces the model's voice=b but keeps its place, so voice still
        // precedes speed. The 1.0 must stay a real; the next row sends a plain 1 for an integer.
        QTest::newRow("role wins, real kept") << "" << false << "voice=b&speed=1.0"
                                              << "voice=a"
                                              << R"({"model":"tts-1","input":"Hello","voice":"a","speed":1.0})";
        QTest::newRow("integer speed, speech key") << "" << true << "speed=1"
                                                   << ""
                                                   << R"({"model":"tts-1","input":"Hello","speed":1})";
        QTest::newRow("speech address") << "speech" << false << ""
                                        << "voice=x&extra.level=2"
                                        << R"({"model":"tts-1","input":"Hello","voice":"x","extra":{"level":2}})";
    }
    // Each row is one speak with one request. It follows three choices: which address is used,
    // which key is sent, and how the model's and the role's parameters merge into the body. The
    // body is compared as text, so the order of its fields is fixed too.
    void request() {
        QFETCH(QString, speechApiUrl);
        QFETCH(bool, speechKey);
        QFETCH(QString, modelParams);
        QFETCH(QString, languageParams);
        QFETCH(QString, body);
        Json config = api();
        config["speechModelParams"] = fromQString(modelParams);
        const QString otherKey = TestKit::markerSecret(2);
        if (speechKey) config["speechApiKey"] = fromQString(otherKey);
        QString path = kSpeechPath;
        // An empty speechApiUrl counts as not set, and the request goes to apiBaseUrl. With an
        // address of its own, /audio/speech is appended to that one, giving /speech/audio/speech.
        if (speechApiUrl.isEmpty()) {
            config["speechApiUrl"] = "";
        } else {
            config["speechApiUrl"] = fromQString(m_server->url(QStringLiteral("/speech")).toString());
            path = QStringLiteral("/speech/audio/speech");
        }
        m_server->on("POST", path, Response::text(fixture("speech.mp3"), 200, "audio/mpeg"));
        SpeechService service;
        TestKit::wait(service.speak(QStringLiteral("Hello"), config,
                                    Json{{"language_params", fromQString(languageParams)}},
                                    QStringLiteral("outside_brackets")));
        QCOMPARE(m_server->requests().size(), 1);
        const auto sent = m_server->lastRequest();
        QCOMPARE(sent.path, path);
        QCOMPARE(sent.header("Content-Type"), QByteArrayLiteral("application/json"));
        // A speechApiKey takes precedence over apiKey; without one the general key is sent.
        QCOMPARE(sent.header("Authorization"), "Bearer " + (speechKey ? otherKey : m_key).toUtf8());
        QCOMPARE(QString::fromUtf8(sent.body), body);
        // The bytes as received play from memory.
        QVERIFY(m_players->latest());
        QCOMPARE(m_players->latest()->lastBytes, fixture("speech.mp3"));
        QVERIFY(m_players->latest()->calls.contains(QStringLiteral("volume:1")));
        QVERIFY(service.playingState());
    }

    // The filter removes "(waves)" and later "(nods)", so both calls speak the same words and
    // arrive at the same cache file. The bearer key has no part in the file name, or the second
    // call would send a request.
    void sameTextPlaysTheCache() {
        answerMp3();
        SpeechService service;
        const Json role{{"language_params", "voice=alloy"}};
        TestKit::wait(service.speak(QStringLiteral("Hi (waves) there"), api(), role, QStringLiteral("outside_brackets")));
        const QStringList cached = QDir(cacheFolder()).entryList(QDir::Files);
        QCOMPARE(cached.size(), 1);
        QCOMPARE(QFile(cacheFolder() + QLatin1Char('/') + cached.first()).size(), fixture("speech.mp3").size());
        // Ends the first playback, so the second speak does not have to stop it and go through the
        // wait that newerSpeakWins() shows.
        TestKit::wait(service.stop());
        // Another bearer key, another unfiltered text with the same spoken part: no request.
        Json other = api();
        other["apiKey"] = fromQString(TestKit::markerSecret(3));
        TestKit::wait(service.speak(QStringLiteral("Hi (nods) there"), other, role, QStringLiteral("outside_brackets")));
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(m_players->latest()->lastBytes, fixture("speech.mp3"));
    }

    // Pins the file name for fixed inputs. If the way the name is formed changes, files already in
    // a user's cache are no longer found and are requested again, so a failure here means more
    // than a new constant.
    void cacheNameOfKnownInputs() {
        const Json config{{"speechModel", "tts-1"},
                          {"apiBaseUrl", "http://127.0.0.1:8080/v1"},
                          {"speechModelParams", "speed=1.0&extra.level=2&extra.emotion=happy"}};
        QCOMPARE(SpeechService::cacheFileName(QStringLiteral("你好，世界"), config,
                                              Json{{"language_params", "voice=alloy"}}),
                 QStringLiteral("023e7317647879b5d0f08dc954076b6c500f9250bb15ca2ab5bb3f78b9b545ef.mp3"));
    }

    // With outside_brackets nothing of "(aside)" is left to speak. speak then returns before it
    // sends a request, makes a player or reports a state. The probability of 1.0 and the
    // 30-day-old file show that it also returns before the clearing.
    void nothingToSay() {
        answerMp3();
        SpeechService::setCacheClearProbability(1.0);
        writeAged(cacheFolder() + QStringLiteral("/old.mp3"), 30);
        SpeechService service;
        QSignalSpy states(&service, &SpeechService::playingStateChanged);
        TestKit::wait(service.speak(QStringLiteral("(aside)"), api(), Json::object(), QStringLiteral("outside_brackets")));
        // Gives work that was queued for later a chance to run, so the counts of zero below are
        // not merely read too early.
        QVERIFY(TestKit::flushEvents());
        QCOMPARE(m_server->requests().size(), 0);
        QCOMPARE(states.count(), 0);
        QCOMPARE(m_players->count(), 0);
        QVERIFY(QFile::exists(cacheFolder() + QStringLiteral("/old.mp3")));
    }

    // With a limit of 7 days the file of 8 days goes and the one of 6 days stays. Both clearing
    // calls return the number of files they removed: 1 for the aged file, then 1 for the remaining
    // one. A missing folder gives 0 and no failure.
    void clearingByAge() {
        SpeechService::setCacheClearDays(7);
        writeAged(cacheFolder() + QStringLiteral("/eight.mp3"), 8);
        writeAged(cacheFolder() + QStringLiteral("/six.mp3"), 6);
        QCOMPARE(TestKit::wait(SpeechService::clearCacheFiles()), 1);
        QVERIFY(!QFile::exists(cacheFolder() + QStringLiteral("/eight.mp3")));
        QVERIFY(QFile::exists(cacheFolder() + QStringLiteral("/six.mp3")));
        QCOMPARE(TestKit::wait(SpeechService::clearAllCacheFiles()), 1);
        QCOMPARE(cacheFiles(), 0);
        QVERIFY(QDir(cacheFolder()).removeRecursively());
        QCOMPARE(TestKit::wait(SpeechService::clearCacheFiles()), 0);
        QCOMPARE(SpeechService::getCacheClearDays(), 7);
        QCOMPARE(SpeechService::getCacheClearProbability(), 0.0);
    }

    void randomClearing_data() {
        QTest::addColumn<double>("probability");
        QTest::newRow("always") << 1.0;
        QTest::newRow("never") << 0.0;
    }
    // The two extreme probabilities make the random choice predictable. A new line is spoken in
    // each round, so no round is answered from the cache.
    void randomClearing() {
        QFETCH(double, probability);
        answerMp3();
        SpeechService::setCacheClearProbability(probability);
        const QString old = cacheFolder() + QStringLiteral("/old.mp3");
        SpeechService service;
        for (int i = 0; i < 3; ++i) {
            // Written anew in each round, since the clearing of the round before may have removed
            // it.
            writeAged(old, 8);
            TestKit::wait(service.speak(QStringLiteral("Line %1").arg(i), api(), Json::object(), QString()));
            // The clearing may still be running when speak has returned, so its effect is waited
            // for. Where it must not happen there is nothing to wait for, and flushing the events
            // has to do.
            if (probability > 0) QVERIFY(TestKit::waitFor([&] { return !QFile::exists(old); }));
            else QVERIFY(TestKit::flushEvents() && QFile::exists(old));
            TestKit::wait(service.stop());
        }
    }

    void failures_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("status"); // 0: no model; -1: no answer
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("match"); // "=", "end" or "has"
        QTest::addColumn<QString>("expected");
        // Brackets that match, but nested 600 deep. The row that uses them expects the body to be
        // quoted as plain text, like an answer that is no JSON.
        const QByteArray deep = QByteArray(600, '[') + QByteArray(600, ']');
        for (const char *language : {"en", "zh"}) {
            const bool zh = QLatin1String(language) == QLatin1String("zh");
            const QString prefix = zh ? QStringLiteral("语音合成失败：") : QStringLiteral("Speech synthesis failed: ");
            // Puts the language in front of the name, as in "en 401", so that rows of both
            // languages can be told apart in the results.
            const auto row = [&](const char *name) -> QTestData & {
                return QTest::newRow(
                    qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(language), QLatin1String(name))));
            };
            row("no model") << language << 0 << QByteArray() << "="
                            << (zh ? QStringLiteral("语音模型配置不完整")
                                   : QStringLiteral("Speech model config incomplete"));
            row("401") << language << 401 << QByteArray(R"({"error":"bad key"})") << "="
                       << prefix + QStringLiteral("Status Code: 401\nError: bad key");
            // An answer with both fields shows the message "m"; the detail "x" is passed over,
            // although it comes first in the body.
            row("message before detail") << language << 500 << QByteArray(R"({"detail":"x","message":"m"})") << "end"
                                         << QStringLiteral("Status Code: 500\nError: m");
            // A JSON object without a known error field is shown whole behind "Response:", so the
            // server's answer is not lost.
            row("object without error") << language << 500 << QByteArray(R"({"a":1})") << "end"
                                        << QStringLiteral("\nResponse: {\"a\":1}");
            row("text") << language << 500 << QByteArray("busy") << "end" << QStringLiteral("\nResponse: busy");
            // The bytes 0xFF and 0xFE never occur in UTF-8. Only the label is matched, as the text
            // behind it depends on the decoder.
            row("no UTF-8") << language << 500 << QByteArray("\xff\xfe") << "has" << QStringLiteral("\nParse Error: ");
            row("too deep") << language << 500 << deep << "end"
                            << QStringLiteral("\nResponse: ") + QString::fromLatin1(deep);
            row("no answer") << language << -1 << QByteArray() << "=" << prefix + HttpText::timedOut(1000);
        }
    }
    // Each row must end in a failure with the expected text, no playing state and no cache file.
    // The language is switched before anything else, because the texts are built in the language
    // in force at that moment.
    void failures() {
        QFETCH(QString, language);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, match);
        QFETCH(QString, expected);
        QVERIFY(TestKit::switchLanguage(language));
        // Built in the language of the row: the layer's time-out text follows it too.
        if (status == -1)
            expected = (language == QLatin1String("zh") ? QStringLiteral("语音合成失败：")
                                                        : QStringLiteral("Speech synthesis failed: ")) +
                       HttpText::timedOut(1000);
        Json config = api();
        if (status == 0) config.erase("speechModel");
        // The held response leaves the request unanswered, so only the inactivity time-out ends
        // it. It is cut to 1000 ms to keep the row short, and cleanup resets it.
        if (status == -1) {
            HttpSettings::setInactivityTimeoutMs(1000);
            m_server->on("POST", kSpeechPath, Response::held());
        } else if (status > 0) {
            m_server->on("POST", kSpeechPath, Response::text(body, status, "application/json"));
        }
        SpeechService service;
        const QString error = TestKit::failureOf(
            service.speak(QStringLiteral("Hello"), config, Json::object(), QString()));
        if (match == QLatin1String("=")) QCOMPARE(error, expected);
        else if (match == QLatin1String("end")) QVERIFY2(error.endsWith(expected), qPrintable(error));
        else QVERIFY2(error.contains(expected), qPrintable(error));
        // The error text can reach the user, so it must not contain the bearer key, whatever the
        // server answered.
        QVERIFY(!error.contains(m_key));
        QVERIFY(!service.playingState());
        QCOMPARE(cacheFiles(), 0);
    }

    // After a stop, reports of playing are held back for a while: one at 700 ms is ignored, one at
    // 900 ms counts. The three state changes are true from speak, false from stop and true from
    // the end of the test.
    void stateAfterStop() {
        auto &timers = TestKit::driveTimers();
        answerMp3();
        SpeechService service;
        QSignalSpy states(&service, &SpeechService::playingStateChanged);
        TestKit::wait(service.speak(QStringLiteral("Hello"), api(), Json::object(), QString()));
        QCOMPARE(states.count(), 1);
        QVERIFY(service.playingState());
        TestKit::wait(service.stop());
        QVERIFY(!service.playingState());
        TestKit::FakeAudioPlayer *fresh = m_players->latest();
        QCOMPARE(m_players->count(), 2); // stop replaced the player
        timers.advance(700);
        fresh->reportPlaying(true);
        QVERIFY(!service.playingState());
        timers.advance(200);
        fresh->reportPlaying(true);
        QVERIFY(service.playingState());
        QCOMPARE(states.count(), 3);
    }

    // The debounce works in one direction. The false report passes at once, only 100 ms after the
    // start, while the true report 200 ms later is held back because 200 is less than 300.
    void stateDebounce() {
        auto &timers = TestKit::driveTimers();
        answerMp3();
        SpeechService service;
        TestKit::wait(service.speak(QStringLiteral("Hello"), api(), Json::object(), QString()));
        TestKit::FakeAudioPlayer *player = m_players->latest();
        QVERIFY(service.playingState());
        timers.advance(100);
        player->reportState(false, AudioProcessing::Ready);
        QVERIFY(!service.playingState()); // a false value is never held back
        timers.advance(200);
        player->reportPlaying(true);
        QVERIFY(!service.playingState()); // within 300 ms after the false one
    }

    // The end is taken from the position: at 899 of 1000 the text still counts as playing, at 900
    // no longer, though the player has not reported a stop. Both playingState() and isPlaying()
    // follow.
    void nearTheEnd() {
        auto &timers = TestKit::driveTimers();
        answerMp3();
        SpeechService service;
        TestKit::wait(service.speak(QStringLiteral("Hello"), api(), Json::object(), QString()));
        TestKit::FakeAudioPlayer *player = m_players->latest();
        // Moves well past the 300 ms of the debounce, so the result depends on the positions
        // alone.
        timers.advance(600);
        player->reportPosition(899, 1000);
        QVERIFY(service.playingState());
        QVERIFY(service.isPlaying(QStringLiteral("Hello")));
        player->reportPosition(900, 1000);
        QVERIFY(!service.playingState());
        QVERIFY(!service.isPlaying(QStringLiteral("Hello")));
    }

    // isPlaying compares with the text as it was handed to speak, not with what the filter left of
    // it. "Hello " is exactly the spoken part here and still does not match.
    void isPlayingTheGivenText() {
        answerMp3();
        SpeechService service;
        const QString text = QStringLiteral("Hello (waves)");
        TestKit::wait(service.speak(text, api(), Json::object(), QStringLiteral("outside_brackets")));
        QVERIFY(service.isPlaying(text));
        QVERIFY(!service.isPlaying(QStringLiteral("Hello ")));
        QVERIFY(!service.isPlaying(QStringLiteral("Other")));
        TestKit::wait(service.stop());
        QVERIFY(!service.isPlaying(text));
    }

    // The answer is delayed by 300 ms so that the stop falls between request and answer. The speak
    // then finishes without a failure: its audio goes into the cache for the next time, but no
    // player is made for it.
    void stopWhileSynthesising() {
        Response slow = Response::text(fixture("speech.mp3"), 200, "audio/mpeg");
        slow.headerDelayMs = 300;
        m_server->on("POST", kSpeechPath, slow);
        SpeechService service;
        QSignalSpy states(&service, &SpeechService::playingStateChanged);
        // The task is kept and not awaited yet, so that stop can run while speak is suspended. It
        // is awaited after the stop, before the results are read.
        QCoro::Task<> speaking = service.speak(QStringLiteral("Hello"), api(), Json::object(), QString());
        // Without this the stop could come before the request was sent, and the test would take a
        // different path.
        QVERIFY(m_server->waitForRequests(1));
        TestKit::wait(service.stop());
        TestKit::wait(std::move(speaking));
        QCOMPARE(m_players->count(), 0); // nothing was played
        QCOMPARE(cacheFiles(), 1);
        QVERIFY(!service.playingState());
    }

    void newerSpeakWins() {
        auto &timers = TestKit::driveTimers();
        answerMp3();
        SpeechService service;
        TestKit::wait(service.speak(QStringLiteral("First"), api(), Json::object(), QString()));
        QVERIFY(service.playingState());
        // While one plays, the next stops it and waits 100 ms first.
        QCoro::Task<> second = service.speak(QStringLiteral("Second"), api(), Json::object(), QString());
        // True before any time has passed: speak stops the running playback before its first
        // suspension.
        QVERIFY(!service.playingState());
        timers.advance(100);
        TestKit::wait(std::move(second));
        QVERIFY(!service.playingState());
        // The stop brought in a new player, so this single play belongs to "Second" and the one
        // for "First" is not counted.
        QCOMPARE(m_players->latest()->count(QStringLiteral("play")), 1);
        // The state lock of the stop swallowed the report; its release publishes the truth.
        timers.advance(800);
        QVERIFY(service.isPlaying(QStringLiteral("Second")));
    }

    // Unlike the service's speak, which returns once playback has started, the speak of
    // ChatReadAloud stays suspended until the playback ends. The done flag makes that visible: it
    // must still be false while the text plays, and turn true after completion or a stop.
    void chatSpeechLastsThePlayback() {
        answerMp3();
        ChatReadAloud speech;
        QList<bool> changes;
        speech.onPlayingChanged = [&](bool playing) { changes << playing; };
        bool done = false;
        // The lambda has a name and stays in scope because its coroutine reads the captures
        // through the lambda object. Calling a temporary lambda would leave the suspended
        // coroutine with dangling captures.
        auto run = [&]() -> QCoro::Task<> {
            co_await speech.speak(QStringLiteral("Hello"), api(), Json::object(), QStringLiteral("outside_brackets"));
            done = true;
        };
        QCoro::Task<> task = run();
        QVERIFY(TestKit::waitFor([&] { return speech.isPlaying(QStringLiteral("Hello")); }));
        QVERIFY(TestKit::flushEvents());
        QVERIFY(!done);
        // The playing flag is still true here, so it is the Completed state that ends the speech.
        m_players->latest()->reportState(true, AudioProcessing::Completed);
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QCOMPARE(changes, (QList<bool>{true, false}));
        TestKit::wait(std::move(task));

        // A stop ends it too.
        done = false;
        auto runAgain = [&]() -> QCoro::Task<> {
            co_await speech.speak(QStringLiteral("Hello again"), api(), Json::object(), QString());
            done = true;
        };
        QCoro::Task<> again = runAgain();
        // A finished playback keeps its player, unlike a stop, so the second play lands on the
        // same object and the count reaches 2.
        QVERIFY(TestKit::waitFor([&] { return m_players->latest()->count(QStringLiteral("play")) == 2; }));
        QVERIFY(TestKit::flushEvents());
        QVERIFY(!done);
        TestKit::wait(speech.stop());
        QVERIFY(TestKit::waitFor([&] { return done; }));
        TestKit::wait(std::move(again));
    }
};

KOVRA_TEST_MAIN(TestSpeechService)
#include "tst_speech_service.moc"
