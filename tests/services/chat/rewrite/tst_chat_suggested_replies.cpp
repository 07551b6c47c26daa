// Suggested replies against a local model server: how replies split into the two slots, the
// slots while the reply streams, the request's instruction and closing line, one-piece mode,
// and the failures that hide the panel and free the page.

#include "PipelineFakes.h"

#include "LanguageSwitch.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/chat/rewrite/ChatSuggestedReplies.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using TestKit::FakeHttpServer;
using TestKit::RecordedRequest;
using TestKit::Response;

namespace {

QByteArray chunk(const QString &text) {
    Json event = Json::object();
    event["choices"] = Json::array({Json::object({{"delta", Json::object({{"content", fromQString(text)}})}})});
    return dumpJson(event).toUtf8();
}

Response completion(const QString &content) {
    const QJsonObject msg{{"role", "assistant"}, {"content", content}};
    const QJsonObject body{{"choices", QJsonArray{QJsonObject{{"index", 0}, {"message", msg}}}}};
    return Response::json(QJsonDocument(body).toJson(QJsonDocument::Compact));
}

} // namespace

class TestChatSuggestedReplies : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeHttpServer> m_server;

    Json record(bool stream = true) const {
        Json api = Json::object();
        api["apiSpec"] = "openai";
        api["apiKey"] = fromQString(TestKit::markerSecret(6));
        api["apiBaseUrl"] = fromQString(m_server->url(QStringLiteral("/v1")).toString());
        api["chatModel"] = "chat-m";
        Json r = Json::object();
        r["id"] = "chat-s";
        r["api"] = api;
        r["enable_time_prompt"] = false;
        r["role"] = Json{{"name", "Alice"}};
        if (!stream) r["stream_enabled"] = false;
        return r;
    }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->start());
    }
    void cleanup() { m_server.reset(); }

    void split_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("blank line between")
            << QStringLiteral("Sure!\n\nMaybe later.") << QStringList{"Sure!", "Maybe later."};
        QTest::newRow("think block") << QStringLiteral("<think>a\nb\nc</think>\nYes\nNo\nThird")
                                     << QStringList{"Yes", "No"};
        QTest::newRow("one line") << QStringLiteral("Only one") << QStringList{"Only one"};
        QTest::newRow("lines not trimmed") << QStringLiteral("  a \n b") << QStringList{"  a ", " b"};
    }
    void split() {
        QFETCH(QString, reply);
        QFETCH(QStringList, lines);
        QCOMPARE(ChatSuggestedReplies::splitSuggestions(reply), lines);
    }

    void streamFillsTheSlots() {
        Response r = Response::sse({chunk("Hel"), chunk("lo\nBy"), chunk("e"), "[DONE]"});
        r.streamed({Response::sseBody({chunk("Hel")}), Response::sseBody({chunk("lo\nBy")}),
                    Response::sseBody({chunk("e")}), Response::sseBody({"[DONE]"})},
                   40);
        m_server->on("POST", "/v1/chat/completions", r);
        PipelineRig rig(record());
        for (int i = 0; i < 8; ++i)
            rig.view.shownList.push_back(msg(i % 2 ? "assistant" : "user", QStringLiteral("m%1").arg(i)));
        QObject owner;
        auto *replies = new ChatSuggestedReplies(rig.pipeline, &owner);
        QList<QStringList> seen;
        QList<bool> generating;
        connect(replies, &ChatSuggestedReplies::changed, &owner, [&](bool, bool running, QStringList s) {
            if (seen.isEmpty() || seen.last() != s) seen << s;
            generating << running;
        });
        bool done = false;
        auto run = [](ChatSuggestedReplies *s, bool *d) -> QCoro::Task<> {
            co_await s->generateSuggestedReplies();
            *d = true;
        };
        auto task = run(replies, &done);
        QVERIFY(rig.pipeline->isProcessing());
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QCOMPARE(seen, (QList<QStringList>{{"", ""}, {"Hel", ""}, {"Hello", "By"}, {"Hello", "Bye"}}));
        QCOMPARE(generating.first(), true);
        QCOMPARE(generating.last(), false);
        QVERIFY(rig.view.suggestionsShown);
        QVERIFY(!rig.pipeline->isProcessing());
        QVERIFY(!rig.pipeline->isRequesting());

        const QJsonArray sent = QJsonDocument::fromJson(m_server->lastRequest().body).object().value("messages").toArray();
        QCOMPARE(sent.last().toObject().value("role").toString(), QStringLiteral("user"));
        QCOMPARE(sent.last().toObject().value("content").toString(),
                 QStringLiteral("Please generate two reply suggestions, separated by a newline character (\n):"));
        const QString instruction = sent[sent.size() - 2].toObject().value("content").toString();
        QVERIFY(instruction.contains(QStringLiteral("User: m2\nAlice: m3")));
        QVERIFY(!instruction.contains(QStringLiteral("m1\n")));
        QVERIFY(instruction.contains(QStringLiteral("Alice: m7")));
    }

    void onePieceAndOneLine() {
        m_server->on("POST", "/v1/chat/completions", completion(QStringLiteral("Just this")));
        PipelineRig rig(record(false));
        rig.view.shownList.push_back(msg("user", QStringLiteral("hi")));
        QObject owner;
        auto *replies = new ChatSuggestedReplies(rig.pipeline, &owner);
        QVERIFY(TestKit::runTask(replies->generateSuggestedReplies()));
        // Slot 2 keeps waiting.
        QCOMPARE(replies->suggestions(), (QStringList{"Just this", ""}));
        QVERIFY(!replies->isGenerating());
        QVERIFY(rig.view.suggestionsShown);
        QVERIFY(!QJsonDocument::fromJson(m_server->lastRequest().body).object().value("stream").toBool());
    }

    // The user hides the panel by typing while the request runs (the page sets its own flag, as
    // its input does): the panel stays hidden through the later chunks and the end, while the
    // slots still fill.
    void hiddenByTypingStaysHidden_data() {
        QTest::addColumn<bool>("stream");
        QTest::newRow("streamed") << true;
        QTest::newRow("one piece") << false;
    }
    void hiddenByTypingStaysHidden() {
        QFETCH(bool, stream);
        if (stream) {
            Response r = Response::sse({chunk("Hel"), chunk("lo\nBy"), chunk("e"), "[DONE]"});
            r.streamed({Response::sseBody({chunk("Hel")}), Response::sseBody({chunk("lo\nBy")}),
                        Response::sseBody({chunk("e")}), Response::sseBody({"[DONE]"})},
                       40);
            m_server->on("POST", "/v1/chat/completions", r);
        } else {
            m_server->on("POST", "/v1/chat/completions", completion(QStringLiteral("Hello\nBye")).delayed(200));
        }
        PipelineRig rig(record(stream));
        rig.view.shownList.push_back(msg("user", QStringLiteral("hi")));
        QObject owner;
        auto *replies = new ChatSuggestedReplies(rig.pipeline, &owner);
        bool done = false;
        auto run = [](ChatSuggestedReplies *s, bool *d) -> QCoro::Task<> {
            co_await s->generateSuggestedReplies();
            *d = true;
        };
        auto task = run(replies, &done);
        QVERIFY(rig.view.suggestionsShown); // opened as the request began
        if (stream) QVERIFY(TestKit::waitFor([&] { return replies->suggestions().first() == QLatin1String("Hel"); }));
        rig.view.suggestionsShown = false; // typed
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QCOMPARE(replies->suggestions(), (QStringList{"Hello", "Bye"}));
        QVERIFY(!rig.view.suggestionsShown);
    }

    void failures_data() {
        QTest::addColumn<bool>("stream");
        QTest::addColumn<bool>("error"); // a failed request, else an empty reply
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QString>("errorToast");
        QTest::newRow("empty stream") << true << false << QStringLiteral("Generate suggested replies failed")
                                      << QString();
        QTest::newRow("empty one piece") << false << false << QStringLiteral("Generate suggested replies failed")
                                         << QString();
        QTest::newRow("stream error") << true << true << QString() << QStringLiteral("Generate suggested replies failed");
    }
    void failures() {
        QFETCH(bool, stream);
        QFETCH(bool, error);
        QFETCH(QString, warning);
        QFETCH(QString, errorToast);
        if (error) m_server->on("POST", "/v1/chat/completions", Response::withStatus(500, "{\"error\":\"boom\"}"));
        else if (stream) m_server->on("POST", "/v1/chat/completions", Response::sse({"[DONE]"}));
        else m_server->on("POST", "/v1/chat/completions", completion(QString()));
        PipelineRig rig(record(stream));
        rig.view.shownList.push_back(msg("user", QStringLiteral("hi")));
        QObject owner;
        auto *replies = new ChatSuggestedReplies(rig.pipeline, &owner);
        QVERIFY(TestKit::runTask(replies->generateSuggestedReplies()));
        QCOMPARE(rig.view.warnings, warning.isEmpty() ? QStringList() : QStringList{warning});
        QCOMPARE(rig.view.errors, errorToast.isEmpty() ? QStringList() : QStringList{errorToast});
        QVERIFY(!rig.view.suggestionsShown);
        QVERIFY(!rig.pipeline->isProcessing());
        QVERIFY(!replies->isGenerating());
    }

    void noRequestWhileBusy() {
        PipelineRig rig(record());
        QObject owner;
        auto *replies = new ChatSuggestedReplies(rig.pipeline, &owner);
        const ChatBusyScope busy = rig.pipeline->beginBusy(Busy::Processing);
        QVERIFY(TestKit::runTask(replies->generateSuggestedReplies()));
        QCOMPARE(m_server->requests().size(), 0);
    }
};

KOVRA_TEST_MAIN(TestChatSuggestedReplies)
#include "tst_chat_suggested_replies.moc"
