// Speech synthesis for calls and pages: the MP3 request, the persistent cache and its MP3
// check, the switch to the fallback after a failed request, the spoken-text filter, the
// configuration checks and the bounded debug copies.

#include "Fakes.h"
#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "VoiceFixtures.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/voice/TtsService.h"
#include "utils/files/PathUtils.h"

#include <QDir>
#include <QFile>

// Runs TtsService::generateAudio against a local HTTP server and judges it by the path or failure
// text it gives, the files below the home folder and the number of requests. Declaring Json as a
// metatype lets it serve as a column of test data. Each test starts with a fresh home and server,
// registers an answer and only then generates. A service remembers that its standard request
// failed, so tests of the fallback keep one instance over several calls, while others take a new
// one to start clean.
Q_DECLARE_METATYPE(Json)

using TestKit::FakeHttpServer;
using TestKit::Response;

namespace {

const QString kSpeechPath = QStringLiteral("/v1/audio/speech");
// The key of the inputs below: SHA-1 of their compact JSON in the given order.
const QString kKey = QStringLiteral("7f548cc3c3a06f38dbe6b8a4ff0a0feb24e44452");
const QString kText = QStringLiteral("你好，世界");

QByteArray fixture(const char *name) { return TestKit::voiceFixture(name); }

// A file that cannot be opened reads as empty, so a missing file shows up as a failed comparison
// with the fixture.
QByteArray fileBytes(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Zero bytes with one MPEG frame sync, eleven set bits in a row, at the given offset; a negative
// offset leaves it out. The offset must be at most size - 2, as two bytes are written.
QByteArray withSync(int size, int at) {
    QByteArray bytes(size, '\0');
    if (at >= 0) {
        bytes[at] = char(0xFF);
        bytes[at + 1] = char(0xE0);
    }
    return bytes;
}

} // namespace

class TestTtsService : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeHttpServer> m_server;
    QString m_home;

