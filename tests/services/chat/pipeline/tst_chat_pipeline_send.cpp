// The send: the streamed write rule, tags and storage rules on the stored reply, and the whole
// road against a fake OpenAI-compatible server through the factory's service: abort, empty
// streams, hostile replies, a closed page, a stalled server, failing follow-ups and error hints.

#include "PipelineFakes.h"

#include "core/LogHandler.h"
#include "core/Redact.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "services/chat/messages/MessageManager.h"
#include "services/chat/pipeline/ChatMessageModel.h"
#include "services/chat/pipeline/ChatPipelineStores.h"
#include "services/chat/pipeline/ChatUndoLink.h"
#include "services/http/HttpClient.h"
#include "services/storage/StorageService.h"
#include "utils/api/ApiConfigRecord.h"
#include "utils/prompts/RegexRuleEditing.h"
#include "utils/prompts/ThinkingLog.h"

#include <QTest>

using TestKit::FakeHttpServer;
using TestKit::Response;

namespace {

// Streams the scripted pieces, each on its own event-loop pass, then ends.
class ScriptedService : public AIService {
public:
    // pieces feeds the streamed call and reply the one-piece call. Both calls append to requests,
    // which lets a test look at what the pipeline really sent.
    QStringList pieces;
    QString reply;
    QList<AIChatRequest> requests;

    QCoro::Task<AIChatResponse> createChatCompletion(AIChatRequest request) override {
        requests.append(request);
        AIChatResponse r{reply};
        co_return r;
    }
    // All pieces are pushed and the sink is finished before the caller receives the stream, so
    // nothing here depends on timing and the stream has to hold the pieces until they are read.
    AIStream createChatCompletionStream(AIChatRequest request) override {
        requests.append(request);
        std::shared_ptr<AIStreamSink> sink;
        AIStream stream = AIStream::create(sink);
        for (const QString &piece : std::as_const(pieces)) sink->item({piece, false});
        sink->finish();
        return stream;
    }
    QCoro::Task<QStringList> getModelList() override { co_return QStringList(); }
    QCoro::Task<Json> createImage(QString, std::optional<Json>) override { co_return Json::object(); }
    void dispose() override {}
    AIApiSpec apiSpec() const override { return AIApiSpec::openai; }
};

// Wraps the text as one streaming event of the chat completions format: chunk("lo") gives
// {"choices":[{"delta":{"content":"lo"}}]}. The event framing is added by Response::sse.
QByteArray chunk(const QString &text) {
    Json event = Json::object();
    event["choices"] = Json::array({Json::object({{"delta", Json::object({{"content", fromQString(text)}})}})});
    return dumpJson(event).toUtf8();
}

// The distinctive middle part of this key is what the leak test searches for in messages and logs,
// so the two must change together.
const QString kKey = QStringLiteral("sk-TESTKEY-123");

// One event per piece, with a pause between pieces.
Response eventByEvent(const QList<QByteArray> &events, int delayMs) {
    Response r = Response::sse(events);
    QList<QByteArray> pieces;
    for (const QByteArray &e : events) pieces << Response::sseBody({e});
    r.streamed(pieces, delayMs);
    return r;
}

} // namespace

// There are two ways to answer a send. A test either scripts the chat service inside the pipeline,
// which keeps HTTP out of it, or registers a response on the fake server, to which the address in
// chatRecord() points.
class TestChatPipelineSend : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // The key is registered before any test sends it, so that redaction already knows it when
        // the first line is logged.
        registerSecret(kKey);
        GlobalLocalizationService::instance().initialize();
        LocaleService::instance().setLocale(QStringLiteral("en"));
        // The tests compare English messages word for word, so the run must not start until the
        // language change has taken effect.
        QVERIFY(TestKit::waitFor([] { return !T::current().isChinese(); }));
        // The capture holds a pointer to this object and writes into m_log. cleanupTestCase()
        // therefore has to remove it before the object goes away.
        setLogCapture([this](const QString &line) { m_log << line; });
    }
    void cleanupTestCase() { setLogCapture({}); }
    void init() {
        TestKit::freshHome();
        ThinkingLog::clear();
        m_log.clear();
        // Each test and each data row gets its own server, so recorded requests and registered
        // responses do not carry over and request counts start at zero.
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->start());
        HttpSettings::reset();
    }
    void cleanup() {
        m_server.reset();
        // These settings are shared by the whole process. Without the reset the 300 ms timeout of
        // the stalled-server test would cut off the tests that pause 400 ms between events.
        HttpSettings::reset();
        // The address prefix is static in the pipeline as well, so the value set by the greeting
        // test must not outlive it.
        ChatPipeline::setDeepSeekPrefixForTests(std::nullopt);
    }

    void writeRule_data();
    void writeRule();
    void patTagsAndStorageRule();
    void requestRuleChangesOnlyRequest();
    void streamsIntoStoredReply();
    void abortMidStream_data();
    void abortMidStream();
    void abortWhileAssemblingStoresNothing();
    void streamWithoutContentRollsBack();
    void hostileReplyRollsBack_data();
    void hostileReplyRollsBack();
    void pageGoneMidStream();
    void stalledServerGivesNetworkHint();
    void throwingFollowUpKeepsExchange();
    void providerErrorHints_data();
    void providerErrorHints();
    void unauthorizedBodyNeverShowsKey();
    void deepSeekGreeting_data();
    void deepSeekGreeting();
    void continueRequestIsFiltered();
    void throughTheMessageManager();
    void editorRulesOnTheStoredReply_data();
    void editorRulesOnTheStoredReply();
    void sendReadsTheNewestRows_data();
    void sendReadsTheNewestRows();
    void sendEndsTheUndo();

