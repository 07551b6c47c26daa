// Suggested replies against a local model server, built with a message model, a busy state and
// a recording sink (no page, no pipeline): how replies split into the two slots, the slots
// while the reply streams, the request's instruction and closing line, one-piece mode, the
// panel the user hid by typing, and the failures that hide the panel and free the page.

#include "ChatFakes.h"
#include "UnitSinks.h"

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

// Builds the JSON of one streamed delta without the event framing, which Response::sse and
// Response::sseBody add around it.
QByteArray chunk(const QString &text) {
    Json event = Json::object();
    event["choices"] = Json::array({Json::object({{"delta", Json::object({{"content", fromQString(text)}})}})});
    return dumpJson(event).toUtf8();
}

// The one-piece counterpart of chunk(): the whole text sits under "message", where a stream would
// have "delta".
Response completion(const QString &content) {
    const QJsonObject msg{{"role", "assistant"}, {"content", content}};
    const QJsonObject body{{"choices", QJsonArray{QJsonObject{{"index", 0}, {"message", msg}}}}};
    return Response::json(QJsonDocument(body).toJson(QJsonDocument::Compact));
}

// The panel as the page holds it, the context it assembles (the messages as they come, after
// the given rows) and the chat service of the record's configuration.
class Sink : public RecordingSink<ChatSuggestionSink> {
public:
    // Written from two sides: by the unit through setSuggestionsShown(), and directly by a test
    // that plays the user typing.
    bool panelShown = false;
    std::vector<Json> contextRows;
    // Holds the messages as they were passed in, before contextRows is put in front of them, so a
    // test can check the unit's own selection.
    QList<std::vector<Json>> contextAsked;
    std::optional<double> globalTemperature;
    std::shared_ptr<AIService> service;

    void setSuggestionsShown(bool shown) override { panelShown = shown; }
    QCoro::Task<std::vector<Json>> contextFor(Json, std::vector<Json> messages) override {
        contextAsked << messages;
        // Works on a copy, so another request would start from the same leading rows again.
        std::vector<Json> rows = contextRows;
        rows.insert(rows.end(), messages.begin(), messages.end());
        co_return rows;
    }
    std::shared_ptr<AIService> chatService() override {
        // Built on first use and then kept, so a change to the record's "api" entry after that has
        // no effect.
        if (!service) service = chatServiceOf(values.chatRecord.value("api", Json::object()));
        return service;
    }
    // Unset leaves the unit without a temperature from the page.
    std::optional<double> temperature() const override { return globalTemperature; }
};

// One unit as a feature builds it for a page.
struct Rig {
    std::shared_ptr<Sink> sink = std::make_shared<Sink>();
    std::shared_ptr<ChatBusyState> busy = std::make_shared<ChatBusyState>();
    std::unique_ptr<ChatMessageModel> model = modelOf({});
    // Declared after the sink, the busy state and the model. Members are destroyed in reverse
    // order, so the owner goes before the model that the unit was given as a bare pointer.
    QObject owner;
    ChatSuggestedReplies *replies = nullptr;

    explicit Rig(Json record, std::vector<Json> shown = {}) {
        sink->values.chatRecord = std::move(record);
        // The rows are set before the unit is created, so it starts with the messages already
        // shown.
        model->setWindow(std::move(shown));
        replies = new ChatSuggestedReplies(busy, model.get(), sink, &owner);
    }
};

} // namespace

