// Speech recognition: the multipart upload (file, model, extra fields as written), the
// answers and failures in both languages, the shortened time-out, the removed work file and
// recognitions that take turns.

#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "platform/DataRoot.h"
#include "services/http/HttpClient.h"
#include "services/voice/VoiceRecognitionService.h"

#include <QFile>
#include <QSignalSpy>

// Lets QtTest carry a Json value in a data column, as upload_data() does.
Q_DECLARE_METATYPE(Json)

using TestKit::FakeHttpServer;
using TestKit::Response;

namespace {

// The "/v1" of the base address in api() followed by the fixed rest, so requests without an
// address of their own arrive here.
const QString kPath = QStringLiteral("/v1/audio/transcriptions");

// One form field; filename stays empty when the part's header names no file.
struct Part {
    QByteArray name;
    QByteArray filename;
    QByteArray value;
};

// The parts of a multipart/form-data body, in order.
QList<Part> partsOf(const TestKit::RecordedRequest &request) {
    const QByteArray type = request.header("Content-Type");
    // A body of another type, or a header without a boundary, gives an empty list.
    const qsizetype at = type.indexOf("boundary=");
    if (!type.startsWith("multipart/form-data") || at < 0) return {};
    // In the body each delimiter is the header's boundary with "--" in front. The value is taken
    // from behind "boundary=" (9 characters) to the end of the header, so it has to be the last
    // parameter and without quotes.
    const QByteArray boundary = "--" + type.mid(at + 9);
    QList<Part> parts;
    qsizetype pos = request.body.indexOf(boundary);
    while (pos >= 0) {
        const qsizetype start = pos + boundary.size();
        // The closing delimiter is followed by "--" and ends the list; a delimiter before another
        // part is followed by CRLF.
        if (request.body.mid(start, 2) == "--") break;
        const qsizetype next = request.body.indexOf(boundary, start);
        if (next < 0) break;
        // With start 10 and next 50 this takes 36 bytes from 12 up to 47 and leaves out the line
        // breaks at 10 and 48.
        const QByteArray chunk = request.body.mid(start + 2, next - start - 4); // after CRLF, before CRLF
        const qsizetype headEnd = chunk.indexOf("\r\n\r\n");
        const QByteArray head = chunk.left(headEnd);
        Part part;
        // The text name=" also occurs inside filename=", so this relies on the name standing
        // first: for name="file"; filename="temp_audio.wav" the first match yields "file".
        const qsizetype n = head.indexOf("name=\"");
        part.name = head.mid(n + 6, head.indexOf('"', n + 6) - n - 6);
        const qsizetype f = head.indexOf("filename=\"");
        if (f >= 0) part.filename = head.mid(f + 10, head.indexOf('"', f + 10) - f - 10);
        part.value = chunk.mid(headEnd + 4);
        parts << part;
        pos = next;
    }
    return parts;
}

// The path is the same for each recognition; cleanup() checks after every test, failed
// recognitions included, that nothing is left there.
QString workFile() { return DataRoot::temporaryRoot() + QStringLiteral("/temp_audio.wav"); }

} // namespace