private:
    // Reads the address of the running server, so it can only be called after init() has started
    // one. Tests that need rules or other settings change the returned copy before building the
    // rig.
    Json chatRecord(const QString &key = kKey) const {
        Json api = Json::object();
        api["id"] = "api-1";
        api["apiSpec"] = "openai";
        api["apiKey"] = fromQString(key);
        api["apiBaseUrl"] = fromQString(m_server->url(QStringLiteral("/v1")).toString());
        api["chatModel"] = "gpt-test";
        Json record = Json::object();
        record["id"] = "chat-1";
        record["api"] = api;
        record["enable_time_prompt"] = false;
        return record;
    }
    // Puts the scripted service in place of the one the factory would make and returns it, so the
    // caller can read the recorded requests afterwards. Call it before sending.
    std::shared_ptr<ScriptedService> scripted(PipelineRig &rig, QStringList pieces) {
        auto service = std::make_shared<ScriptedService>();
        service->pieces = std::move(pieces);
        rig.pipeline->setChatServiceForTests(service);
        return service;
    }
    // Goes through the input box as the page does, which lets tests check whether the text was
    // cleared or restored. It returns when sendMessage() has finished, so it does not suit tests
    // that must act in the middle of a stream.
    static void send(PipelineRig &rig, const QString &text) {
        rig.view.input = text;
        TestKit::wait(rig.pipeline->sendMessage(rig.view.outgoing()));
    }
    bool logMentions(const QString &needle) const {
        for (const QString &line : m_log)
            if (line.contains(needle)) return true;
        return false;
    }

    std::unique_ptr<FakeHttpServer> m_server;
    QStringList m_log;
};

void TestChatPipelineSend::writeRule_data() {
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QStringList>("intermediate");
    QTest::addColumn<QString>("final");
    // The totals are 2, 4 and 7. Passing over 3 is not enough: an intermediate write needs the
    // total to land on a multiple of three.
    QTest::newRow("2, 4, 7: no intermediate") << QStringList{"ab", "cd", "efg"} << QStringList{} << "abcdefg";
    QTest::newRow("3, 6, 7") << QStringList{"abc", "def", "g"} << QStringList{"abc", "abcdef"} << "abcdefg";
    // Length 3 is reached by the non-empty 'c', which writes; the empty chunk adds no write.
    QTest::newRow("2, 2 (empty), 3") << QStringList{"ab", "", "c"} << QStringList{"abc"} << "abc";
    // The total is still 3 after the empty chunk. A check on length alone would write "abc" a
    // second time.
    QTest::newRow("empty chunk at 3 writes nothing more") << QStringList{"abc", "", "d"} << QStringList{"abc"} << "abcd";
}

void TestChatPipelineSend::writeRule() {
    QFETCH(QStringList, pieces);
    QFETCH(QStringList, intermediate);
    QFETCH(QString, final);
    PipelineRig rig(chatRecord());
    scripted(rig, pieces);
    send(rig, QStringLiteral("hi"));
    // Only the closing write updates the search index, so updateFts tells it apart from the
    // intermediate ones and marks the point where the reply is complete.
    QVERIFY(TestKit::waitFor([&] { return !rig.store->writes.isEmpty() && rig.store->writes.last().updateFts; }));
    QStringList partial;
    for (const auto &w : std::as_const(rig.store->writes)) {
        // The user row was stored first as 1, so the reply is row 2. Every write has to go to that
        // same row.
        QCOMPARE(w.id, QStringLiteral("2"));
        if (w.updateFts) continue;
        // Intermediate writes must not trigger a sync, as each holds only a part of the reply. The
        // closing write checked below has the flag off.
        QVERIFY(w.skipAutoSync);
        partial << w.content;
    }
    QCOMPARE(partial, intermediate);
    const auto last = rig.store->writes.last();
    QCOMPARE(last.content, final);
    QVERIFY(last.updateFts);
    QVERIFY(!last.skipAutoSync);
    QCOMPARE(contents(rig.store->live()), (QStringList{"hi", final}));
    QVERIFY(!rig.pipeline->isRequesting());
    QVERIFY(!rig.pipeline->isProcessing());
}

// The pieces join to "hello<PAT/>world< pat >". The exact tag is taken out, the spaced one does
// not count as a tag and stays, and the storage rule turns world into there.
void TestChatPipelineSend::patTagsAndStorageRule() {
    Json record = chatRecord();
    Json api = record["api"];
    api["regexEnabled"] = "true";
    api["regexSettings"] =
        R"([{"id":"1","scriptName":"db","findRegex":"world","replaceString":"there","placement":"BEFORE_TO_DATABASE"}])";
    // api is a copy of the record's entry, so the rule settings take effect only once it is
    // written back, and that must happen before the rig is built.
    record["api"] = api;
    PipelineRig rig(record);
    TestKit::wait(rig.pipeline->loadRegexConfig());
    scripted(rig, {"hello<PAT/>", "world< pat >"});
    send(rig, QStringLiteral("hi"));
    QVERIFY(TestKit::waitFor([&] { return contents(rig.store->live()).size() == 2 && !rig.pipeline->isProcessing(); }));
    QCOMPARE(contents(rig.store->live()).last(), QStringLiteral("hellothere< pat >"));
}

