// The handlers of the script bridge, called directly and through the web-channel object:
// notebook rows, error reports, the model calls, speech, page switches, garbage arguments
// and keys that must never reach a page.

#include "LivePageTestSupport.h"
#include "http/FakeHttpServer.h"
#include "services/chat/page/ChatPageMedia.h"
#include "services/database/DbService.h"
#include "services/livepage/LivePageBridgeObject.h"
#include "services/livepage/LivePageFetch.h"
#include "services/livepage/LivePageSession.h"

#include <QSignalSpy>
#include <memory>

using namespace LivePageTest;
using TestKit::FakeHttpServer;
using TestKit::Response;

namespace {

// Compared as a whole dump, so an answer with any key besides "error" fails.
Json err(const char *text) { return Json{{"error", text}}; }

// The text is pasted into the JSON without escaping, so pass none with quotes or backslashes.
QByteArray chatReply(const QByteArray &text) {
    return R"({"choices":[{"message":{"role":"assistant","content":")" + text + R"("}}]})";
}

} // namespace

// Each test builds its sessions through session() and calls handlers on them with call(); only the
// last test goes through the channel object. Server, secret and home are renewed for each test,
// while the speech registration and the address allowance are set through static calls and have to
// be reset explicitly.
class TestLivePageHandlers : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeHttpServer> m_server;
    // Stands as the API key in the configuration from api(), so a test can search whatever reaches
    // the page for this exact text.
    QString m_secret;

    // A complete configuration pointing at the fake server, which must be running. Keys in
    // "changes" replace the defaults or are added: {"chatModel", ""} empties the model and leaves
    // the rest as it is.
    Json api(const Json &changes = Json::object()) const {
        Json config = Json{{"id", "cfg"},
                           {"apiSpec", "openai"},
                           {"apiBaseUrl", fromQString(m_server->url(QStringLiteral("/main/v1")).toString())},
                           {"apiKey", fromQString(m_secret)},
                           {"chatModel", "chat-m"}};
        for (const auto &item : changes.items()) config[item.key()] = item.value();
        return config;
    }
    // Without a config the session has no API access, and without a chatId it is a preview. The
    // page comes straight from the inputs, so slug "a" need not be stored. prepare() is awaited
    // here so that tests get a session that is ready for calls.
    std::unique_ptr<LivePageSession> session(std::optional<Json> config = std::nullopt,
                                             std::optional<QString> chatId = std::nullopt) {
        LivePageSession::Inputs in;
        in.slug = QStringLiteral("a");
        in.name = QStringLiteral("A");
        in.htmlCode = QStringLiteral("<head></head>");
        in.chatId = chatId;
        in.apiConfig = config;
        auto s = std::make_unique<LivePageSession>(in);
        wait(s->prepare());
        return s;
    }
    // Calls the handler without the channel object, so there is no call id and no dropping of late
    // answers; the result is the JSON value itself.
    Json call(LivePageSession &s, const char *handler, const Json &args) {
        return wait(s.call(QString::fromLatin1(handler), args));
    }

