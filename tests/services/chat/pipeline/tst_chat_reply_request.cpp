// The reply request on its own, built from its options, a fake store as its target and a
// recording sink (no pipeline, no page): streamed and final writes, the final write waiting
// for the streamed one in flight, empty and failed replies, a failing store, abort, a sink
// that went away, and the options decided once.

#include "PipelineFakes.h"

#include "services/chat/pipeline/ChatReplyRequest.h"
#include "services/chat/pipeline/RequestCompleter.h"

#include <QTest>

namespace {

// A service whose stream the test feeds by hand.
class HandFedService : public AIService {
public:
    std::shared_ptr<AIStreamSink> sink;
    QString reply;
    bool failOnce = false;
    QList<AIChatRequest> requests;

    QCoro::Task<AIChatResponse> createChatCompletion(AIChatRequest request) override {
        requests.append(request);
        if (failOnce) throw AIError(QStringLiteral("server said no"));
        AIChatResponse r{reply};
        co_return r;
    }
    AIStream createChatCompletionStream(AIChatRequest request) override {
        requests.append(request);
        return AIStream::create(sink);
    }
    QCoro::Task<QStringList> getModelList() override { co_return QStringList(); }
    QCoro::Task<Json> createImage(QString, std::optional<Json>) override { co_return Json::object(); }
    void dispose() override {}
    AIApiSpec apiSpec() const override { return AIApiSpec::openai; }
};

class RecordingSink : public ChatReplySink {
public:
    bool shown = true;
    int parts = 0;
    bool replyShown() const override { return shown; }
    void replyPartWritten() override { ++parts; }
};

// A store whose streamed writes wait until the test lets them through.
class GatedStore : public FakeMessageStore {
public:
    std::shared_ptr<RequestCompleter> gate;
    QStringList order;
    bool failWrites = false;
    QCoro::Task<> updateMessageContentById(QString id, QString content, bool updateFts, bool skipAutoSync) override {
        order << (updateFts ? QStringLiteral("final:") : QStringLiteral("part:")) + content;
        if (gate && !updateFts) {
            const std::shared_ptr<RequestCompleter> waitFor = gate;
            co_await waitFor->result();
        }
        if (failWrites) throw std::runtime_error("disk full");
        co_await FakeMessageStore::updateMessageContentById(id, content, updateFts, skipAutoSync);
    }
};

std::vector<Json> oneRow() { return {msg("user", "hi")}; }

RequestOptions streamed() {
    RequestOptions o;
    o.stream = true;
    o.model = QStringLiteral("m");
    return o;
}

} // namespace