void TestChatPipelineSend::requestRuleChangesOnlyRequest() {
    Json record = chatRecord();
    Json api = record["api"];
    api["regexEnabled"] = true;
    api["regexSettings"] =
        R"([{"id":"1","scriptName":"api","findRegex":"secret","replaceString":"***","placement":"BEFORE_TO_API"}])";
    record["api"] = api;
    PipelineRig rig(record);
    TestKit::wait(rig.pipeline->loadRegexConfig());
    auto service = scripted(rig, {"ok!"});
    send(rig, QStringLiteral("my secret"));
    QVERIFY(TestKit::waitFor([&] { return !rig.pipeline->isProcessing(); }));
    QCOMPARE(service->requests.size(), 1);
    // The same text has two forms: the rule masks it on the way to the service, while the stored
    // user row, checked next, keeps what was typed.
    QCOMPARE(service->requests[0].messages.last().content, QStringLiteral("my ***"));
    QCOMPARE(contents(rig.store->live()).first(), QStringLiteral("my secret"));
}

void TestChatPipelineSend::streamsIntoStoredReply() {
    m_server->on("POST", "/v1/chat/completions", Response::sse({chunk("Hel"), chunk("lo"), "[DONE]"}));
    PipelineRig rig(chatRecord());
    send(rig, QStringLiteral("hi"));
    // Waits for the closing write, not just any write, so the checks on the stored text do not see
    // a half-finished reply.
    QVERIFY(TestKit::waitFor([&] { return rig.store->writes.size() >= 1 && rig.store->writes.last().updateFts; }));
    QCOMPARE(contents(rig.store->live()), (QStringList{"hi", "Hello"}));
    QCOMPARE(roles(rig.store->live()), (QStringList{"user", "assistant"}));
    const Json body = *parseJson(m_server->lastRequest().body.toStdString());
    QCOMPARE(toQString(body["model"].get<std::string>()), QStringLiteral("gpt-test"));
    QVERIFY(rig.view.errors.isEmpty() && rig.view.warnings.isEmpty());
    // A send that succeeds leaves the box empty. The tests for failed and aborted sends expect the
    // text back in it.
    QCOMPARE(rig.view.input, QString());
}

void TestChatPipelineSend::abortMidStream_data() {
    QTest::addColumn<QString>("typedAfter");
    QTest::addColumn<int>("aborts");
    QTest::addColumn<QString>("restored");
    QTest::newRow("empty box") << "" << 1 << "hi";
    // Text typed while the reply was running is kept: the sent text goes in front of it with a
    // separator line between them. The second abort must not add the text or the warning again.
    QTest::newRow("typed text, aborted twice") << "later" << 2 << "hi\n---\nlater";
}

void TestChatPipelineSend::abortMidStream() {
    QFETCH(QString, typedAfter);
    QFETCH(int, aborts);
    QFETCH(QString, restored);
    // "abc" brings the total to 3 and so causes a write at once. The 400 ms until the next event
    // leave time to abort after that write and well before the stream ends.
    m_server->on("POST", "/v1/chat/completions", eventByEvent({chunk("abc"), chunk("def"), chunk("ghi"), "[DONE]"}, 400));
    PipelineRig rig(chatRecord());
    rig.view.input = QStringLiteral("hi");
    bool done = false;
    auto run = [](std::shared_ptr<ChatPipeline> p, Outgoing o, bool *d) -> QCoro::Task<> {
        co_await p->sendMessage(std::move(o));
        *d = true;
    };
    // The send is started without waiting for it, because the test has to abort while it is
    // suspended. The task and the done flag live until the end of the test, after the send has
    // returned.
    auto task = run(rig.pipeline, rig.view.outgoing(), &done);
    QVERIFY(TestKit::waitFor([&] { return !rig.store->writes.isEmpty(); }));
    rig.view.input = typedAfter;
    for (int i = 0; i < aborts; ++i) TestKit::wait(rig.pipeline->abortCurrentRequest());
    QVERIFY(TestKit::waitFor([&] { return done; }));
    QVERIFY(TestKit::flushEvents());
    QVERIFY(rig.store->live().empty());
    // Both rows are still in the store although none is live: the rollback marks the user row and
    // the partial reply as gone and does not erase them.
    QCOMPARE(rig.store->rows.size(), size_t(2));
    QCOMPARE(rig.view.input, restored);
    // Exactly one warning is expected in both rows, so an abort that comes when the request has
    // already been aborted must stay silent.
    QCOMPARE(rig.view.warnings, QStringList{"Request aborted"});
    QVERIFY(rig.view.errors.isEmpty());
    QVERIFY(!rig.pipeline->isRequesting() && !rig.pipeline->isProcessing());
}