private slots:
    // The fake server listens on 127.0.0.1, which pages may not reach.
    void initTestCase() { LivePageFetch::allowAddressesForTests({QHostAddress(QHostAddress::LocalHost)}); }
    void cleanupTestCase() { LivePageFetch::allowAddressesForTests({}); }
    void init() {
        TestKit::freshHome();
        m_secret = TestKit::markerSecret(61);
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->start());
        // An empty function takes the registration away. Without this the speech test could not
        // expect "Speech service not available" as its first answer.
        ChatPageMedia::registerSpeechSynthesis({});
    }
    void cleanup() {
        // Also drops the function a test has registered, together with what it captured, before
        // the next test starts.
        ChatPageMedia::registerSpeechSynthesis({});
        m_server.reset();
    }

    void notebookRowsOfThePreviewAreChatZero() {
        auto s = session();
        QCOMPARE(s->pageChatId(), QStringLiteral("0"));
        // The number is stored as text, hence the quoted "10" read back below. With no third
        // argument the row goes under "livepage", which the direct database lookup confirms.
        QCOMPARE(dump(call(*s, "kvdata_set", Json::array({"k", 10}))), QStringLiteral("true"));
        DbService db;
        const auto row = wait(
            db.notebook().getKvDataByKey(QStringLiteral("0"), QStringLiteral("livepage"), QStringLiteral("k")));
        QVERIFY(row);
        QCOMPARE(dump(call(*s, "kvdata_get", Json::array({"k"}))), QStringLiteral("\"10\""));
        // A second preview shares them.
        auto other = session();
        QCOMPARE(dump(call(*other, "kvdata_get", Json::array({"k"}))), QStringLiteral("\"10\""));
    }

    // Setting and deleting answer true or false, reading answers null when there is nothing, and
    // listing answers an empty list. The rows start from an empty notebook, because init() runs
    // before each.
    void notebookEdges_data() {
        QTest::addColumn<QString>("handler");
        QTest::addColumn<QString>("args");
        QTest::addColumn<QString>("answer");
        // An explicit null is a value and gets stored; only a missing second argument, as in the
        // next row, makes the call fail.
        QTest::newRow("set null") << "kvdata_set"
                                  << R"(["n",null])"
                                  << "true";
        QTest::newRow("set one argument") << "kvdata_set"
                                          << R"(["k"])"
                                          << "false";
        QTest::newRow("set true") << "kvdata_set"
                                  << R"(["b",true,"c"])"
                                  << "true";
        QTest::newRow("set object") << "kvdata_set"
                                    << R"(["o",{"x":[1]},"c"])"
                                    << "true";
        // False means that there was nothing to delete, so a page can tell it from a real
        // deletion.
        QTest::newRow("delete missing") << "kvdata_delete"
                                        << R"(["x"])"
                                        << "false";
        QTest::newRow("delete none") << "kvdata_delete"
                                     << R"([])"
                                     << "false";
        QTest::newRow("list empty") << "kvdata_list"
                                    << R"(["e"])"
                                    << "[]";
        QTest::newRow("get none") << "kvdata_get"
                                  << R"([])"
                                  << "null";
        QTest::newRow("get missing") << "kvdata_get"
                                     << R"(["zz"])"
                                     << "null";
    }
    void notebookEdges() {
        QFETCH(QString, handler);
        QFETCH(QString, args);
        QFETCH(QString, answer);
        auto s = session();
        QCOMPARE(dump(wait(s->call(handler, Json::parse(args.toStdString())))), answer);
    }

    void notebookValuesComeBackAsText() {
        // A session with a chat id of its own, in contrast to the preview that uses chat "0".
        auto s = session(std::nullopt, QStringLiteral("c9"));
        call(*s, "kvdata_set", Json::array({"n", nullptr}));
        call(*s, "kvdata_set", Json::array({"t", true, "cat"}));
        call(*s, "kvdata_set", Json::array({"o", Json{{"x", 1}}, "cat"}));
        // The stored null comes back as the text "null". A missing key gives a real JSON null, so
        // the two stay distinguishable.
        QCOMPARE(dump(call(*s, "kvdata_get", Json::array({"n"}))), QStringLiteral("\"null\""));
        QCOMPARE(dump(call(*s, "kvdata_get", Json::array({"t", "cat"}))), QStringLiteral("\"true\""));
        const Json list = call(*s, "kvdata_list", Json::array({"cat"}));
        // Only "t" and "o" were stored under "cat"; "n" went to the default group and must not
        // appear here.
        QCOMPARE(list.size(), size_t(2));
        QCOMPARE(dump(list[0]["key"]), QStringLiteral("\"o\""));
        // The value is a string holding JSON text, so the dump escapes its inner quotes. A page
        // has to parse it once more to get the object.
        QCOMPARE(dump(list[0]["value"]), QStringLiteral("\"{\\\"x\\\":1}\""));
        QCOMPARE(QString::fromStdString(list[1].items().begin().key()), QStringLiteral("key"));
        QVERIFY(list[1].contains("created_at") && list[1].contains("updated_at"));
        QCOMPARE(dump(call(*s, "kvdata_delete", Json::array({"t", "cat"}))), QStringLiteral("true"));
        // After the deletion the answer is null without quotes, unlike the stored null above.
        QCOMPARE(dump(call(*s, "kvdata_get", Json::array({"t", "cat"}))), QStringLiteral("null"));
    }

    // The five reports are all answered with true, yet only three produce a line: the one with a
    // type but no message and the call without arguments are acknowledged and leave nothing in the
    // list.
    void errorReportsAreRecorded() {
        auto s = session();
        QCOMPARE(dump(call(*s, "js_error",
                           Json::array({Json{{"type", "error"}, {"message", "m"}, {"line", 0}, {"column", 0}}}))),
                 QStringLiteral("true"));
        QCOMPARE(dump(call(*s, "js_error", Json::array({Json{{"type", "x"}}}))), QStringLiteral("true"));
        QCOMPARE(dump(call(*s, "js_error", Json::array({"plain"}))), QStringLiteral("true"));
        QCOMPARE(dump(call(*s, "js_error", Json::array({Json{{"message", " s "}, {"source", "f.js"}, {"line", "7"}}}))),
                 QStringLiteral("true"));
        QCOMPARE(dump(call(*s, "js_error", Json::array())), QStringLiteral("true"));
        // Zero counts as a given position, hence (0:0). A report without a type is shown as "js",
        // surrounding blanks of the message are cut, and a line number given as text without a
        // column becomes (7).
        QCOMPARE(s->errors().listedLines(), (QStringList{"[error] m (0:0)", "[js] plain", "[js] s @ f.js (7)"}));
    }

    void errorListKeepsTheNewestThousand() {
        auto s = session();
        // Attached before the burst, since the count below has to include the first notice.
        QSignalSpy changed(&s->errors(), &LivePageErrors::changed);
        for (int i = 0; i < 1200; ++i)
            s->recordError(LivePageError{QStringLiteral("console"), QString::number(i), {}, {}, {}});
        // Of 1200 reports the oldest 200 are gone, so the first one left is number 200. The list
        // lines show just 50 of the 1000 entries, while the copied text has all 1000, joined by
        // 999 line breaks with none at the end.
        QCOMPARE(s->errors().entries().size(), 1000);
        QCOMPARE(s->errors().entries().first().message, QStringLiteral("200"));
        QCOMPARE(s->errors().listedLines().size(), 50);
        QCOMPARE(s->errors().copyText().count(QLatin1Char('\n')), 999);
        // A burst is told once, so the panel is not rebuilt per message.
        QVERIFY(changed.wait(2000));
        // Not a condition wait: gives a second notice the chance to come; there must be none.
        QTest::qWait(120);
        QCOMPARE(changed.count(), 1);
        s->errors().clear();
        // Clearing is announced at once and not gathered like a burst: the second notice is
        // already there without returning to the event loop.
        QCOMPARE(changed.count(), 2);
    }

    void chatNeedsMessagesAndConfiguration() {
        // The temporary session lives until the end of the full expression, and call() waits for
        // the result inside it, so the session outlasts the call.
        QCOMPARE(dump(call(*session(api()), "aichat", Json::array())), dump(err("messages parameter is required")));
        // An empty list passes as a messages argument, so the answer here is about the
        // configuration.
        QCOMPARE(dump(call(*session(), "aichat", Json::array({Json::array()}))),
                 dump(err("API configuration not available")));
        // A model type the configuration has no settings for doesn't help either: with chatModel
        // empty there is no model to use.
        QCOMPARE(dump(call(*session(api(Json{{"chatModel", ""}})), "aichat", Json::array({Json::array(), "x"}))),
                 dump(err("No model available in API configuration")));
        QVERIFY(call(*session(api()), "aichat", Json::array({"not a list"})).contains("error"));
        // None of the four calls may have reached the provider; they are turned down on the
        // arguments and settings alone.
        QCOMPARE(m_server->requests().size(), 0);
    }

    // The routes lie under different paths, so the path of the recorded request proves which base
    // URL was chosen. Summary has its own URL, model and key; vision has a URL and a key but no
    // model.
    void chatUsesTheSettingsOfTheModelType() {
        m_server->on("POST", QStringLiteral("/sum/chat/completions"), Response::json(chatReply("short")));
        m_server->on("POST", QStringLiteral("/vis/chat/completions"), Response::json(chatReply("seen")));
        const Json config = api(Json{{"summaryApiUrl", fromQString(m_server->url(QStringLiteral("/sum")).toString())},
                                     {"summaryModel", "sum-m"},
                                     {"summaryApiKey", "sum-key-1234"},
                                     {"visionApiUrl", fromQString(m_server->url(QStringLiteral("/vis")).toString())},
                                     {"visionApiKey", "vis-key-1234"}});
        auto s = session(config);
        // The type is written "Summary" with a capital on purpose: it must still select the
        // summary settings.
        const Json summary = call(*s, "aichat",
                                  Json::array({Json::array({Json{{"role", "user"}, {"content", "hi"}}}), "Summary"}));
        QCOMPARE(dump(summary), dump(Json{{"response", "short"}}));
        const auto sent = m_server->lastRequest();
        QCOMPARE(sent.path, QStringLiteral("/sum/chat/completions"));
        QVERIFY(sent.header("Authorization").contains("sum-key-1234"));
        const Json body = Json::parse(sent.body.toStdString());
        QCOMPARE(dump(body["model"]), QStringLiteral("\"sum-m\""));
        // Only the last message is compared, which leaves room for other messages placed before
        // the page's own.
        QCOMPARE(dump(body["messages"].back()), dump(Json{{"role", "user"}, {"content", "hi"}}));

        // A message may also be a plain string instead of an object with role and content.
        const Json vision = call(*s, "aichat", Json::array({Json::array({"look"}), "vision"}));
        QCOMPARE(dump(vision), dump(Json{{"response", "seen"}}));
        const auto sentVision = m_server->lastRequest();
        QCOMPARE(sentVision.path, QStringLiteral("/vis/chat/completions"));
        QVERIFY(sentVision.header("Authorization").contains("vis-key-1234"));
        // With no vision model configured the chat model is used, although URL and key are those
        // for vision.
        QCOMPARE(dump(Json::parse(sentVision.body.toStdString())["model"]), QStringLiteral("\"chat-m\""));
    }

    void aKeyEchoedByTheProviderNeverReachesThePage() {
        // The provider repeats the key in an error message and /echo repeats it in an ordinary
        // body, so the model call and the page's fetch are both covered.
        m_server->on("POST", QStringLiteral("/main/v1/chat/completions"),
                     Response::json("{\"error\":{\"message\":\"bad key " + m_secret.toUtf8() + "\"}}", 401));
        m_server->on("GET", QStringLiteral("/echo"), Response::text("you sent " + m_secret.toUtf8(), 401));
        const std::string key = fromQString(m_secret);
        // The same secret is put into the further key settings as well, so exposing any one of
        // them would be noticed by the searches below.
        auto s = session(
            api(Json{{"summaryApiKey", key}, {"visionApiKey", key}, {"speechApiKey", key}, {"imageApiKey", key}}));
        const Json fetched = call(
            *s, "kovra_fetch",
            Json::array({Json{{"url", fromQString(m_server->url(QStringLiteral("/echo")).toString())}}}));
        // The answer is still delivered with its real status; only the key is taken out of it.
        QCOMPARE(dump(fetched["status"]), QStringLiteral("401"));
        QVERIFY(!dump(fetched).contains(m_secret));
        const Json answer = call(*s, "aichat", Json::array({Json::array({"hi"})}));
        QVERIFY(answer.contains("error"));
        QVERIFY(!dump(answer).contains(m_secret));
        // The HTML and the environment are handed to the page without any handler call, so they
        // need a check of their own.
        QVERIFY(!s->injectedHtml().contains(m_secret));
        QVERIFY(!dump(s->environment()).contains(m_secret));
        // A report that carries the key is stored without it.
        call(*s, "js_error", Json::array({Json{{"type", "error"}, {"message", fromQString("x " + m_secret)}}}));
        QVERIFY(!s->errors().copyText().contains(m_secret));
    }

    void imagePayloadChecks() {
        QCOMPARE(dump(call(*session(), "aiimage", Json::array({Json{{"prompt", "a"}}}))),
                 dump(err("API configuration not available")));
        auto s = session(api());
        // A prompt of blanks counts as empty. A payload that is no object, or none at all, gets
        // the other message, "payload required".
        QCOMPARE(dump(call(*s, "aiimage", Json::array({Json{{"prompt", " "}}}))), dump(err("prompt is empty")));
        QCOMPARE(dump(call(*s, "aiimage", Json::array({5}))), dump(err("payload required")));
        QCOMPARE(dump(call(*s, "aiimage", Json::array())), dump(err("payload required")));
        const Json claude = call(*session(api(Json{{"apiSpec", "claude"}})), "aiimage",
                                 Json::array({Json{{"prompt", "a cat"}}}));
        // Only part of the message is pinned, so its wording around this phrase may change. The
        // full answer is printed on failure.
        QVERIFY2(str(claude, "error").contains(QLatin1String("not supported by Claude")), qPrintable(dump(claude)));
    }

    void speechGoesThroughTheSynthesisEntry() {
        auto s = session(api(Json{{"speechModel", "tts-1"}, {"speechApiKey", "speech-key-1"}}));
        // Text and configuration are complete, so the missing registration is the only reason for
        // this error.
        QCOMPARE(dump(call(*s, "aiaudio", Json::array({Json{{"text", "hi"}}}))),
                 dump(err("Speech service not available")));
        // Shared with the registered function, which fills it in during the call so that the test
        // can inspect what was passed on.
        auto seen = std::make_shared<Json>();
        ChatPageMedia::registerSpeechSynthesis(
            [seen](QString text, Json config, Json role, bool filter) -> QCoro::Task<QByteArray> {
                *seen = Json{{"text", fromQString(text)},
                             {"model", config["speechModel"]},
                             {"key", config["apiKey"]},
                             {"role", role},
                             {"filter", filter}};
                co_return QByteArray("ID3mp3");
            });
        // The text arrives trimmed, the speech key is passed on as "apiKey", and
        // enableSpeechFilter becomes the last argument. The six bytes ID3mp3 give SUQzbXAz in
        // base64, eight characters without padding.
        QCOMPARE(dump(call(*s, "aiaudio",
                           Json::array({Json{{"text", " hi "},
                                             {"roleConfig", Json{{"name", "R"}}},
                                             {"options", Json{{"enableSpeechFilter", false}}}}}))),
                 dump(Json{{"base64", "SUQzbXAz"}, {"mime", "audio/mpeg"}}));
        QCOMPARE(dump(*seen), dump(Json{{"text", "hi"},
                                        {"model", "tts-1"},
                                        {"key", "speech-key-1"},
                                        {"role", Json{{"name", "R"}}},
                                        {"filter", false}}));
        QCOMPARE(dump(call(*s, "aiaudio", Json::array({Json{{"text", " "}}}))), dump(err("text is empty")));
        QCOMPARE(dump(call(*s, "aiaudio", Json::array({"x"}))), dump(err("payload required")));
        // The co_return after the throw makes the lambda a coroutine. Without it the exception
        // would leave the plain call itself instead of travelling through the returned task.
        ChatPageMedia::registerSpeechSynthesis([](QString, Json, Json, bool) -> QCoro::Task<QByteArray> {
            throw std::runtime_error("Speech model config incomplete");
            co_return QByteArray();
        });
        // The text of the exception reaches the page as the error, in the same shape as the
        // handler's own messages.
        QCOMPARE(dump(call(*s, "aiaudio", Json::array({Json{{"text", "hi"}}}))),
                 dump(err("Speech model config incomplete")));
    }

    void goSwitchesToAnotherPage() {
        // The stored demo data is the base that the data sent with livepage_go is laid over: k=1,
        // m=1 with k=2 on top gives k=2, m=1.
        store(QStringLiteral("b"), QStringLiteral("B"), QStringLiteral("<head></head>B page"),
              QStringLiteral(R"({"k":1,"m":1})"));
        auto s = session();
        QSignalSpy switched(s.get(), &LivePageSession::pageSwitched);
        const Json answer = call(*s, "livepage_go", Json::array({Json{{"slug", "b"}, {"data", Json{{"k", 2}}}}}));
        QCOMPARE(dump(answer), dump(Json{{"ok", true}, {"slug", "b"}, {"name", "B"}}));
        QCOMPARE(switched.size(), 1);
        QCOMPARE(s->currentSlug(), QStringLiteral("b"));
        QCOMPARE(dump(s->currentData()), dump(Json{{"k", 2}, {"m", 1}}));
        // The counter rises with a switch. The channel test below waits for this value to know
        // that the page has been replaced.
        QCOMPARE(s->generation(), quint64(1));
        // Injected code goes in ahead of the closing head tag, so what follows it in the page must
        // be unchanged.
        QVERIFY(s->injectedHtml().endsWith(QStringLiteral("</head>B page")));
        QVERIFY(s->injectedHtml().contains(QStringLiteral("window.kovraLivePageData = {\"k\":2,\"m\":1};")));

        // A bare string is accepted as the slug. A page that doesn't exist and a missing or blank
        // slug get different errors.
        QCOMPARE(dump(call(*s, "livepage_go", Json::array({"nope"}))),
                 dump(Json{{"ok", false}, {"error", "LivePage not found"}}));
        QCOMPARE(dump(call(*s, "livepage_go", Json::array({" "}))),
                 dump(Json{{"ok", false}, {"error", "slug required"}}));
        QCOMPARE(dump(call(*s, "livepage_go", Json::array())), dump(Json{{"ok", false}, {"error", "slug required"}}));
        // Still one signal: the three failed calls must leave the shown page alone.
        QCOMPARE(switched.size(), 1);
    }

    // Malformed arguments must give an answer of the handler's usual kind and not an exception,
    // because a page waits for a result: null for reading, an empty list for listing, the failure
    // result for fetching.
    void garbageGetsTheNeutralAnswer_data() {
        QTest::addColumn<QString>("handler");
        QTest::addColumn<QString>("args");
        QTest::addColumn<QString>("answer");
        QTest::newRow("get object key") << "kvdata_get"
                                        << R"([{"a":[1,{"b":null}]}])"
                                        << "null";
        QTest::newRow("list of list") << "kvdata_list"
                                      << R"([[1,2]])"
                                      << "[]";
        QTest::newRow("error number") << "js_error"
                                      << R"([3.5])"
                                      << "true";
        QTest::newRow("fetch text") << "kovra_fetch"
                                    << R"(["x"])"
                                    << R"({"ok":false,"status":0,"url":"","headers":{},"body":""})";
        QTest::newRow("fetch none") << "kovra_fetch"
                                    << R"([])"
                                    << R"({"ok":false,"status":0,"url":"","headers":{},"body":""})";
        // A number is taken as a slug that was given, so the answer is "not found" and not "slug
        // required".
        QTest::newRow("go number") << "livepage_go"
                                   << R"([7,8])"
                                   << R"({"ok":false,"error":"LivePage not found"})";
        QTest::newRow("unknown") << "nothing"
                                 << R"([1])"
                                 << "null";
        // Arguments that form an object instead of a list are treated like missing ones, as in the
        // "set one argument" row above.
        QTest::newRow("not a list") << "kvdata_set"
                                    << R"({"a":1})"
                                    << "false";
    }
    void garbageGetsTheNeutralAnswer() {
        QFETCH(QString, handler);
        QFETCH(QString, args);
        QFETCH(QString, answer);
        auto s = session();
        QCOMPARE(dump(wait(s->call(handler, Json::parse(args.toStdString())))), answer);
    }

    void channelAnswersByCallIdAndDropsAReplacedPage() {
        // The page must exist before the switch below; otherwise livepage_go would fail and the
        // generation would stay as it is.
        store(QStringLiteral("b"), QStringLiteral("B"));
        auto s = session();
        LivePageBridgeObject *channel = s->channelObject();
        QSignalSpy answered(channel, &LivePageBridgeObject::answered);
        // The channel takes arguments as JSON text and answers through a signal with the call id
        // and the result, again as JSON text.
        channel->invoke(7, QStringLiteral("kvdata_set"), QStringLiteral(R"(["k","v"])"));
        QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 1, TestKit::kPatienceMs);
        QCOMPARE(answered[0][0].toInt(), 7);
        QCOMPARE(answered[0][1].toString(), QStringLiteral("true"));
        // Text that can't be parsed still gets an answer under its id, the same null as kvdata_get
        // without arguments.
        channel->invoke(8, QStringLiteral("kvdata_get"), QStringLiteral("not json at all"));
        QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 2, TestKit::kPatienceMs);
        QCOMPARE(answered[1][1].toString(), QStringLiteral("null"));

        // A call of page A that is still running when A goes to B: its answer is dropped.
        m_server->on("GET", QStringLiteral("/held"), Response::held());
        const QString held = m_server->url(QStringLiteral("/held")).toString();
        channel->invoke(9, QStringLiteral("kovra_fetch"),
                        QString::fromStdString(Json::array({Json{{"url", fromQString(held)}, {"timeout", 1}}}).dump()));
        // The fetch must be on its way before the switch; otherwise the test could pass without
        // any call of page A being under way. Nothing above has used the server, so the first
        // request is this one.
        QVERIFY(m_server->waitForRequests(1, TestKit::kPatienceMs));
        channel->invoke(10, QStringLiteral("livepage_go"), QStringLiteral(R"(["b"])"));
        QVERIFY(TestKit::waitFor([&] { return s->generation() == 1; }));
        // Not a condition wait: the held fetch times out after 1 s; its answer must not arrive.
        QTest::qWait(2500);
        // Neither the held fetch nor livepage_go itself may have answered, since both were calls
        // of the page that is gone.
        QCOMPARE(answered.size(), 2);
        // A new page may start its ids low again. It reads the value stored by page A, because
        // notebook rows belong to the chat and not to the page.
        channel->invoke(1, QStringLiteral("kvdata_get"), QStringLiteral(R"(["k"])"));
        QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 3, TestKit::kPatienceMs);
        QCOMPARE(answered[2][0].toInt(), 1);
        QCOMPARE(answered[2][1].toString(), QStringLiteral("\"v\""));
    }
};

KOVRA_TEST_MAIN(TestLivePageHandlers)
#include "tst_livepage_handlers.moc"