// Each test gives the local server one prepared answer, runs a request through a Rig and then
// checks the slots, the page state and the body the server received. The server is started anew
// for every test.
class TestChatSuggestedReplies : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeHttpServer> m_server;

    Json record(bool stream = true) const {
        Json api = Json::object();
        api["apiSpec"] = "openai";
        api["apiKey"] = fromQString(TestKit::markerSecret(6));
        // The address comes from the running server, so a record can be built just between init()
        // and cleanup().
        api["apiBaseUrl"] = fromQString(m_server->url(QStringLiteral("/v1")).toString());
        api["chatModel"] = "chat-m";
        Json r = Json::object();
        r["id"] = "chat-s";
        r["api"] = api;
        r["enable_time_prompt"] = false;
        r["role"] = Json{{"name", "Alice"}};
        // The key is written for false alone; the streaming tests rely on streaming being what a
        // record without it gets.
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
        // The think block goes before the split. Otherwise its own lines would take the two
        // places; as it is, "Yes" and "No" remain and "Third" is dropped as a third line.
        QTest::newRow("think block") << QStringLiteral("<think>a\nb\nc</think>\nYes\nNo\nThird")
                                     << QStringList{"Yes", "No"};
        // The result is not padded here: one line gives a list of one. The empty second entry
        // appears in suggestions() instead, as onePieceAndOneLine shows.
        QTest::newRow("one line") << QStringLiteral("Only one") << QStringList{"Only one"};
        // Blank lines are skipped, but the kept lines retain their outer spaces.
        QTest::newRow("lines not trimmed") << QStringLiteral("  a \n b") << QStringList{"  a ", " b"};
    }
    void split() {
        QFETCH(QString, reply);
        QFETCH(QStringList, lines);
        QCOMPARE(ChatSuggestedReplies::splitSuggestions(reply), lines);
    }

    void streamFillsTheSlots() {
        Response r = Response::sse({chunk("Hel"), chunk("lo\nBy"), chunk("e"), "[DONE]"});
        // The same events go out in separate parts. The second one holds the line break in its
        // middle, so a single chunk must finish slot 1 and begin slot 2.
        r.streamed({Response::sseBody({chunk("Hel")}), Response::sseBody({chunk("lo\nBy")}),
                    Response::sseBody({chunk("e")}), Response::sseBody({"[DONE]"})},
                   40);
        m_server->on("POST", "/v1/chat/completions", r);
        std::vector<Json> shown{msg("system", QStringLiteral("a note"))};
        // Gives m0 to m7, even numbers from the user and odd ones from the assistant. With the
        // note before and the continue request after, ten rows are shown.
        for (int i = 0; i < 8; ++i) shown.push_back(msg(i % 2 ? "assistant" : "user", QStringLiteral("m%1").arg(i)));
        shown.push_back(msg("user", QStringLiteral("<Continue the Chat/>")));
        Rig rig(record(), shown);
        rig.sink->contextRows = {msg("system", QStringLiteral("the system block"))};
        auto *replies = rig.replies;
        QList<QStringList> seen;
        QList<bool> generating;
        connect(replies, &ChatSuggestedReplies::changed, &rig.owner, [&](bool, bool running, QStringList s) {
            // The signal may repeat the same slots, so a state is noted when it differs from the
            // last one. The running flag is noted on every signal, because its first and last
            // values matter.
            if (seen.isEmpty() || seen.last() != s) seen << s;
            generating << running;
        });
        bool done = false;
        // The lambda captures nothing and takes pointers as parameters. A coroutine copies its
        // parameters into its own frame, while captures would stay in the lambda object and could
        // be gone when it resumes.
        auto run = [](ChatSuggestedReplies *s, bool *d) -> QCoro::Task<> {
            co_await s->generateSuggestedReplies();
            *d = true;
        };
        // A QCoro task runs at once up to its first suspension, so the busy flags can be checked
        // on the next lines without waiting.
        auto task = run(replies, &done);
        QVERIFY(rig.busy->processing());
        QVERIFY(rig.busy->requesting());
        QVERIFY(TestKit::waitFor([&] { return done; }));
        // The two empty slots come first, as the request begins by clearing them. After that,
        // every chunk shows the text so far: "Hel", then "Hello" and "By", then "Bye".
        QCOMPARE(seen, (QList<QStringList>{{"", ""}, {"Hel", ""}, {"Hello", "By"}, {"Hello", "Bye"}}));
        QCOMPARE(generating.first(), true);
        QCOMPARE(generating.last(), false);
        QVERIFY(rig.sink->panelShown);
        QVERIFY(!rig.busy->processing());
        QVERIFY(!rig.busy->requesting());
        // The context is asked for the shown messages without the system note and the hidden
        // continue request.
        QCOMPARE(rig.sink->contextAsked.size(), 1);
        QCOMPARE(contents(rig.sink->contextAsked[0]).size(), 8);

        const QJsonArray sent = QJsonDocument::fromJson(m_server->lastRequest().body).object().value("messages").toArray();
        // One context row, the eight messages, the instruction and the closing line make eleven. A
        // note or continue request that slipped through would raise the number.
        QCOMPARE(sent.size(), 1 + 8 + 2);
        QCOMPARE(sent[0].toObject().value("content").toString(), QStringLiteral("the system block"));
        QCOMPARE(sent.last().toObject().value("role").toString(), QStringLiteral("user"));
        QCOMPARE(sent.last().toObject().value("content").toString(),
                 QStringLiteral("Please generate two reply suggestions, separated by a newline character (\n):"));
        // The instruction is the row before the closing line, index 9 of 0 to 10.
        const QString instruction = sent[sent.size() - 2].toObject().value("content").toString();
        // The instruction quotes the end of the chat, here the six messages m2 to m7; m1 must
        // already be out. User rows are labelled "User", as this record has no mask, and replies
        // carry the role's name.
        QVERIFY(instruction.contains(QStringLiteral("User: m2\nAlice: m3")));
        QVERIFY(!instruction.contains(QStringLiteral("m1\n")));
        QVERIFY(instruction.contains(QStringLiteral("Alice: m7")));
    }

    void onePieceAndOneLine() {
        m_server->on("POST", "/v1/chat/completions", completion(QStringLiteral("Just this")));
        Rig rig(record(false), {msg("user", QStringLiteral("hi"))});
        // The record sets no temperature, so the page's value is the one expected in the request
        // below.
        rig.sink->globalTemperature = 0.25;
        auto *replies = rig.replies;
        QVERIFY(TestKit::runTask(replies->generateSuggestedReplies()));
        // Slot 2 keeps waiting.
        QCOMPARE(replies->suggestions(), (QStringList{"Just this", ""}));
        QVERIFY(!replies->isGenerating());
        QVERIFY(rig.sink->panelShown);
        const QJsonObject body = QJsonDocument::fromJson(m_server->lastRequest().body).object();
        // A missing "stream" entry reads as false too, so this accepts both ways of asking for a
        // single piece.
        QVERIFY(!body.value("stream").toBool());
        QCOMPARE(body.value("temperature").toDouble(), 0.25);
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
            // The delay keeps the reply back long enough for the test to hide the panel while the
            // request is still running.
            m_server->on("POST", "/v1/chat/completions", completion(QStringLiteral("Hello\nBye")).delayed(200));
        }
        Rig rig(record(stream), {msg("user", QStringLiteral("hi"))});
        auto *replies = rig.replies;
        bool done = false;
        auto run = [](ChatSuggestedReplies *s, bool *d) -> QCoro::Task<> {
            co_await s->generateSuggestedReplies();
            *d = true;
        };
        auto task = run(replies, &done);
        QVERIFY(rig.sink->panelShown); // opened as the request began
        // Waits for the first chunk, so the panel is hidden in the middle of the stream, with more
        // chunks to come.
        if (stream) QVERIFY(TestKit::waitFor([&] { return replies->suggestions().first() == QLatin1String("Hel"); }));
        // Sets the field directly, past setSuggestionsShown(). If the unit showed the panel again
        // on a later chunk or at the end, the flag would turn true and the last check would fail.
        rig.sink->panelShown = false; // typed
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QCOMPARE(replies->suggestions(), (QStringList{"Hello", "Bye"}));
        QVERIFY(!rig.sink->panelShown);
    }

    // An empty reply is reported as a warning and a failed request as an error, both with the same
    // text. Each case must leave the other list empty.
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
        Rig rig(record(stream), {msg("user", QStringLiteral("hi"))});
        auto *replies = rig.replies;
        QVERIFY(TestKit::runTask(replies->generateSuggestedReplies()));
        QCOMPARE(rig.sink->warnings, warning.isEmpty() ? QStringList() : QStringList{warning});
        QCOMPARE(rig.sink->errors, errorToast.isEmpty() ? QStringList() : QStringList{errorToast});
        // The panel was opened when the request began, so after a failure it has to be closed
        // again. The busy state must be released as well, or the page would stay locked.
        QVERIFY(!rig.sink->panelShown);
        QVERIFY(!rig.busy->processing());
        QVERIFY(!replies->isGenerating());
    }

    // The page closed while the request ran: the slots stop filling and no toast is shown.
    void closedPageShowsNothing() {
        m_server->on("POST", "/v1/chat/completions", Response::withStatus(500, "{\"error\":\"boom\"}"));
        Rig rig(record(), {msg("user", QStringLiteral("hi"))});
        // Set before the request begins, so the page is already closed when the server's 500
        // answer arrives. The same answer gives an error toast in failures(), where the page is
        // open.
        rig.sink->shown = false;
        QVERIFY(TestKit::runTask(rig.replies->generateSuggestedReplies()));
        QVERIFY(rig.sink->errors.isEmpty());
        // The busy state is released even for a closed page, since it is shared and would
        // otherwise go on blocking requests.
        QVERIFY(!rig.busy->processing());
        // No shown messages: the context is asked for none.
        QCOMPARE(rig.sink->contextAsked.size(), 1);
        QVERIFY(rig.sink->contextAsked[0].empty());
    }

    void noRequestWhileBusy() {
        Rig rig(record());
        // The scope stands for another running task and lasts until the test returns.
        const ChatBusyScope busy(rig.busy, Busy::Processing);
        QVERIFY(TestKit::runTask(rig.replies->generateSuggestedReplies()));
        QCOMPARE(m_server->requests().size(), 0);
        // The unit turns back before it asks for the context, so a refused call does no work on
        // the page's side either.
        QVERIFY(rig.sink->contextAsked.isEmpty());
    }
};

KOVRA_TEST_MAIN(TestChatSuggestedReplies)
#include "tst_chat_suggested_replies.moc"