void TestChatPipelineSend::abortWhileAssemblingStoresNothing() {
    m_server->on("POST", "/v1/chat/completions", Response::sse({chunk("abc"), "[DONE]"}));
    Json record = chatRecord();
    // With long-term memory on, building the context asks the data source for memories, and that
    // call is where the abort is placed.
    record["long_term_memory_enabled"] = true;
    PipelineRig rig(record);
    // The memory read is a suspension point inside context assembly.
    struct AbortingSource : FakeDataSource {
        // The pipeline holds this source, so a strong pointer back to it would form a cycle and
        // keep both alive.
        std::weak_ptr<ChatPipeline> pipeline;
        QCoro::Task<QStringList> getEnabledMemories(QString) override {
            // The abort completes inside the read, and the read then returns a normal result. The
            // pipeline gets no error from it and has to notice by itself that the request was
            // aborted.
            if (auto p = pipeline.lock()) co_await p->abortCurrentRequest();
            co_return QStringList{"m"};
        }
    };
    auto source = std::make_shared<AbortingSource>();
    source->pipeline = rig.pipeline;
    rig.pipeline->setDataSourceForTests(source);
    send(rig, QStringLiteral("hi"));
    // Not a condition wait: nothing may reach the server afterwards either.
    QTest::qWait(100);
    // This looks at all rows, not only the live ones: an abort this early must store nothing at
    // all, whereas an abort in mid-stream leaves two rows marked as gone.
    QVERIFY(rig.store->rows.empty());
    QCOMPARE(m_server->requests().size(), 0);
    QCOMPARE(rig.view.warnings, QStringList{"Request aborted"});
    QCOMPARE(rig.view.input, QStringLiteral("hi"));
    QVERIFY(!rig.pipeline->isProcessing());
}

// The only event carries a role and no text. A stream that ends like this counts as a failed send,
// so no empty reply is kept, the exchange is taken back and the typed text returns.
void TestChatPipelineSend::streamWithoutContentRollsBack() {
    m_server->on("POST", "/v1/chat/completions",
                 Response::sse({R"({"choices":[{"delta":{"role":"assistant"}}]})", "[DONE]"}));
    PipelineRig rig(chatRecord());
    send(rig, QStringLiteral("hi"));
    QVERIFY(TestKit::flushEvents());
    QVERIFY(rig.store->live().empty());
    QCOMPARE(rig.view.errors, QStringList{"Send message failed"});
    QCOMPARE(rig.view.input, QStringLiteral("hi"));
}

void TestChatPipelineSend::hostileReplyRollsBack_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("asEvents");
    QTest::addColumn<QString>("error");
    // 200,000 bytes of nothing but nesting. A parser that recursed once per level could run out of
    // stack on it.
    const QByteArray deep = QByteArray("[").repeated(100000) + QByteArray("]").repeated(100000);
    QTest::newRow("error event nested 100000 levels")
        << "{\"error\":" + deep + "}" << 200 << true << "JSON nested too deeply";
    QTest::newRow("choices nested 100000 levels")
        << "{\"choices\":" + deep + "}" << 200 << true << "JSON nested too deeply";
    // The status is 200 but the body is plain JSON where a stream was asked for, so the error
    // names the wrong content type and does not depend on parsing the body.
    QTest::newRow("error body nested 100000 levels")
        << "{\"error\":" + deep + "}" << 200 << false << "not an event stream";
    // With a refused status the error has to name that status, even though the body holds no
    // message that can be read.
    QTest::newRow("refused status, body nested 100000 levels")
        << "{\"error\":" + deep + "}" << 400 << false << "HTTP 400";
}

// A hostile reply ends the request as any failed one: one clear error, the exchange rolled
// back and the typed text restored.
void TestChatPipelineSend::hostileReplyRollsBack() {
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(bool, asEvents);
    QFETCH(QString, error);
    // In the event form a good chunk comes first. Its three characters cause an intermediate
    // write, so the rollback has a partly written reply to remove when the hostile event arrives.
    Response reply = asEvents ? eventByEvent({chunk("abc"), body}, 20) : Response::json(body, status);
    m_server->on("POST", "/v1/chat/completions", reply);
    PipelineRig rig(chatRecord());
    send(rig, QStringLiteral("hi"));
    QVERIFY(TestKit::flushEvents());
    QVERIFY(rig.store->live().empty());
    QCOMPARE(rig.view.errors.size(), 1);
    QVERIFY2(rig.view.errors[0].contains(error), qPrintable(rig.view.errors[0].left(300)));
    // The body is over 200,000 bytes long, so this bound fails if the error quotes it in full.
    QVERIFY(rig.view.errors[0].size() < 5000);
    QCOMPARE(rig.view.input, QStringLiteral("hi"));
    QVERIFY(!rig.pipeline->isProcessing());
}