    // The cache key is formed from the inputs, so a change to the values here can require a new
    // kKey.
    Json api() const {
        return Json{{"speechModel", "tts-1"},
                    {"apiBaseUrl", fromQString(m_server->url(QStringLiteral("/v1")).toString())},
                    {"apiKey", fromQString(TestKit::markerSecret(1))},
                    {"speechModelParams", "speed=1.0&extra.level=2&extra.emotion=happy"}};
    }
    static Json role() { return Json{{"language_params", "voice=alloy"}}; }
    QString cachePath(const QString &name) const { return m_home + QStringLiteral("/audio_cache/") + name; }
    QStringList debugCopies() const {
        // Sorted by name, which is also the order of time, because the names differ only in a time
        // stamp of equal length.
        return QDir(m_home + QStringLiteral("/audio_debug")).entryList(QDir::Files, QDir::Name);
    }
    void answer(const QByteArray &body, int status = 200) {
        m_server->on("POST", kSpeechPath,
                     Response::text(body, status, status == 200 ? "audio/mpeg" : "application/json"));
    }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        m_home = TestKit::freshHome();
        PathUtils::init();
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->start());
        QVERIFY(TestKit::switchLanguage("en"));
    }
    void cleanup() { m_server.reset(); }

    // Follows one success from the request to the cached file. In the body the model's parameters
    // come first, then the role's voice, then response_format, and extra keeps level before
    // emotion as written in the query.
    void mp3Answer() {
        answer(fixture("speech.mp3"));
        TtsService tts;
        const QString path = TestKit::wait(tts.generateAudio(kText, api(), role()));
        QCOMPARE(path, cachePath(kKey + QStringLiteral(".mp3")));
        QCOMPARE(fileBytes(path), fixture("speech.mp3"));
        const auto sent = m_server->lastRequest();
        QCOMPARE(sent.header("Accept"), QByteArrayLiteral("audio/mpeg"));
        QCOMPARE(sent.header("Content-Type"), QByteArrayLiteral("application/json"));
        QCOMPARE(QString::fromUtf8(sent.body),
                 QString::fromUtf8(
                     R"({"model":"tts-1","input":"你好，世界","speed":1.0,"extra":{"level":2,"emotion":"happy"},)"
                     R"("voice":"alloy","response_format":"mp3"})"));
        const QStringList copies = debugCopies();
        QCOMPARE(copies.size(), 1);
        QVERIFY(copies.first().startsWith(QStringLiteral("raw_audio_")) &&
                copies.first().endsWith(QStringLiteral(".mp3")));
        // A new instance finds it in the cache.
        TtsService again;
        // The same path with the request count still at 1 shows that the cache lies in the file
        // system and not in the first instance.
        QCOMPARE(TestKit::wait(again.generateAudio(kText, api(), role())), path);
        QCOMPARE(m_server->requests().size(), 1);
    }

    // Both the model's and the role's parameters ask for another format. Neither gets through: the
    // body ends with mp3, since the result is stored as an .mp3 file and checked as such.
    void responseFormatStaysMp3() {
        answer(fixture("speech.mp3"));
        Json config = api();
        config["speechModelParams"] = "response_format=wav&speed=1";
        TtsService tts;
        TestKit::wait(
            tts.generateAudio(QStringLiteral("Hello"), config, Json{{"language_params", "response_format=opus"}}));
        QCOMPARE(QString::fromUtf8(m_server->lastRequest().body),
                 QStringLiteral(R"({"model":"tts-1","input":"Hello","speed":1,"response_format":"mp3"})"));
    }

    void wavAnswerSwitchesToTheFallback_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en") << "en"
                            << "Speech synthesis failed: Exception: The audio data returned by the API is not valid MP3";
        QTest::newRow("zh") << "zh"
                            << "语音合成失败：Exception: API返回的音频数据不是有效的MP3格式";
    }
    // Status 200 with WAV data fails the MP3 check. That first call reports the failure without a
    // second request, but the next call on the same service goes the fallback way, which stores
    // the bytes unchecked under a name with the prefix fallback_.
    void wavAnswerSwitchesToTheFallback() {
        QFETCH(QString, language);
        QFETCH(QString, expected);
        QVERIFY(TestKit::switchLanguage(language));
        answer(fixture("speech.wav"));
        TtsService tts;
        QCOMPARE(TestKit::outcomeOf(tts.generateAudio(kText, api(), role())), expected);
        QCOMPARE(m_server->requests().size(), 1);
        // The debug copy exists although the answer was rejected, so the rejected bytes can be
        // looked at; the cache stays without a file.
        QCOMPARE(debugCopies().size(), 1);
        QVERIFY(!QFile::exists(cachePath(kKey + QStringLiteral(".mp3"))));
        const QString path = TestKit::wait(tts.generateAudio(kText, api(), role()));
        QCOMPARE(path, cachePath(QStringLiteral("fallback_") + kKey + QStringLiteral(".mp3")));
        QCOMPARE(fileBytes(path), fixture("speech.wav"));
        QCOMPARE(m_server->requests().size(), 2);
    }

    void refusedTwice_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("later");
        QTest::newRow("en") << "en"
                            << "Speech synthesis failed, both methods failed"
                            << "Speech synthesis failed: HTTP 401: {\"error\":\"bad key\"}";
        QTest::newRow("zh") << "zh"
                            << "语音合成失败，标准方法和备用方法均失败"
                            << "语音合成失败：HTTP 401: {\"error\":\"bad key\"}";
    }
    // A refused request, unlike a wrong format, is repeated at once by the fallback. The first
    // call therefore makes 2 requests and reports that both ways failed. The later call uses only
    // the fallback, which brings the total to 3, and passes on the status and body.
    void refusedTwice() {
        QFETCH(QString, language);
        QFETCH(QString, first);
        QFETCH(QString, later);
        QVERIFY(TestKit::switchLanguage(language));
        answer(R"({"error":"bad key"})", 401);
        TtsService tts;
        QCOMPARE(TestKit::outcomeOf(tts.generateAudio(kText, api(), role())), first);
        QCOMPARE(m_server->requests().size(), 2);
        QCOMPARE(TestKit::outcomeOf(tts.generateAudio(kText, api(), role())), later);
        QCOMPARE(m_server->requests().size(), 3);
    }

    void cachedFileIsChecked_data() {
        QTest::addColumn<QByteArray>("cached");
        QTest::addColumn<bool>("served");
        QTest::newRow("empty") << QByteArray() << false;
        // Starts like an MP3 frame but is too short to be accepted.
        QTest::newRow("3 bytes") << QByteArray("\xFF\xFB\x90", 3) << false;
        QTest::newRow("ID3 tag") << QByteArray("ID3\x04\0\0\0\0\0\0", 10) << true;
        QTest::newRow("frame sync at 0") << (QByteArray("\xFF\xFB", 2) + QByteArray(100, 'x')) << true;
        // The sync need not be at the start, but the search covers only the front of the file:
        // offset 1000 is found and 1100, in the row below, is not.
        QTest::newRow("sync at 1000 of 2000") << withSync(2000, 1000) << true;
        QTest::newRow("sync at 1100 of 2000") << withSync(2000, 1100) << false;
        QTest::newRow("2000 bytes, no sync") << withSync(2000, -1) << false;
        QTest::newRow("RIFF/WAVE") << fixture("speech.wav") << false;
    }
    // Places a file under the name the service will look for. If it passes the check it is
    // returned untouched and without a request; if not, it is replaced by the fetched audio under
    // the same path.
    void cachedFileIsChecked() {
        QFETCH(QByteArray, cached);
        QFETCH(bool, served);
        QDir().mkpath(m_home + QStringLiteral("/audio_cache"));
        const QString path = cachePath(kKey + QStringLiteral(".mp3"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(cached);
        f.close();
        answer(fixture("speech.mp3"));
        TtsService tts;
        QCOMPARE(TestKit::wait(tts.generateAudio(kText, api(), role())), path);
        QCOMPARE(m_server->requests().size(), served ? 0 : 1);
        QCOMPARE(fileBytes(path), served ? cached : fixture("speech.mp3"));
    }

    void spokenText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("filter");
        QTest::addColumn<QString>("sent"); // the input sent; empty: the failure below
        QTest::addColumn<QString>("en");
        QTest::addColumn<QString>("zh");
        const QString aside = QString::fromUtf8("(aside)【x】<pat/>😀");
        QTest::newRow("nothing left") << aside << true << QString()
                                      << "Text is empty after preprocessing, cannot generate speech"
                                      << "预处理后文本为空，无法生成语音";
        QTest::newRow("filter off") << aside << false << aside << QString() << QString();
        // Blank text has a message of its own, different from text that only the filter emptied.
        QTest::newRow("empty") << "  " << true << QString() << "Text is empty, cannot generate speech"
                               << "文本为空，无法生成语音";
        // The statusBar element goes with its content. Removing "(a)" leaves the spaces on both
        // sides, hence two of them after "Hi". The other bracket pairs, wide ones included, and
        // the sun sign go as well.
        QTest::newRow("spans and pictographs")
            << QString::fromUtf8("<statusBar><hp>3</hp></statusBar>Hi (a) there【b】☀ [c]ok｛d｝!") << true
            << QStringLiteral("Hi  there ok!") << QString() << QString();
        // The round bracket never closes, so it stays in the text, while the complete pair "[c]"
        // behind it is still removed.
        QTest::newRow("unclosed bracket kept")
            << QStringLiteral("a (b [c] d") << true << QStringLiteral("a (b  d") << QString() << QString();
    }
    void spokenText() {
        QFETCH(QString, text);
        QFETCH(bool, filter);
        QFETCH(QString, sent);
        QFETCH(QString, en);
        QFETCH(QString, zh);
        answer(fixture("speech.mp3"));
        if (!sent.isEmpty()) {
            TtsService tts;
            TestKit::wait(tts.generateAudio(text, api(), role(), filter));
            const Json body = Json::parse(m_server->lastRequest().body.toStdString());
            QCOMPARE(toQString(body["input"].get<std::string>()), sent);
            return;
        }
        // Each language gets a new service, so that the failure in the first cannot influence the
        // second. The check below the loop covers both: empty text must fail before any request.
        for (const auto &[language, expected] : {std::pair{"en", en}, std::pair{"zh", zh}}) {
            QVERIFY(TestKit::switchLanguage(language));
            TtsService tts;
            QCOMPARE(TestKit::outcomeOf(tts.generateAudio(text, api(), role(), filter)), expected);
        }
        QCOMPARE(m_server->requests().size(), 0);
    }

    void configuration_data() {
        QTest::addColumn<Json>("roleConfig");
        QTest::addColumn<bool>("model");
        QTest::addColumn<bool>("accepted");
        // A missing language_params counts as an incomplete configuration, whereas an empty one,
        // in the next row, is accepted.
        QTest::newRow("no language_params") << Json::object() << true << false;
        QTest::newRow("empty language_params") << Json{{"language_params", ""}} << true << true;
        QTest::newRow("no speech model") << role() << false << false;
    }
    void configuration() {
        QFETCH(Json, roleConfig);
        QFETCH(bool, model);
        QFETCH(bool, accepted);
        answer(fixture("speech.mp3"));
        Json config = api();
        if (!model) config.erase("speechModel");
        TtsService tts;
        const QString result = TestKit::outcomeOf(tts.generateAudio(QStringLiteral("Hello"), config, roleConfig));
        // outcomeOf gives the failure text, or a text starting with "<returned " when the task
        // succeeded, so one string covers both cases.
        if (accepted) QVERIFY2(result.startsWith(QStringLiteral("<returned ")), qPrintable(result));
        else QCOMPARE(result, QStringLiteral("Speech model config incomplete"));
        QCOMPARE(m_server->requests().size(), accepted ? 1 : 0);
    }

    // Of 25 copies the newest 20 remain: written.mid(5) leaves out the five oldest names. The
    // expected names can be worked out because the test clock moves only when it is advanced.
    void debugCopiesAreBounded() {
        answer(fixture("speech.mp3"));
        TtsService tts;
        QStringList written;
        for (int i = 0; i < 25; ++i) {
            // Gives each copy its own millisecond, and so a name that is known in advance.
            TestKit::clock().advanceMs(5);
            TestKit::wait(tts.generateAudio(QStringLiteral("Sentence %1").arg(i), api(), role()));
            written << QStringLiteral("raw_audio_%1.mp3").arg(TestKit::clock().epochMicros() / 1000);
        }
        QCOMPARE(debugCopies(), written.mid(5));
        // Copies in one millisecond do not overwrite each other.
        TtsService other;
        // The clock has not moved since the last copy of the loop, so that name is taken. A
        // further copy counts up to the next free millisecond, which the last check looks for, and
        // the limit on the number of copies still holds.
        TestKit::wait(other.generateAudio(QStringLiteral("One"), api(), role()));
        TestKit::wait(other.generateAudio(QStringLiteral("Two"), api(), role()));
        QCOMPARE(debugCopies().size(), TtsService::kDebugCopiesKept);
        QVERIFY(debugCopies().contains(QStringLiteral("raw_audio_%1.mp3").arg(TestKit::clock().epochMicros() / 1000 + 1)));
    }
};

KOVRA_TEST_MAIN(TestTtsService)
#include "tst_tts_service.moc"
