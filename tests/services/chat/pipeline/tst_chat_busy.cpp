// The busy state of a chat page and its scopes: each flag is up while any scope holds it,
// a scope gives its part back at its end, on a move, when work holding it throws, and after
// its state is gone; a pipeline's listener hears each change. The send's own part ends with
// the send, also when the page closes mid-send.

#include "PipelineFakes.h"

#include "services/chat/pipeline/ChatBusy.h"

#include <QTest>

class TestChatBusy : public QObject {
    Q_OBJECT
private slots:
    void init() { TestKit::freshHome(); }

    void flagsFollowTheScopes() {
        auto state = std::make_shared<ChatBusyState>();
        int changes = 0;
        state->onChanged = [&] { ++changes; };
        {
            ChatBusyScope both(state, Busy::Both);
            QVERIFY(state->processing() && state->requesting());
            {
                const ChatBusyScope request(state, Busy::Requesting);
                both.end();
                QVERIFY(!state->processing());
                QVERIFY(state->requesting()); // still held by the inner scope
                both.end();                   // a second end gives nothing back
                QVERIFY(state->requesting());
            }
            QVERIFY(!state->requesting());
        }
        QCOMPARE(changes, 3); // both up, processing down, requesting down
    }

    void moveHandsThePartOver() {
        auto state = std::make_shared<ChatBusyState>();
        ChatBusyScope a(state, Busy::Processing);
        ChatBusyScope b = std::move(a);
        a.end();
        QVERIFY(state->processing());
        QVERIFY(b.holds() && !a.holds());
        ChatBusyScope c(state, Busy::Requesting);
        c = std::move(b); // c's own part is given back first
        QVERIFY(state->processing() && !state->requesting());
        c.end();
        QVERIFY(!state->processing());
    }

    void throwingWorkGivesItBack() {
        PipelineRig rig(Json{{"id", "chat-1"}});
        auto work = [](std::shared_ptr<ChatPipeline> p) -> QCoro::Task<> {
            const ChatBusyScope busy = p->beginBusy(Busy::Both);
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            throw std::runtime_error("the work broke");
        };
        bool threw = false;
        try {
            TestKit::wait(work(rig.pipeline));
        } catch (const std::runtime_error &) {
            threw = true;
        }
        QVERIFY(threw);
        QVERIFY(!rig.pipeline->isProcessing() && !rig.pipeline->isRequesting());
        QVERIFY(rig.view.rebuilds >= 2);
    }

    void stateGoneBeforeTheScope() {
        ChatBusyScope scope;
        {
            auto pipeline = std::make_shared<ChatPipeline>(Json{{"id", "chat-1"}}, std::make_shared<FakeMessageStore>(),
                                                           std::make_shared<FakeDataSource>(), Preferences::instance());
            scope = pipeline->beginBusy(Busy::Requesting);
            QVERIFY(pipeline->isRequesting());
        }
        scope.end(); // the pipeline is gone: nothing to give back, nothing touched
        QVERIFY(!scope.holds());
    }

    // A send cut off by the page's close: its part of the busy state ends at the close, the
    // rows roll back after it.
    void closedMidSendIsIdle() {
        PipelineRig rig(Json{{"id", "chat-1"}, {"enable_time_prompt", false}});
        struct Silent : AIService {
            std::shared_ptr<AIStreamSink> sink;
            QCoro::Task<AIChatResponse> createChatCompletion(AIChatRequest) override { co_return AIChatResponse{}; }
            AIStream createChatCompletionStream(AIChatRequest) override { return AIStream::create(sink); }
            QCoro::Task<QStringList> getModelList() override { co_return QStringList(); }
            QCoro::Task<Json> createImage(QString, std::optional<Json>) override { co_return Json::object(); }
            void dispose() override {}
            AIApiSpec apiSpec() const override { return AIApiSpec::openai; }
        };
        auto service = std::make_shared<Silent>();
        rig.pipeline->setChatServiceForTests(service);
        rig.view.input = QStringLiteral("hi");
        bool done = false;
        auto run = [](std::shared_ptr<ChatPipeline> p, Outgoing o, bool *d) -> QCoro::Task<> {
            co_await p->sendMessage(std::move(o));
            *d = true;
        };
        auto task = run(rig.pipeline, rig.view.outgoing(), &done);
        QVERIFY(TestKit::waitFor([&] { return bool(service->sink); }));
        QVERIFY(rig.pipeline->isProcessing() && rig.pipeline->isRequesting());
        rig.view.mounted = false;
        rig.pipeline->dispose();
        QVERIFY(!rig.pipeline->isProcessing() && !rig.pipeline->isRequesting());
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QVERIFY(rig.store->live().empty());
        QVERIFY(!rig.pipeline->isProcessing() && !rig.pipeline->isRequesting());
    }
};

KOVRA_TEST_MAIN(TestChatBusy)

#include "tst_chat_busy.moc"