void TestChatPipelineSend::pageGoneMidStream() {
    m_server->on("POST", "/v1/chat/completions", eventByEvent({chunk("abc"), chunk("def"), "[DONE]"}, 400));
    PipelineRig rig(chatRecord());
    // Empties the stored draft first, so the "hi" read at the end can only have been put there by
    // this send.
    TestKit::wait(
        StorageService(Preferences::instance()).settings().saveDraftMessage(QStringLiteral("chat-1"), QString()));
    rig.view.input = QStringLiteral("hi");
    bool done = false;
    auto run = [](std::shared_ptr<ChatPipeline> p, Outgoing o, bool *d) -> QCoro::Task<> {
        co_await p->sendMessage(std::move(o));
        *d = true;
    };
    auto task = run(rig.pipeline, rig.view.outgoing(), &done);
    QVERIFY(TestKit::waitFor([&] { return !rig.store->writes.isEmpty(); }));
    // The view counts as gone before the pipeline is disposed, as when the page closes. From here
    // on nothing may be reported to it, so the typed text has to be saved as the draft of the
    // chat.
    rig.view.mounted = false;
    rig.pipeline->dispose();
    // The send must still run to its end after dispose(). A coroutine left suspended would keep
    // done false and fail here.
    QVERIFY(TestKit::waitFor([&] { return done; }));
    QVERIFY(TestKit::flushEvents());
    QVERIFY(rig.store->live().empty());
    QVERIFY(rig.view.warnings.isEmpty() && rig.view.errors.isEmpty());
    const QString draft = TestKit::wait(
        StorageService(Preferences::instance()).settings().getDraftMessage(QStringLiteral("chat-1")));
    QCOMPARE(draft, QStringLiteral("hi"));
}

void TestChatPipelineSend::stalledServerGivesNetworkHint() {
    // Shortens the wait for a silent server to 300 ms so the test ends quickly. cleanup() puts the
    // setting back.
    HttpSettings::setInactivityTimeoutMs(300);
    // The server accepts the request and does not answer, so only the inactivity timeout can end
    // the send.
    m_server->on("POST", "/v1/chat/completions", Response::held());
    PipelineRig rig(chatRecord());
    send(rig, QStringLiteral("hi"));
    QVERIFY(TestKit::flushEvents());
    QVERIFY(rig.store->live().empty());
    QCOMPARE(rig.view.errors.size(), 1);
    QVERIFY2(rig.view.errors[0].startsWith("Possible reason: network connection problem"),
             qPrintable(rig.view.errors[0]));
    QCOMPARE(rig.view.input, QStringLiteral("hi"));
}

void TestChatPipelineSend::throwingFollowUpKeepsExchange() {
    m_server->on("POST", "/v1/chat/completions", Response::sse({chunk("ok"), "[DONE]"}));
    PipelineRig rig(chatRecord());
    rig.pipeline->hooks().addAfterReply(QStringLiteral("broken"), nullptr, []() -> QCoro::Task<> {
        throw std::runtime_error("follow-up broke");
        // The co_return makes this lambda a coroutine. The exception is then kept in the task and
        // reaches the pipeline where it awaits the hook, not at the call itself.
        co_return;
    });
    send(rig, QStringLiteral("hi"));
    QVERIFY(TestKit::flushEvents());
    QCOMPARE(contents(rig.store->live()), (QStringList{"hi", "ok"}));
    QVERIFY(rig.view.errors.isEmpty());
    // The failure shows up in the log only. The reply was already complete, so a broken follow-up
    // must neither raise an error on the page nor roll back the exchange.
    QVERIFY(logMentions("follow-up broke"));
    QVERIFY(!rig.pipeline->isProcessing());
}

void TestChatPipelineSend::providerErrorHints_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("message");
    // The hint is put in front of the original error, which stays readable at the end. The key
    // appears as dots only.
    QTest::newRow("401") << kKey << "HTTP 401 Unauthorized"
                         << "Possible reason: API key (...) is invalid, please check if the key is correct or has expired "
                            "HTTP 401 Unauthorized";
    QTest::newRow("network") << kKey << "Connection refused"
                             << "Possible reason: network connection problem, please check your network status and try "
                                "again Connection refused";
    QTest::newRow("quota") << kKey << "rate limit reached"
                           << "Possible reason: account balance insufficient or request frequency limit exceeded, please "
                              "check account balance or recharge and try again rate limit reached";
    // An error that fits no known cause gets the caller's prefix, again with the key left out,
    // followed by the provider's own text.
    QTest::newRow("no hint") << kKey << "The model gpt-x does not exist"
                             << "Send message failed (API Key: ...): The model gpt-x does not exist";
    // The missing key is checked before the error text: the same "Connection refused" gave the
    // network hint in the row above, but here the advice is to set a key.
    QTest::newRow("no key") << ""
                            << "Connection refused"
                            << "Please set API key before using";
}

void TestChatPipelineSend::providerErrorHints() {
    QFETCH(QString, key);
    QFETCH(QString, error);
    QFETCH(QString, message);
    Json api = Json::object();
    api["apiKey"] = fromQString(key);
    QCOMPARE(ChatReplyRequest::explainApiError(api, error, QStringLiteral("Send message failed")), message);
}

void TestChatPipelineSend::unauthorizedBodyNeverShowsKey() {
    // The server sends the Authorization header back inside its error message, so the response
    // body holds the full key and every place that quotes the body is put to the test.
    m_server->on("POST", "/v1/chat/completions", [](const TestKit::RecordedRequest &request) {
        return Response::json(
            R"({"error":{"message":"Incorrect API key provided: )" + request.header("Authorization") + R"("}})", 401);
    });
    PipelineRig rig(chatRecord());
    send(rig, QStringLiteral("hi"));
    QVERIFY(TestKit::flushEvents());
    QCOMPARE(rig.view.errors.size(), 1);
    QVERIFY(rig.view.errors[0].startsWith("Possible reason: API key (...) is invalid"));
    // Searches what the user saw, the captured log and the thinking log. Looking for the middle of
    // the key also catches one that was shortened only at its ends.
    for (const QString &text : rig.view.errors + rig.view.warnings + m_log + ThinkingLog::logs())
        QVERIFY2(!text.contains(QStringLiteral("TESTKEY")), qPrintable(text));
}

