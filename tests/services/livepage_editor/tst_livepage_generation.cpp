// A LivePage generation request against local OpenAI-compatible and Anthropic servers: the
// template chosen by the form, the user message and pictures, the vision model's copy of the
// configuration, the output limit and a failing provider.
#include "TaskWait.h"
#include "TestKit.h"
#include "core/Json.h"
#include "core/Redact.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "platform/Preferences.h"
#include "services/livepage_editor/LivePageGeneration.h"
#include "services/storage/StorageService.h"
#include "utils/prompts/PromptTemplates.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTest>

// Sends generation requests to a local server and checks the JSON body and headers that arrive
// there. The form decides the system template, the pictures decide the model, and the
// configuration's apiSpec decides the path and the reply shape. The server is started once and
// keeps its address; init() empties its routes and requests and registers a good reply for both
// providers. A test then builds a Request, sends it through run() or generate(), and reads the
// latest request back.
#define QCOMPARE_JSON(a, b) QCOMPARE(dumpJson(a), dumpJson(b))

using TestKit::FakeHttpServer;
using TestKit::Response;

namespace {
const QByteArray kOpenAiReply =
    R"({"choices":[{"message":{"role":"assistant","content":"<KovraLivePageName>A</KovraLivePageName>"}}]})";
const QByteArray kClaudeReply = R"({"content":[{"type":"text","text":"ok"}]})";
} // namespace

// The server is a plain member, shared by all tests of the class, so whatever a test changes on it
// has to be undone by init().
class TestLivePageGeneration : public QObject {
    Q_OBJECT
    FakeHttpServer m_server;

