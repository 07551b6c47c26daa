// Hostile servers against the three services: nesting far beyond the bounded parse's limit in
// stream events, in one-shot bodies and in error values ends the request with a clear error
// (never a crash), and error texts quote at most a bounded part of the server's value.

#include "AiTestSupport.h"
#include "core/OutsideJson.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/ai/ClaudeService.h"
#include "services/ai/EventStream.h"
#include "services/ai/GeminiService.h"
#include "services/ai/OpenAIService.h"
#include "services/http/HttpClient.h"

using namespace AiTest;
using TestKit::FakeHttpServer;
using TestKit::Response;

namespace {

const QByteArray kSse = "text/event-stream";
// At this depth deep() gives 100000 opening and 100000 closing brackets, about 200 KB, far more
// than the 5000 characters allowed for an error message.
constexpr int kHostileDepth = 100000;

// The brackets balance, so deep(3) is "[[[]]]" and the result is valid JSON. A refusal therefore
// comes from its depth and not from its syntax.
QByteArray deep(int depth = kHostileDepth) { return QByteArray("[").repeated(depth) + QByteArray("]").repeated(depth); }

} // namespace

class TestHostileReplies : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        HttpSettings::reset();
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->start());
    }
    // Also runs after a failed check, which leaves the test function early.
    void cleanup() {
        m_server.reset();
        HttpSettings::reset();
    }

    // The provider picks the service, streamed picks the call, and status and body make up the
    // reply. The last column is a part that the error message must contain.
    void deepNestingFails_data() {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<bool>("streamed");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");

        const QString tooDeep = OutsideJson::tooDeepText();
        QTest::newRow("openai: error event") << "openai" << true << 200 << "data: {\"error\":" + deep() + "}\n\n"
                                             << tooDeep;
        // A good event comes first, so the failure hits a stream that has already carried text.
        QTest::newRow("openai: error event after text")
            << "openai" << true << 200
            << QByteArray(R"(data: {"choices":[{"delta":{"content":"Hel"}}]})") + "\n\ndata: {\"error\":" + deep() + "}\n\n"
            << tooDeep;
        QTest::newRow("openai: choices") << "openai" << true << 200 << "data: {\"choices\":" + deep() + "}\n\n"
                                         << tooDeep;
        // The nesting starts inside the message, so an error object that looks normal at its top
        // level is covered too.
        QTest::newRow("openai: error object's message")
            << "openai" << true << 200 << "data: {\"error\":{\"message\":" + deep() + "}}\n\n"
            << tooDeep;
        // The reply is labelled an event stream but has no data line, so the complaint is about
        // its form and not about its depth.
        QTest::newRow("openai: 200 body of no event stream") << "openai" << true << 200 << "{\"error\":" + deep() + "}"
                                                             << "not an event stream";
        QTest::newRow("openai: one-shot error body")
            << "openai" << false << 200 << "{\"error\":" + deep() + "}" << tooDeep;
        QTest::newRow("openai: one-shot choices")
            << "openai" << false << 200 << "{\"choices\":" + deep() + "}" << tooDeep;
        // With a refused status the body is quoted as it came, so the message shows the status and
        // the first brackets instead of the depth error.
        QTest::newRow("openai: refused status") << "openai" << false << 400 << "{\"error\":" + deep() + "}"
                                                << "HTTP 400: {\"error\":[[[";
        QTest::newRow("claude: error event")
            << "claude" << true << 200 << "event: error\ndata: {\"type\":\"error\",\"error\":" + deep() + "}\n\n"
            << tooDeep;
        QTest::newRow("claude: one-shot content")
            << "claude" << false << 200 << "{\"content\":" + deep() + "}" << tooDeep;
        QTest::newRow("gemini: error chunk") << "gemini" << true << 200 << "data: {\"error\":" + deep() + "}\n\n"
                                             << tooDeep;
        QTest::newRow("gemini: one-shot error body")
            << "gemini" << false << 200 << "{\"error\":" + deep() + "}" << tooDeep;
    }
    void deepNestingFails() {
        QFETCH(QString, provider);
        QFETCH(bool, streamed);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        // A streamed reply starts empty and gets its body in pieces on the next line, while a
        // one-shot reply carries it whole.
        Response reply = streamed ? Response::text({}, status, kSse) : Response::json(body, status);
        // A third of roughly 200 KB falls among the opening brackets, so the first piece ends deep
        // inside the nesting.
        if (streamed) reply.streamed(Response::split(body, {static_cast<int>(body.size() / 3)}), 10);
        // The short prefix covers the addresses of all three services.
        m_server->onPrefix("POST", "/v1", reply);

        std::unique_ptr<AIService> service;
        const QString base = m_server->url(QStringLiteral("/v1")).toString();
        const QString key = QStringLiteral("sk-hostile-key-1");
        // From here on the test works through the common base class, so the checks are the same
        // for every provider.
        if (provider == "openai") service = std::make_unique<OpenAIService>(key, base);
        else if (provider == "claude") service = std::make_unique<ClaudeService>(key, base);
        else service = std::make_unique<GeminiService>(key, base, QStringLiteral("gemini-x"));

        // Has to exist before the request is made, or the log lines of the call would be missed.
        LogCapture logs;
        const AIChatRequest r = request({msg(AIMessageRole::user, "hi")});
        QString message;
        if (streamed) {
            const Collected c = collect(service->createChatCompletionStream(r));
            QVERIFY(c.finished);
            // Guards the dereference below, since a failed QVERIFY returns from the function.
            QVERIFY(c.error);
            message = *c.error;
        } else {
            const auto result = await(service->createChatCompletion(r));
            QVERIFY(!result.value);
            message = result.error.value_or(QString());
        }
        QVERIFY2(message.contains(error), qPrintable(message.left(300)));
        // The limit holds even for the row that quotes the server's body.
        QVERIFY2(message.size() < 5000, qPrintable(QString::number(message.size())));
        QVERIFY(!message.contains(key));
        // The key must stay out of the log as well as out of the message.
        QVERIFY(!logs.anyContains(key));
    }

    // The values are long or wide but can be parsed, so it is the cutting of the text that gets
    // tested. Texts are quoted bare, as in "mmm", while other values are quoted as JSON.
    void errorTextsQuoteABoundedPrefix_data() {
        QTest::addColumn<QByteArray>("error");
        QTest::addColumn<QString>("starts");
        QTest::newRow("long message") << "{\"message\":\"" + QByteArray(100000, 'm') + "\"}"
                                      << "mmm";
        QTest::newRow("long text") << "\"" + QByteArray(100000, 't') + "\""
                                   << "ttt";
        // The outer bracket adds one level to kMaxDepth - 1, so the value sits exactly at the
        // limit and still parses. The zeros add about 4000 characters.
        QTest::newRow("deep value within the limit")
            << "[" + deep(OutsideJson::kMaxDepth - 1) + "," + QByteArray("0,").repeated(2000) + "0]"
            << "[[[";
        QTest::newRow("wide value") << "[" + QByteArray("1,").repeated(50000) + "1]"
                                    << "[1,1";
    }
    void errorTextsQuoteABoundedPrefix() {
        QFETCH(QByteArray, error);
        QFETCH(QString, starts);
        const auto value = parseOutsideJson(error, error.size());
        QVERIFY(value);
        const QString text = StreamText::errorMessage(*value);
        QVERIFY(text.startsWith(starts));
        // The extra one is the ellipsis, which counts as a single character in a QString.
        QCOMPARE(text.size(), StreamText::kMaxQuoteChars + 1);
        QVERIFY(text.endsWith(QStringLiteral("…")));
    }

    // A long error message of a stream event reaches the caller cut.
    void longStreamErrorIsCut() {
        const QByteArray body = "data: {\"error\":{\"message\":\"" + QByteArray(300000, 'e') + "\"}}\n\n";
        Response reply = Response::text({}, 200, kSse);
        reply.streamed({body}, 0);
        m_server->on("POST", "/v1/chat/completions", reply);
        OpenAIService service(QString(), m_server->url(QStringLiteral("/v1")).toString());
        const Collected c = collect(service.createChatCompletionStream(request({msg(AIMessageRole::user, "hi")})));
        QVERIFY(c.error);
        // The exact size shows that nothing is put before or after the cut message.
        QCOMPARE(c.error->size(), StreamText::kMaxQuoteChars + 1);
    }

private:
    std::unique_ptr<FakeHttpServer> m_server;
};

KOVRA_TEST_MAIN(TestHostileReplies)
#include "tst_hostile_replies.moc"