void TestChatPipelineSend::deepSeekGreeting_data() {
    QTest::addColumn<bool>("deepSeek");
    QTest::newRow("DeepSeek address: greeting not sent") << true;
    QTest::newRow("other address: greeting sent") << false;
}

void TestChatPipelineSend::deepSeekGreeting() {
    QFETCH(bool, deepSeek);
    // With the root of the fake server as the prefix, the address in chatRecord() begins with it
    // and the chat counts as DeepSeek. The other prefix does not match that address.
    const QString prefix = m_server->url(QStringLiteral("/")).toString();
    ChatPipeline::setDeepSeekPrefixForTests(deepSeek ? prefix : QStringLiteral("https://api.deepseek.example/"));
    PipelineRig rig(chatRecord());
    rig.store->add("assistant", QStringLiteral("Welcome!"));
    // A second assistant row shows that only the opening one is left out: the filtered request
    // still begins with "Second".
    rig.store->add("assistant", QStringLiteral("Second"));
    auto service = scripted(rig, {"ok!"});
    send(rig, QStringLiteral("hi"));
    QVERIFY(TestKit::waitFor([&] { return !rig.pipeline->isProcessing(); }));
    QStringList sent;
    for (const AIMessage &m : service->requests[0].messages) sent << m.content;
    const QStringList expected = deepSeek ? QStringList{"Second", "hi"} : QStringList{"Welcome!", "Second", "hi"};
    QCOMPARE(sent, expected);
}

void TestChatPipelineSend::continueRequestIsFiltered() {
    PipelineRig rig(chatRecord());
    auto service = scripted(rig, {"more"});
    rig.view.input = QStringLiteral("typed");
    TestKit::wait(rig.pipeline->handleContinueChat());
    QVERIFY(TestKit::waitFor([&] { return !rig.pipeline->isProcessing(); }));
    QCOMPARE(rig.view.input, QStringLiteral("typed")); // a custom text leaves the box alone
    // Whatever the continue request itself leaves among the live rows must be hidden by this
    // filter, so the user sees the reply alone.
    const auto visible = ChatPipeline::filterContinueMessages(rig.store->live());
    QCOMPARE(contents(visible), QStringList{"more"});
}

void TestChatPipelineSend::throughTheMessageManager() {
    // The list answers the requests in order: the first send gets the quick reply, the second the
    // slow stream that leaves time for an abort.
    m_server->on("POST", "/v1/chat/completions",
                 QList<Response>{Response::sse({chunk("Hel"), chunk("lo!"), "[DONE]"}),
                                 eventByEvent({chunk("abc"), chunk("def"), chunk("ghi"), "[DONE]"}, 400)});
    Json record = chatRecord();
    record["id"] = "chat-real";
    record["title"] = "Real";
    StorageService storage(Preferences::instance());
    // The chat is saved before its message manager is opened, because this test uses the real
    // database in place of the fake store.
    TestKit::wait(storage.chats().saveChatRecord(record));
    auto manager = MessageManager::instance(QStringLiteral("chat-real"));
    auto pipeline = makeChatPipeline(record, manager, Preferences::instance());
    TestView view;
    pipeline->attachView(&view);
    view.input = QStringLiteral("hi");
    TestKit::wait(pipeline->sendMessage(view.outgoing()));
    QVERIFY(TestKit::waitFor([&] {
        return contents(TestKit::wait(manager->getAllMessages())) == QStringList{"hi", "Hello!"};
    }));

    view.input = QStringLiteral("again");
    bool done = false;
    auto run = [](std::shared_ptr<ChatPipeline> p, Outgoing o, bool *d) -> QCoro::Task<> {
        co_await p->sendMessage(std::move(o));
        *d = true;
    };
    auto task = run(pipeline, view.outgoing(), &done);
    QVERIFY(m_server->waitForRequests(2));
    // Four rows means the first exchange, the new question and the reply row still being filled.
    // Aborting before that point would not test the rollback of stored rows.
    QVERIFY(TestKit::waitFor([&] { return TestKit::wait(manager->getAllMessages()).size() == 4; }));
    TestKit::wait(pipeline->abortCurrentRequest());
    QVERIFY(TestKit::waitFor([&] { return done; }));
    // The rollback must stop at its own exchange: the two rows of the first send are still there
    // and unchanged.
    QVERIFY(TestKit::waitFor([&] {
        return contents(TestKit::wait(manager->getAllMessages())) == QStringList{"hi", "Hello!"};
    }));
    QCOMPARE(view.input, QStringLiteral("again"));
    QCOMPARE(view.warnings, QStringList{"Request aborted"});
    // The view was declared after the pipeline and is therefore destroyed first, so it has to be
    // detached while both still exist.
    pipeline->attachView(nullptr);
    MessageManager::releaseInstance(QStringLiteral("chat-real"));
}