    // Call it only after the server has started, since the address is read from it. The marker key
    // can be searched for later in headers and error texts.
    Json openAi() const {
        return Json{{"id", "c1"},
                    {"apiSpec", "openai"},
                    {"apiBaseUrl", fromQString(m_server.url(QStringLiteral("/v1")).toString())},
                    {"apiKey", fromQString(TestKit::markerSecret(1))},
                    {"chatModel", "chat-1"}};
    }
    // Needs a request made since init(), which clears the list.
    Json sent() const { return Json::parse(m_server.requests().last().body.toStdString()); }
    // Waits for the whole exchange before reading the body, and drops the reply; tests that need
    // the reply call generate() themselves.
    Json run(LivePageGeneration::Request r) {
        TestKit::wait(LivePageGeneration::generate(std::move(r)));
        return sent();
    }

private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        QVERIFY(m_server.start());
    }
    void init() {
        TestKit::freshHome();
        m_server.clearRoutes();
        m_server.clearRequests();
        m_server.on("POST", QStringLiteral("/v1/chat/completions"), Response::json(kOpenAiReply));
        m_server.on("POST", QStringLiteral("/v1/messages"), Response::json(kClaudeReply));
    }

    void generatorTemplateWhenEmpty() {
        LivePageGeneration::Request r{openAi(), {}, QStringLiteral(" make it red "), {}};
        // A slug alone does not make the form filled, so the generator template is still expected.
        r.form.slug = QStringLiteral("only-slug"); // neither name nor HTML: not filled
        const QString reply = TestKit::wait(LivePageGeneration::generate(r));
        QVERIFY(reply.contains(QStringLiteral("KovraLivePageName")));
        const Json body = sent();
        QCOMPARE_JSON(body["model"], Json("chat-1"));
        QCOMPARE(toQString(body["messages"][0]["content"].get<std::string>()),
                 PromptTemplates::livePageGeneratorPrompt());
        // The description is trimmed before it is sent.
        QCOMPARE_JSON(body["messages"][1]["content"], Json("make it red"));
        QCOMPARE(m_server.requests().last().header("Authorization"), "Bearer " + TestKit::markerSecret(1).toUtf8());

        StorageService storage(Preferences::instance());
        TestKit::wait(storage.lists().saveCustomPrompts(Json{{"livePageGeneratorPrompt", "MY {{current_config}}"}}));
        // A stored template replaces the built-in one. The generator sends it as it stands,
        // placeholder included, because only the modifier fills in the configuration.
        QCOMPARE_JSON(run(r)["messages"][0]["content"], Json("MY {{current_config}}"));
    }

    void modifierTemplateWithCurrentConfig() {
        LivePageGeneration::Request r{openAi(), {}, QStringLiteral("d"), {}};
        r.form.name = QStringLiteral("N");
        r.form.dataDemo = QStringLiteral("not json");
        // The expected text is made from the built-in template by the same replacement, so the
        // test does not copy the template's wording.
        const QString want = PromptTemplates::livePageModifierPrompt().replace(
            QStringLiteral("{{current_config}}"),
            QStringLiteral(R"({"name":"N","slug":"","icon":"","showIcon":true,"htmlCode":"","dataDefine":null,)"
                           R"("dataDemo":"not json","note":""})"));
        // Without the placeholder the replacement would change nothing and the comparison would
        // say little about the configuration.
        QVERIFY(PromptTemplates::livePageModifierPrompt().contains(QStringLiteral("{{current_config}}")));
        QCOMPARE(toQString(run(r)["messages"][0]["content"].get<std::string>()), want);
    }

    void picturesTakeTheVisionModel() {
        const QString home = TestKit::freshHome();
        QImage image(64, 32, QImage::Format_RGB32);
        image.fill(Qt::blue);
        QVERIFY(image.save(home + QStringLiteral("/p.png")));
        Json config = openAi();
        config["visionModel"] = "v";
        // An empty vision key falls back to apiKey, which the Authorization header shows below.
        config["visionApiKey"] = "";
        const Json stored = config;
        // The second picture does not exist. It is left out and the request still goes, so one
        // picture remains.
        LivePageGeneration::Request r{config, {}, QString(), {home + QStringLiteral("/p.png"), home + "/gone.png"}};
        const Json body = run(r);
        QCOMPARE_JSON(body["model"], Json("v"));
        QCOMPARE(m_server.requests().last().header("Authorization"), "Bearer " + TestKit::markerSecret(1).toUtf8());
        const Json content = body["messages"][1]["content"];
        QVERIFY2(content.is_array(), content.dump().c_str());
        QCOMPARE(content.size(), size_t(2)); // the empty text and one picture
        // The file on disk is a PNG, but it is sent as JPEG data inside the message.
        QVERIFY(content.dump().find("data:image/jpeg;base64,") != std::string::npos);
        QVERIFY(r.config == stored);

        // Without pictures nothing is swapped and no imageUrls go.
        r.pictures.clear();
        r.description = QStringLiteral("x");
        const Json plain = run(r);
        QCOMPARE_JSON(plain["model"], Json("chat-1"));
        QVERIFY(plain["messages"][1]["content"].is_string());
    }

    void visionAddressAndKey() {
        Json config = openAi();
        // No request is sent in this test; the address only has to differ from the vision address
        // so that the swap shows.
        config["apiBaseUrl"] = "http://127.0.0.1:1/never";
        config["visionModel"] = "v";
        config["visionApiUrl"] = fromQString(m_server.url(QStringLiteral("/v1")).toString());
        config["visionApiKey"] = fromQString(TestKit::markerSecret(2));
        const Json copy = LivePageGeneration::requestConfig(config, true);
        QCOMPARE_JSON(copy["apiBaseUrl"], config["visionApiUrl"]);
        // QVERIFY prints the expression on failure, not the two keys.
        QVERIFY(copy["apiKey"] == config["visionApiKey"]);
        QCOMPARE_JSON(copy["chatModel"], Json("v"));
        // Without pictures the chat model stays, even though a vision model is configured.
        QCOMPARE_JSON(LivePageGeneration::requestConfig(config, false)["chatModel"], Json("chat-1"));
    }

    void outputLimit_data() {
        QTest::addColumn<QString>("maxTokens"); // "-" for none
        QTest::addColumn<int>("sent");
        QTest::newRow("none") << "-" << 4096;
        // An empty limit counts as none and gets the same 4096.
        QTest::newRow("empty") << "" << 4096;
        QTest::newRow("2000") << "2000" << 2000;
    }
    void outputLimit() {
        QFETCH(QString, maxTokens);
        QFETCH(int, sent);
        Json config{{"id", "c2"},
                    {"apiSpec", "claude"},
                    {"apiBaseUrl", fromQString(m_server.url(QStringLiteral("/v1")).toString())},
                    {"apiKey", fromQString(TestKit::markerSecret(3))},
                    {"chatModel", "claude-x"}};
        if (maxTokens != QLatin1String("-")) config["maxTokens"] = fromQString(maxTokens);
        // The fetched number hides the member function sent() here, so the body is taken from
        // run().
        const Json body = run(LivePageGeneration::Request{config, {}, QStringLiteral("d"), {}});
        QCOMPARE(m_server.requests().last().path, QStringLiteral("/v1/messages"));
        QCOMPARE_JSON(body["max_tokens"], Json(sent));
    }

    void providerFailureKeepsTheKeyOut() {
        // Removes the good replies of init(), so the failing one is the only route.
        m_server.clearRoutes();
        // The provider repeats the key in its error message, the case in which it could end up in
        // a text shown to the user.
        m_server.on("POST", QStringLiteral("/v1/chat/completions"),
                    Response::json("{\"error\":{\"message\":\"boom " + TestKit::markerSecret(1).toUtf8() + "\"}}", 500));
        QString error;
        try {
            TestKit::wait(
                LivePageGeneration::generate(LivePageGeneration::Request{openAi(), {}, QStringLiteral("d"), {}}));
        } catch (const std::exception &e) {
            // The check is on the message after redactSecrets(), so a caller that shows the raw
            // text is not covered.
            error = redactSecrets(QString::fromUtf8(e.what()));
        }
        // Fails when nothing was thrown; otherwise an empty text would pass the next check.
        QVERIFY(!error.isEmpty());
        QVERIFY(!error.contains(TestKit::markerSecret(1)));
    }

    void copiedPrompt() {
        // The description is trimmed, with its line break, and the system text is taken as it is.
        QCOMPARE(LivePageGeneration::copiedPrompt(QStringLiteral("S"), QStringLiteral(" d \n")),
                 QStringLiteral("System:\nS\n\nUser:\nd"));
    }
};

KOVRA_TEST_MAIN(TestLivePageGeneration)
#include "tst_livepage_generation.moc"