class TestChatReplyRequest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(useEnglish()); }
    void init() { TestKit::freshHome(); }

    // Every third character count writes the text so far; the end writes the finished text
    // (without <pat> tags) with the index update, after the streamed write in flight.
    void streamsIntoTheTarget() {
        auto store = std::make_shared<GatedStore>();
        const QString id = TestKit::wait(store->addMessage(msg("assistant", QString())));
        store->gate = std::make_shared<RequestCompleter>();
        auto service = std::make_shared<HandFedService>();
        auto sink = std::make_shared<RecordingSink>();
        ChatReplyRequest request;
        request.start();
        std::optional<ReplyOutcome> outcome;
        auto run = [](ChatReplyRequest *r, std::shared_ptr<HandFedService> s, ReplyTarget t,
                      std::shared_ptr<RecordingSink> k, std::optional<ReplyOutcome> *out) -> QCoro::Task<> {
            *out = co_await r->run(s, streamed(), oneRow(), std::move(t), k);
        };
        auto task = run(&request, service, ReplyTarget{store, id, nullptr}, sink, &outcome);
        QVERIFY(TestKit::waitFor([&] { return bool(service->sink); }));
        service->sink->item({QStringLiteral("abc"), false});
        QVERIFY(TestKit::waitFor([&] { return store->order.size() == 1; }));
        service->sink->item({QStringLiteral("de<pat/>f"), false});
        service->sink->finish();
        // Not a condition wait: the final write waits for the streamed one that is still being
        // written, so it must not come.
        QTest::qWait(30);
        QCOMPARE(store->order, QStringList{"part:abc"});
        QVERIFY(!outcome);
        store->gate->complete(true);
        QVERIFY(TestKit::waitFor([&] { return outcome.has_value(); }));
        QVERIFY(outcome->stored);
        QVERIFY(!outcome->failed);
        QCOMPARE(store->order, (QStringList{"part:abc", "final:abcdef"}));
        QCOMPARE(str(*store->find(id), "content"), QStringLiteral("abcdef"));
        QVERIFY(sink->parts >= 1);
    }

    void emptyStreamFailsWithoutError() {
        auto store = std::make_shared<FakeMessageStore>();
        auto service = std::make_shared<HandFedService>();
        ChatReplyRequest request;
        request.start();
        auto sink = std::make_shared<RecordingSink>();
        auto task = request.run(service, streamed(), oneRow(), ReplyTarget{store, QStringLiteral("1"), nullptr}, sink);
        QVERIFY(TestKit::waitFor([&] { return bool(service->sink); }));
        service->sink->finish();
        const ReplyOutcome outcome = TestKit::wait(std::move(task));
        QVERIFY(!outcome.stored);
        QVERIFY(outcome.failed);
        QVERIFY(!outcome.error);
        QVERIFY(store->writes.isEmpty());
    }

    // A failing write stops the stream; the text received is kept for the user.
    void failingStoreKeepsTheText() {
        auto store = std::make_shared<GatedStore>();
        store->failWrites = true;
        auto service = std::make_shared<HandFedService>();
        ChatReplyRequest request;
        request.start();
        auto sink = std::make_shared<RecordingSink>();
        auto task = request.run(service, streamed(), oneRow(), ReplyTarget{store, QStringLiteral("1"), nullptr}, sink);
        QVERIFY(TestKit::waitFor([&] { return bool(service->sink); }));
        service->sink->item({QStringLiteral("abc"), false});
        QVERIFY(TestKit::waitFor([&] { return !store->order.isEmpty(); }));
        service->sink->item({QStringLiteral("def"), false});
        const ReplyOutcome outcome = TestKit::wait(std::move(task));
        QVERIFY(!outcome.stored);
        QVERIFY(outcome.failed && outcome.error);
        QVERIFY(outcome.error->contains(QLatin1String("disk full")));
        QCOMPARE(request.unsavedReply(), QStringLiteral("abcdef"));
    }

    void abortEndsTheWait() {
        auto store = std::make_shared<FakeMessageStore>();
        auto service = std::make_shared<HandFedService>();
        ChatReplyRequest request;
        request.start();
        auto sink = std::make_shared<RecordingSink>();
        auto task = request.run(service, streamed(), oneRow(), ReplyTarget{store, QStringLiteral("1"), nullptr}, sink);
        QVERIFY(TestKit::waitFor([&] { return bool(service->sink); }));
        request.abort();
        QVERIFY(request.takeAbortNotice());
        QVERIFY(!request.takeAbortNotice());
        const ReplyOutcome outcome = TestKit::wait(std::move(task));
        QVERIFY(!outcome.stored);
        QVERIFY(request.abortRequested());
        QVERIFY(store->writes.isEmpty());
    }

    // The page went away: no streamed write more, the request ends as not stored.
    void sinkGoneStopsTheWrites() {
        auto store = std::make_shared<FakeMessageStore>();
        auto service = std::make_shared<HandFedService>();
        ChatReplyRequest request;
        request.start();
        auto sink = std::make_shared<RecordingSink>();
        auto task = request.run(service, streamed(), oneRow(), ReplyTarget{store, QStringLiteral("1"), nullptr}, sink);
        QVERIFY(TestKit::waitFor([&] { return bool(service->sink); }));
        sink.reset();
        service->sink->item({QStringLiteral("abc"), false});
        service->sink->finish();
        const ReplyOutcome outcome = TestKit::wait(std::move(task));
        QVERIFY(!outcome.stored);
        QVERIFY(store->writes.isEmpty());
    }

    void onePieceReply_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("fail");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("error");
        QTest::newRow("stored") << "whole reply" << false << true << "";
        QTest::newRow("empty") << "" << false << false << "";
        QTest::newRow("failed") << "" << true << false << "server said no";
    }
    void onePieceReply() {
        QFETCH(QString, reply);
        QFETCH(bool, fail);
        QFETCH(bool, stored);
        QFETCH(QString, error);
        auto store = std::make_shared<FakeMessageStore>();
        const QString id = TestKit::wait(store->addMessage(msg("assistant", QString())));
        auto service = std::make_shared<HandFedService>();
        service->reply = reply;
        service->failOnce = fail;
        RequestOptions options = streamed();
        options.stream = false;
        options.temperature = 0.25;
        ChatReplyRequest request;
        request.start();
        auto sink = std::make_shared<RecordingSink>();
        const ReplyOutcome outcome = TestKit::wait(
            request.run(service, options, oneRow(), ReplyTarget{store, id, nullptr}, sink));
        QCOMPARE(outcome.stored, stored);
        QCOMPARE(outcome.failed, !stored);
        if (error.isEmpty()) QVERIFY(!outcome.error);
        else QVERIFY(outcome.error && outcome.error->contains(error));
        QCOMPARE(service->requests.size(), 1);
        QCOMPARE(service->requests[0].model, QStringLiteral("m"));
        QCOMPARE(service->requests[0].temperature, std::optional<double>(0.25));
        if (stored) QCOMPARE(str(*store->find(id), "content"), reply);
    }

    void noServiceFails() {
        ChatReplyRequest request;
        request.start();
        auto sink = std::make_shared<RecordingSink>();
        const ReplyOutcome outcome = TestKit::wait(request.run(nullptr, streamed(), oneRow(), ReplyTarget{}, sink));
        QVERIFY(!outcome.stored && outcome.failed);
        QCOMPARE(*outcome.error, QStringLiteral("The chat service could not be created"));
    }

    void optionsDecidedOnce_data() {
        QTest::addColumn<QString>("api");
        QTest::addColumn<bool>("pictures");
        QTest::addColumn<QString>("model");
        QTest::addColumn<double>("temperature"); // -1: none
        QTest::addColumn<bool>("stream");
        QTest::newRow("defaults") << "{}" << false << "gpt-4o-mini" << 0.5 << true;
        QTest::newRow("own temperature text")
            << R"({"enableTemperature":"true","temperature":"0.7","chatModel":"c"})" << false << "c" << 0.7 << true;
        QTest::newRow("vision model for pictures")
            << R"({"chatModel":"c","visionModel":"v"})" << true << "v" << 0.5 << true;
        QTest::newRow("empty vision model counts")
            << R"({"chatModel":"c","visionModel":""})" << true << "c" << 0.5 << true;
    }
    void optionsDecidedOnce() {
        QFETCH(QString, api);
        QFETCH(bool, pictures);
        QFETCH(QString, model);
        QFETCH(double, temperature);
        QFETCH(bool, stream);
        Json record = Json::object();
        const RequestOptions o = RequestOptions::from(record, Json::parse(api.toStdString()), pictures,
                                                      std::optional<double>(0.5));
        QCOMPARE(o.model, model);
        QCOMPARE(o.stream, stream);
        QCOMPARE(o.temperature.value_or(-1), temperature);
        record["stream_enabled"] = false;
        QVERIFY(!RequestOptions::from(record, Json::object(), false, std::nullopt).stream);
        QVERIFY(!RequestOptions::from(record, Json::object(), false, std::nullopt).temperature);
        QVERIFY_THROWS_EXCEPTION(AIError, RequestOptions::from(record, Json::parse(R"({"enableTemperature":"true",
                                                                   "temperature":"warm"})"),
                                                               false, std::nullopt));
    }
};

KOVRA_TEST_MAIN(TestChatReplyRequest)

#include "tst_chat_reply_request.moc"