void TestChatPipelineSend::editorRulesOnTheStoredReply_data() {
    QTest::addColumn<bool>("stream");
    QTest::newRow("streamed") << true;
    QTest::newRow("one piece") << false;
}

// Rules built by the rule editor and saved by the API configuration editor (the switch as the
// text "true", the rules as JSON text in their stored form), through the real message manager:
// the before-storing rules rewrite the stored and the shown reply of a streamed and of a
// one-piece answer (a runaway rule before them is skipped), the before-API rule only the request.
void TestChatPipelineSend::editorRulesOnTheStoredReply() {
    QFETCH(bool, stream);
    // Takes the same path as the editor, from form to built rule to JSON. A form the editor
    // refuses gives a null value, which the loop below turns into a clear failure.
    const auto rule = [](const char *name, const char *find, const char *replace, RegexPlacement placement) {
        RegexRuleEditing::Form form = RegexRuleEditing::formFor(nullptr);
        form.name = QString::fromUtf8(name);
        form.find = QString::fromUtf8(find);
        form.replace = QString::fromUtf8(replace);
        form.placement = placement;
        const RegexRuleEditing::Built built = RegexRuleEditing::build(form, nullptr);
        return built.rule ? built.rule->toJson() : Json();
    };
    const Json rules = Json::array({rule("runaway", "(a+)+$", "A", RegexPlacement::beforeToDatabase),
                                    rule("bang", "!$", "BANG", RegexPlacement::beforeToDatabase),
                                    rule("pet", "cat", "dog", RegexPlacement::beforeToApi)});
    for (const Json &r : rules) QVERIFY(r.is_object());
    Json fields = Json::object({{"name", "Local"},
                                {"apiSpec", "openai"},
                                {"apiKey", fromQString(kKey)},
                                {"apiBaseUrl", fromQString(m_server->url(QStringLiteral("/v1")).toString())},
                                {"chatModel", "gpt-test"},
                                {"regexEnabled", "true"}});
    const Json api = ApiConfigRecord::EditorSession().save(fields, rules);
    QCOMPARE(str(api, "regexEnabled"), QStringLiteral("true"));
    // The rules are stored as JSON text inside the record, not as an array. The pipeline reads
    // them in this form, as the hand-written records of the other tests do.
    QVERIFY(api["regexSettings"].is_string());

    // For (a+)+$ this is the worst case: the 40 letters can be divided among the nested groups in
    // 2^39 ways, and the b behind them makes each one fail at the $.
    const QString run = QString(40, QLatin1Char('a'));
    const QString reply = QStringLiteral("the cat sleeps!\n") + run + QStringLiteral("b!");
    // Both exclamation marks are replaced, so $ matches at the end of each line and not only at
    // the end of the text. The cat stays, because its rule belongs to the request.
    const QString stored = QStringLiteral("the cat sleepsBANG\n") + run + QStringLiteral("bBANG");
    if (stream) {
        // The cuts fall inside words and lines: "the c", then "at sleeps!" with the line break and
        // one a, then the rest. The totals 5, 17 and 58 are not multiples of three, so the rules
        // are tested on the closing write.
        m_server->on("POST", "/v1/chat/completions",
                     Response::sse({chunk(reply.left(5)), chunk(reply.mid(5, 12)), chunk(reply.mid(17)), "[DONE]"}));
    } else {
        // A one-piece answer carries the text under message, where the streamed events use delta.
        const Json message = Json::object({{"role", "assistant"}, {"content", fromQString(reply)}});
        const Json answer = Json::object({{"choices", Json::array({Json::object({{"message", message}})})}});
        m_server->on("POST", "/v1/chat/completions", Response::json(dumpJson(answer).toUtf8()));
    }
    // A chat of its own for each row: the database outlives the row.
    const QString id = stream ? QStringLiteral("chat-rules-streamed") : QStringLiteral("chat-rules-one-piece");
    Json record = chatRecord();
    record["id"] = fromQString(id);
    record["api"] = api;
    record["stream_enabled"] = stream;
    StorageService storage(Preferences::instance());
    TestKit::wait(storage.chats().saveChatRecord(record));
    auto manager = MessageManager::instance(id);
    // The model listens to the same manager as the pipeline, as the page does, so it shows whether
    // the rewritten reply also reaches the display.
    ChatMessageModel shown;
    shown.setManager(manager);
    auto pipeline = makeChatPipeline(record, manager, Preferences::instance());
    TestView view;
    pipeline->attachView(&view);
    TestKit::wait(pipeline->loadRegexConfig());
    // All three rules load, the runaway one included: its pattern is valid, and it can only be
    // skipped when it is applied to a text.
    QCOMPARE(pipeline->regex().scripts().size(), qsizetype(3));
    view.input = QStringLiteral("my cat");
    TestKit::wait(pipeline->sendMessage(view.outgoing()));
    QVERIFY2(view.errors.isEmpty(), qPrintable(view.errors.join(QLatin1Char('\n'))));

    const Json body = *parseJson(m_server->lastRequest().body.toStdString());
    QCOMPARE(toQString(body["messages"].back()["content"].get<std::string>()), QStringLiteral("my dog"));
    // A request that is not streamed may leave the key out or set it to false. Both count as false
    // here.
    QCOMPARE(body.contains("stream") && body["stream"].is_boolean() && body["stream"].get<bool>(), stream);
    QCOMPARE(contents(TestKit::wait(manager->getAllMessages())), (QStringList{"my cat", stored}));
    // The first check asks the manager, this one the database, so a rewrite held only in memory
    // would not pass. The model may follow later, which is why the next check waits.
    QCOMPARE(contents(TestKit::wait(storage.chats().getChatMessages(id))), (QStringList{"my cat", stored}));
    QVERIFY(TestKit::waitFor([&] { return contents(shown.shownMessages()) == QStringList{"my cat", stored}; }));
    pipeline->attachView(nullptr);
    MessageManager::releaseInstance(id);
}

