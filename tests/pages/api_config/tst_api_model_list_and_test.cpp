// Get Model List and Test API against a fake OpenAI-compatible server on 127.0.0.1: the
// notices, the fetched names in every model field, a result after closing, the one-piece
// and streamed requests one after the other, the report and the version hint.

#include "DialogTestUtil.h"
#include "Fakes.h"
#include "TaskWait.h"
#include "http/FakeHttpServer.h"
#include "pages/api_config/ApiConnectionTest.h"
#include "pages/api_config/ModelTextField.h"

#include <QLabel>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

using TestKit::FakeHttpServer;
using TestKit::Response;

class TestApiModelListAndTest : public QObject {
    Q_OBJECT
    DialogHarness h;
    std::unique_ptr<FakeHttpServer> m_server;

    Json config(const QString &path = "/v1") const {
        Json c = Json::object();
        c["id"] = "cfg";
        c["name"] = "Local";
        c["apiKey"] = fromQString(TestKit::markerSecret(5));
        c["apiBaseUrl"] = fromQString(m_server->baseUrl().toString() + path);
        c["chatModel"] = "m1";
        return c;
    }
    static QByteArray reply(const QByteArray &content) {
        return "{\"choices\":[{\"message\":{\"role\":\"assistant\",\"content\":\"" + content + "\"}}]}";
    }
    static QByteArray delta(const QByteArray &content) {
        return "{\"choices\":[{\"delta\":{\"content\":\"" + content + "\"}}]}";
    }
    QStringList reportLines(ApiConfigDialog *d) {
        QStringList lines;
        if (!d->testReport()) return lines;
        for (auto *l : d->testReport()->findChildren<QLabel *>("ReportLine")) lines << l->text();
        return lines;
    }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        h.setUp();
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->start());
    }
    void cleanup() {
        m_server.reset();
        h.tearDown();
    }

    void modelListFillsEveryField() {
        m_server->on("GET", "/v1/models", Response::json(R"({"data":[{"id":"a"},{"id":"b"},{"id":"c"}]})"));
        ApiConfigDialog *d = h.open(config());
        TestKit::wait(d->fetchModelList());
        QCOMPARE(WidgetTest::toast(),
                 QStringLiteral("Successfully retrieved 3 models, you can also manually enter model name"));
        for (const char *key :
             {"chatModel", "embeddingModel", "summaryModel", "speechModel", "imageModel", "visionModel", "asrModel"})
            QCOMPARE(d->modelField(QString::fromLatin1(key))->modelList(), (QStringList{"a", "b", "c"}));
        QCOMPARE(m_server->lastRequest().header("Authorization"), "Bearer " + TestKit::markerSecret(5).toUtf8());
        // The list survives later edits of key and URL.
        d->setField("apiBaseUrl", "http://127.0.0.1:9/v1");
        QCOMPARE(d->fetchedModels().size(), 3);
    }

    void modelListFailure() {
        m_server->on("GET", "/v1/models", Response::withStatus(500, "boom"));
        ApiConfigDialog *d = h.open(config());
        TestKit::wait(d->fetchModelList());
        QVERIFY2(WidgetTest::toast().startsWith(QStringLiteral("Failed to get model list: ")),
                 qPrintable(WidgetTest::toast()));
        QVERIFY(!WidgetTest::toast().contains(TestKit::markerSecret(5)));
    }

    void lateModelListIsDropped() {
        m_server->on("GET", "/v1/models", Response::json(R"({"data":[{"id":"a"}]})").delayed(300));
        QPointer<ApiConfigDialog> d = h.open(config());
        auto task = d->fetchModelList();
        QCOMPARE(WidgetTest::toast(), QStringLiteral("Getting model list..."));
        d->close();
        TestKit::wait(std::move(task));
        QVERIFY(!d);
        QCOMPARE(WidgetTest::toast(), QString());
    }

    void testReport() {
        int order = 0;
        int plainAt = 0, streamAt = 0;
        m_server->on("POST", "/v1/chat/completions", [&](const TestKit::RecordedRequest &r) {
            const bool stream = r.body.contains("\"stream\":true");
            (stream ? streamAt : plainAt) = ++order;
            if (!stream) return Response::json(reply("Hello there."));
            return Response::sse({delta("Hel"), delta("lo."), "[DONE]"});
        });
        ApiConfigDialog *d = h.open(config());
        TestKit::wait(d->testApi());
        QCOMPARE(plainAt, 1);
        QCOMPARE(streamAt, 2);
        const QStringList lines = reportLines(d);
        QVERIFY2(lines.contains("Status:: Success"), qPrintable(lines.join('|')));
        QVERIFY(!lines.contains("API Version Hint:"));
        QCOMPARE(lines.count("Status:: Success"), 2);
        QRegularExpression total("^Total Time:: \\d+\\.\\d{4}s$");
        QCOMPARE(lines.filter(total).size(), 2);
        QCOMPARE(lines.filter(QRegularExpression("^First Character Time: \\d+\\.\\d{4}s$")).size(), 1);
        QVERIFY(lines.contains("Content Length:: 12 chars"));
        QVERIFY(lines.contains("Content Length:: 6 chars"));
        QCOMPARE(lines.filter(QRegularExpression("^Time per Character:: \\d+\\.\\d{4}s$")).size(), 2);
        const Json body = *parseJson(QString::fromUtf8(m_server->requests()[0].body));
        const QString content = toQString(body["messages"][0]["content"].get<std::string>());
        QVERIFY(content.contains(QRegularExpression("^\\d+ ")));
    }

    void firstCharacterOnArrival_data() {
        QTest::addColumn<int>("lateReadMs");
        QTest::newRow("first piece read at once") << 0;
        QTest::newRow("first piece read late") << 100;
    }
    void firstCharacterOnArrival() {
        QFETCH(int, lateReadMs);
        // The first piece comes at once, the rest a second later.
        const QByteArray first = Response::sseBody({delta("Hel")});
        m_server->on("POST", "/v1/chat/completions", [&](const TestKit::RecordedRequest &r) {
            if (!r.body.contains("\"stream\":true")) return Response::json(reply("Hello."));
            // Runs once the server has written the first piece: the thread that reads the reply
            // is held, as a busy machine holds it, so it takes that piece late.
            if (lateReadMs > 0)
                QTimer::singleShot(0, [lateReadMs] {
                    // Not a condition wait: the simulated delay of a busy client.
                    QThread::msleep(lateReadMs);
                });
            return Response::sse({delta("Hel"), delta("lo."), "[DONE]"}, {int(first.size())}, false, 1000);
        });
        const ApiTestResult result = TestKit::wait(ApiConnectionTest::run(config()));
        QVERIFY2(result.streamed.success, qPrintable(result.streamed.error));
        // The server held the rest back for 1,000 ms, which the whole reply took at least (the
        // clocks count whole milliseconds, so one of rounding is allowed). The first character
        // was timed on its arrival, well before the end: not a full 1,000 ms before it, since
        // the client may take the first piece later than the server wrote it (a busy machine,
        // the late row), but a character timed at the end would be within a few ms of it.
        const QString times =
            QStringLiteral("first %1 ms, total %2 ms").arg(result.streamed.firstCharMs).arg(result.streamed.totalMs);
        QVERIFY2(result.streamed.totalMs >= 999, qPrintable(times));
        QVERIFY2(result.streamed.firstCharMs < result.streamed.totalMs - 500, qPrintable(times));
        QCOMPARE(result.streamed.length, 6);
    }

    void emptyReply() {
        m_server->on("POST", "/v1/chat/completions", [&](const TestKit::RecordedRequest &r) {
            if (!r.body.contains("\"stream\":true")) return Response::json(reply(""));
            return Response::sse({"[DONE]"});
        });
        ApiConfigDialog *d = h.open(config());
        TestKit::wait(d->testApi());
        const QStringList lines = reportLines(d);
        QCOMPARE(lines.count("Time per Character:: 0.0000s"), 2);
        QCOMPARE(lines.count("Content Length:: 0 chars"), 2);
        QVERIFY(lines.contains("First Character Time: 0.0000s"));
    }

    void versionHint_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("plainFails");
        QTest::addColumn<bool>("hint");
        QTest::newRow("v1beta, both fail") << "/v1beta" << true << true;
        QTest::newRow("v2, both fail") << "/v2" << true << false;
        QTest::newRow("v1beta, one fails") << "/v1beta" << false << false;
    }
    void versionHint() {
        QFETCH(QString, path);
        QFETCH(bool, plainFails);
        QFETCH(bool, hint);
        m_server->onPrefix("POST", "/", [&](const TestKit::RecordedRequest &r) {
            if (r.body.contains("\"stream\":true") || plainFails) return Response::withStatus(404, "no");
            return Response::json(reply("ok"));
        });
        Json c = config(path);
        c["apiBaseUrl"] = fromQString(" " + str(c, "apiBaseUrl") + " ");
        ApiConfigDialog *d = h.open(c);
        TestKit::wait(d->testApi());
        const QStringList lines = reportLines(d);
        QCOMPARE(lines.contains("API Version Hint:"), hint);
        QVERIFY(lines.contains("Status:: Failed"));
        QVERIFY(!lines.filter(QRegularExpression("^Error: .+")).isEmpty());
        if (hint) {
            d->testReport()->findChild<QPushButton *>("AddVersionButton")->click();
            QCOMPARE(d->field("apiBaseUrl"), m_server->baseUrl().toString() + path + "/v1");
        }
        for (const QString &line : lines) QVERIFY(!line.contains(TestKit::markerSecret(5)));
    }

    void hintRule() {
        ApiTestResult r;
        r.baseUrl = "http://h/v1beta";
        QVERIFY(ApiConnectionTest::needsVersionHint(r));
        r.baseUrl = "http://h/api/v3";
        QVERIFY(!ApiConnectionTest::needsVersionHint(r));
        r.streamed.success = true;
        r.baseUrl = "http://h";
        QVERIFY(!ApiConnectionTest::needsVersionHint(r));
    }
};

KOVRA_TEST_MAIN(TestApiModelListAndTest)
#include "tst_api_model_list_and_test.moc"