// Each test talks to its own local server, started in init(), and begins in English with an empty
// home. The expected texts depend on that language, since some tests leave Chinese switched on.
class TestVoiceRecognition : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeHttpServer> m_server;

    // Built on each call because the address is known only once init() has started the server.
    Json api() const {
        return Json{{"apiBaseUrl", fromQString(m_server->url(QStringLiteral("/v1")).toString())},
                    {"apiKey", fromQString(TestKit::markerSecret(1))}};
    }
    // Four samples, which become 8 bytes of 16-bit audio in the upload.
    static std::vector<float> samples() { return {0.2f, -0.4f, 0.6f, 0.0f}; }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        TestKit::freshHome();
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->start());
        // answers() and noSamples() end in Chinese, so the language is set again for each test and
        // each data row.
        QVERIFY(TestKit::switchLanguage("en"));
    }
    void cleanup() {
        m_server.reset();
        // Takes back the short limit of noAnswer(), which is static and would otherwise hold for
        // later tests.
        VoiceRecognitionService::setTimeoutForTests(0);
        QVERIFY(!QFile::exists(workFile()));
    }

    void upload_data() {
        QTest::addColumn<Json>("extra");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("model");
        QTest::newRow("defaults") << Json::object() << kPath << "whisper-1";
        // An empty model name counts like a missing one and gives the default.
        QTest::newRow("empty model") << Json{{"asrModel", ""}} << kPath << "whisper-1";
        QTest::newRow("own address and model")
            << Json{{"asrApiUrl", "ASR"}, {"asrModel", "sense-voice"}} << "/asr/audio/transcriptions"
            << "sense-voice";
    }
    void upload() {
        QFETCH(Json, extra);
        QFETCH(QString, path);
        QFETCH(QString, model);
        Json config = api();
        // Two pairs are plain; "flag" has no equals sign and yields no field, and "x=a=b" is cut
        // at both signs, so x is sent as "a". Hence three extra parts are expected below, not
        // four.
        config["asrModelParams"] = "language=zh&temperature=0&flag&x=a=b";
        // The row's settings go in last and replace those of the same name.
        for (auto it = extra.begin(); it != extra.end(); ++it) config[it.key()] = *it;
        if (config.contains("asrApiUrl"))
            config["asrApiUrl"] = fromQString(m_server->url(QStringLiteral("/asr")).toString());
        // The answer is registered for the expected path only, so a request to another address
        // does not get this text.
        m_server->on("POST", path, Response::json(R"({"text":"你好","language":"zh"})"));
        VoiceRecognitionService service;
        QSignalSpy recognized(&service, &VoiceRecognitionService::recognized);
        QCOMPARE(TestKit::wait(service.recognizeSpeech(samples(), config)), QString::fromUtf8("你好"));
        // The text arrives both as the result of the task and through the signal, which must fire
        // just once.
        QCOMPARE(recognized.count(), 1);
        QCOMPARE(recognized.first().first().toString(), QString::fromUtf8("你好"));
        const auto sent = m_server->lastRequest();
        QCOMPARE(sent.path, path);
        QCOMPARE(sent.header("Authorization"), "Bearer " + TestKit::markerSecret(1).toUtf8());
        const QList<Part> parts = partsOf(sent);
        QStringList names;
        for (const Part &p : parts) names << QString::fromUtf8(p.name);
        // The order counts too: the file, the model, then the extra fields in the order they were
        // written.
        QCOMPARE(names, (QStringList{"file", "model", "language", "temperature", "x"}));
        QCOMPARE(parts[0].filename, QByteArrayLiteral("temp_audio.wav"));
        QCOMPARE(parts[0].value.left(4), QByteArrayLiteral("RIFF"));
        // A WAV header of 44 bytes and 2 bytes for each sample: 44 + 2 * 4 = 52.
        QCOMPARE(parts[0].value.size(), 44 + 2 * int(samples().size()));
        QCOMPARE(QString::fromUtf8(parts[1].value), model);
        QCOMPARE(parts[2].value, QByteArrayLiteral("zh"));
        QCOMPARE(parts[3].value, QByteArrayLiteral("0"));
        QCOMPARE(parts[4].value, QByteArrayLiteral("a"));
    }

    void answers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("result"); // "<returned …>" or the English failure
        QTest::addColumn<QString>("zh");
        // A text that is present but empty is a valid result, unlike the next row, where the
        // missing field is a failure.
        QTest::newRow("empty text") << 200 << QByteArray(R"({"text":""})") << "<returned >"
                                    << "<returned >";
        QTest::newRow("no text") << 200 << QByteArray("{}")
                                 << "Speech recognition error: Exception: The transcription answer holds no text"
                                 << "语音识别出错: Exception: 转写结果中没有文本";
        // A body that cannot be parsed ends in the same message as JSON without a text.
        QTest::newRow("no JSON") << 200 << QByteArray("hello")
                                 << "Speech recognition error: Exception: The transcription answer holds no text"
                                 << "语音识别出错: Exception: 转写结果中没有文本";
        // For a refused request the message carries the status and the body as received.
        QTest::newRow("refused") << 500 << QByteArray("x")
                                 << "Speech recognition error: Exception: Speech recognition failed: 500 - x"
                                 << "语音识别出错: Exception: 语音识别失败: 500 - x";
    }
    void answers() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, result);
        QFETCH(QString, zh);
        m_server->on("POST", kPath, Response::text(body, status, "application/json"));
        // The row runs once for each language against the same server answer; the language is
        // switched before the service is made.
        for (const auto &[language, expected] : {std::pair{"en", result}, std::pair{"zh", zh}}) {
            QVERIFY(TestKit::switchLanguage(language));
            VoiceRecognitionService service;
            // outcomeOf() turns a result and a failure alike into one string, so a single column
            // can describe both.
            QCOMPARE(TestKit::outcomeOf(service.recognizeSpeech(samples(), api())), expected);
            QVERIFY(!QFile::exists(workFile()));
        }
    }

    void noAnswer() {
        // The same 1000 ms must appear in the message below, which shows that this limit ended the
        // request.
        VoiceRecognitionService::setTimeoutForTests(1000);
        // The server holds the answer back, so only the time-out can finish the recognition.
        m_server->on("POST", kPath, Response::held());
        VoiceRecognitionService service;
        QCOMPARE(TestKit::outcomeOf(service.recognizeSpeech(samples(), api())),
                 QStringLiteral("Speech recognition error: ") + HttpText::timedOut(1000));
    }

    // Empty input is refused up front: the message lacks the usual "Speech recognition error"
    // prefix, no request goes out and no work file is written.
    void noSamples() {
        for (const char *language : {"en", "zh"}) {
            QVERIFY(TestKit::switchLanguage(language));
            VoiceRecognitionService service;
            QCOMPARE(TestKit::outcomeOf(service.recognizeSpeech({}, api())),
                     QLatin1String(language) == QLatin1String("en") ? QStringLiteral("Voice data empty")
                                                                    : QStringLiteral("语音数据为空"));
        }
        QCOMPARE(m_server->requests().size(), 0);
        QVERIFY(!QFile::exists(workFile()));
    }

    void recognitionsTakeTurns() {
        Response slow = Response::json(R"({"text":"one"})");
        // The delay gives the second recognition time to overtake the first if it did not wait for
        // it.
        slow.headerDelayMs = 300;
        // The answers are handed out in the order of the requests, so "one" belongs to the first
        // and "two" to the second.
        m_server->on("POST", kPath, QList<Response>{slow, Response::json(R"({"text":"two"})")});
        VoiceRecognitionService service;
        bool firstDone = false;
        bool secondSentAfterFirst = false;
        // Runs for both requests and overwrites the flag each time: the first stores false, and
        // the value left at the end tells whether the first recognition had finished when the
        // second request arrived.
        connect(m_server.get(), &FakeHttpServer::requestReceived, this,
                [&](const TestKit::RecordedRequest &) { secondSentAfterFirst = firstDone; });
        QString first;
        // The lambda needs a name that lives until the end of the test: its coroutine reaches the
        // captures through the lambda object after each suspension, and a temporary would be gone
        // by then.
        auto runFirst = [&]() -> QCoro::Task<> {
            first = co_await service.recognizeSpeech(samples(), api());
            firstDone = true;
        };
        // A QCoro task runs at once up to its first suspension, so the first recognition is under
        // way before the second is asked for. Neither is waited for until both exist.
        QCoro::Task<> one = runFirst();
        QCoro::Task<QString> two = service.recognizeSpeech({0.1f, 0.3f}, api());
        QCOMPARE(TestKit::wait(std::move(two)), QStringLiteral("two"));
        TestKit::wait(std::move(one));
        QCOMPARE(first, QStringLiteral("one"));
        QCOMPARE(m_server->requests().size(), 2);
        QVERIFY(secondSentAfterFirst);
        // The second upload carries its own samples.
        QCOMPARE(partsOf(m_server->requests().at(1)).at(0).value.size(), 44 + 4);
    }
};

KOVRA_TEST_MAIN(TestVoiceRecognition)
#include "tst_voice_recognition.moc"