void TestChatPipelineSend::sendReadsTheNewestRows_data() {
    QTest::addColumn<int>("systemRowsAtTheEnd");
    QTest::addColumn<int>("allReads");
    QTest::newRow("a long chat: one page") << 0 << 0;
    // The 80 system rows fill the newest page, so it holds nothing usable for the context. Only
    // then is the whole chat read, once, after the page.
    QTest::newRow("the page holds only system rows: the whole chat") << 80 << 1;
}

// The send reads the newest rows of a long chat as one page; the context is what the whole
// chat gives (the last historyCount rows that are not system rows).
void TestChatPipelineSend::sendReadsTheNewestRows() {
    QFETCH(int, systemRowsAtTheEnd);
    QFETCH(int, allReads);
    m_server->on("POST", "/v1/chat/completions", Response::sse({chunk("ok"), "[DONE]"}));
    PipelineRig rig(chatRecord());
    // Even numbers are user rows and odd ones assistant rows, so the four rows expected at the
    // end, m296 to m299, begin with a question.
    for (int i = 0; i < 300; ++i) rig.store->add(i % 2 ? "assistant" : "user", QStringLiteral("m%1").arg(i));
    for (int i = 0; i < systemRowsAtTheEnd; ++i) rig.store->add("system", QStringLiteral("s%1").arg(i));
    // The limit covers earlier rows only. The new text comes on top, so the request carries five
    // messages that are not system messages.
    rig.change([&](ChatPageSettings &s) { s.historyCount = 4; });
    send(rig, QStringLiteral("now"));
    QVERIFY(TestKit::waitFor([&] { return !rig.pipeline->isProcessing(); }));
    QCOMPARE(rig.store->recentReads, 1);
    QCOMPARE(rig.store->allReads, allReads);
    const Json body = *parseJson(m_server->lastRequest().body.toStdString());
    QStringList sent;
    // System messages are left out of the comparison, since the history limit does not count them
    // and their text is not the subject here.
    for (const Json &m : body["messages"])
        if (m["role"] != "system") sent << toQString(m["content"].get<std::string>());
    QCOMPARE(sent, (QStringList{"m296", "m297", "m298", "m299", "now"}));
}

namespace {

// The undo link of the rewrite feature: whether a send told it that it starts.
class UndoProbe : public QObject, public ChatUndoLink {
public:
    // Only sendStarted() is recorded. The other members answer as if there were no undo running
    // and no snapshot, so the link itself does not influence the send.
    int starts = 0;
    void sendStarted() override { ++starts; }
    bool undoInProgress() const override { return false; }
    std::optional<Json> notebookSnapshot() const override { return std::nullopt; }
    void setNotebookSnapshot(std::optional<Json>) override {}
    void resetBackupState() override {}
    QCoro::Task<> createStateBackup(Json) override { co_return; }
    QCoro::Task<> regenerate() override { co_return; }
};

} // namespace

// Every send the input does not refuse tells the undo link first (an empty one too); a send
// refused while the input is held tells nothing, and a link whose owner is gone is not reached.
void TestChatPipelineSend::sendEndsTheUndo() {
    PipelineRig rig(chatRecord());
    auto probe = std::make_unique<UndoProbe>();
    // The probe is passed twice, once as the object whose lifetime counts and once as the link.
    // This is what lets the hooks drop the link when the probe is destroyed.
    rig.pipeline->hooks().setUndoLink(QStringLiteral("rewrite"), probe.get(), probe.get());
    QCOMPARE(rig.pipeline->hooks().undoLink(), probe.get());
    // There is no text to send, but the input accepts the call, so the link is told all the same.
    QVERIFY(TestKit::runTask(rig.pipeline->sendMessage(Outgoing{})));
    QCOMPARE(probe->starts, 1);
    {
        // The busy state lasts as long as this object, and the inner block ends it, so the last
        // send of the test is not refused for the same reason as this one.
        const ChatBusyScope held = rig.pipeline->beginBusy(Busy::Processing);
        QVERIFY(TestKit::runTask(rig.pipeline->sendMessage(Outgoing{QStringLiteral("refused"), {}, false})));
    }
    QCOMPARE(probe->starts, 1);
    // Destroying the probe is enough, without a call to take the link back. The hooks must then
    // return null, and the send below has to run without touching the dead object.
    probe.reset();
    QVERIFY(!rig.pipeline->hooks().undoLink());
    QVERIFY(TestKit::runTask(rig.pipeline->sendMessage(Outgoing{})));
}

KOVRA_TEST_MAIN(TestChatPipelineSend)
#include "tst_chat_pipeline_send.moc"
