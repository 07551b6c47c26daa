// The stream type's contract, with a producer driven by the test.
#include "AiTestSupport.h"
#include "core/FireAndForget.h"

#include <QTimer>

using namespace AiTest;

class TestAiStream : public QObject {
    Q_OBJECT
private slots:
    void itemsThenEnd();
    void errorAfterItemsOnce();
    void cancelWhileWaiting();
    void droppingLastHandleCancels();
    void pendingNextSurvivesDroppedHandle();
    void failedStream();
    void producerAfterCancelIsIgnored();
};

namespace {
QCoro::Task<> drainInto(AIStream stream, Collected *out) {
    try {
        while (auto item = co_await stream.next()) out->items.append(*item);
    } catch (const std::exception &e) {
        out->error = QString::fromUtf8(e.what());
    }
    out->finished = true;
}
} // namespace

void TestAiStream::itemsThenEnd() {
    std::shared_ptr<AIStreamSink> sink;
    AIStream stream = AIStream::create(sink);
    sink->item({"a", false});
    sink->item({"b", true});
    sink->finish();
    const Collected c = collect(stream);
    QCOMPARE(c.items.size(), 2);
    QCOMPARE(c.joined(), QStringLiteral("ab"));
    QVERIFY(c.items[1].isDone);
    QVERIFY(!c.error);
}

void TestAiStream::errorAfterItemsOnce() {
    std::shared_ptr<AIStreamSink> sink;
    AIStream stream = AIStream::create(sink);
    Collected c;
    fireAndForget(drainInto(stream, &c));
    QTimer::singleShot(20, [sink] { sink->item({"x", false}); });
    QTimer::singleShot(40, [sink] { sink->fail(QStringLiteral("boom")); });
    QVERIFY(TestKit::waitFor([&] { return c.finished; }));
    QCOMPARE(c.joined(), QStringLiteral("x"));
    QCOMPARE(c.error.value_or(QString()), QStringLiteral("boom"));
    // Later reads end quietly.
    Collected again = collect(stream);
    QVERIFY(!again.error);
    QVERIFY(again.items.isEmpty());
}

void TestAiStream::cancelWhileWaiting() {
    std::shared_ptr<AIStreamSink> sink;
    AIStream stream = AIStream::create(sink);
    bool aborted = false;
    sink->setOnCancel([&] { aborted = true; });
    Collected c;
    fireAndForget(drainInto(stream, &c));
    // Not a condition wait: lets the reader run a while; with nothing sent it must not finish.
    QTest::qWait(30);
    QVERIFY(!c.finished);
    AIStream copy = stream;
    copy.cancel();
    QVERIFY(aborted);
    QVERIFY(TestKit::waitFor([&] { return c.finished; }));
    QVERIFY(!c.error);
    QVERIFY(stream.isCancelled());
    sink->item({"late", false});
    QVERIFY(!sink->isOpen());
}

void TestAiStream::droppingLastHandleCancels() {
    std::shared_ptr<AIStreamSink> sink;
    bool aborted = false;
    {
        AIStream stream = AIStream::create(sink);
        sink->setOnCancel([&] { aborted = true; });
        AIStream second = stream;
    }
    QVERIFY(aborted);
    QVERIFY(!sink->isOpen());
}

void TestAiStream::pendingNextSurvivesDroppedHandle() {
    std::shared_ptr<AIStreamSink> sink;
    bool finished = false;
    std::optional<AIStreamChatResponse> got{AIStreamChatResponse{"unset", false}};
    {
        auto stream = std::make_unique<AIStream>(AIStream::create(sink));
        auto wait = [](QCoro::Task<std::optional<AIStreamChatResponse>> next, std::optional<AIStreamChatResponse> *out,
                       bool *done) -> QCoro::Task<> {
            *out = co_await std::move(next);
            *done = true;
        };
        fireAndForget(wait(stream->next(), &got, &finished));
        QVERIFY(TestKit::flushEvents());
    } // the only handle goes while next() waits
    QVERIFY(TestKit::waitFor([&] { return finished; }));
    QVERIFY(!got.has_value());
}

void TestAiStream::failedStream() {
    const Collected c = collect(AIStream::failed(QStringLiteral("bad request")));
    QVERIFY(c.items.isEmpty());
    QCOMPARE(c.error.value_or(QString()), QStringLiteral("bad request"));
    const Collected empty = collect(AIStream());
    QVERIFY(empty.finished && !empty.error && empty.items.isEmpty());
}

void TestAiStream::producerAfterCancelIsIgnored() {
    std::shared_ptr<AIStreamSink> sink;
    AIStream stream = AIStream::create(sink);
    sink->item({"queued", false});
    stream.cancel();
    sink->fail(QStringLiteral("ignored"));
    const Collected c = collect(stream);
    QVERIFY(c.items.isEmpty()); // queued items are dropped on cancel
    QVERIFY(!c.error);
}

KOVRA_TEST_MAIN(TestAiStream)
#include "tst_ai_stream.moc"
