/*
 * Runs ChatService and its SentenceCutter against a scripted fake provider. The service tests hand
 * ChatService a factory lambda that builds a FakeAIService; deltas from its script pass through
 * the cutter and leave the stream as sentences, which collect() gathers, while one-shot calls are
 * resolved with await(). A FakeRecord shared between test and fake notes requests, disposals and
 * cancellation, so it can still be read once the service is gone. Expected error texts depend on
 * the current locale, so it is put back to English before each test.
 */
#include "AiTestSupport.h"
#include "FakeAIService.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "services/ai_factory/ChatService.h"

using namespace AiTest;

namespace {
// The text must be valid JSON, since the parse result is dereferenced directly.
Json cfg(const QString &text) { return *parseJson(text); }
// requests() counts on exactly one message here and on its text being "hi".
Json userTurn() { return Json::array({Json{{"role", "user"}, {"content", "hi"}}}); }
AIStreamChatResponse delta(const QString &text) { return AIStreamChatResponse{text, false}; }
// Has no text of its own, so what a stream emits in answer to it can only be text that was still
// held back.
AIStreamChatResponse doneItem() { return AIStreamChatResponse{QString(), true}; }

// Keeps just the texts, so comparisons leave the flag of each item out.
QStringList contents(const Collected &c) {
    QStringList out;
    for (const auto &item : c.items) out << item.content;
    return out;
}
} // namespace

// Qt Test calls a slot once per row of the slot with the same name plus "_data", and init() before
// each of those runs.
class TestChatService : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        // providerFailureChinese() leaves the locale at "zh", and the other tests compare English
        // error texts.
        LocaleService::instance().setLocale(QStringLiteral("en"));
        // The strings are polled because the change may reach them after setLocale() has returned.
        // If the wait fails, Qt Test skips the test body.
        QVERIFY(TestKit::waitFor([] { return !T::current().isChinese(); }));
    }

    void cutter_data();
    void cutter();
    void sentenceStream_data();
    void sentenceStream();
    void providerFailureChinese();
    void requests_data();
    void requests();
    void streamAddsStream();
    void disposedOnceOnEndAndFailure();
    void disposedOnceOnCancel();
    void sendMessage();
    void sendMessageFailures();

private:
    std::shared_ptr<FakeRecord> m_record;
};

// The cutter alone: deltas joined by "|", "#" for a done item (flush); pieces as they come,
// "/" marks where one call's pieces end.
void TestChatService::cutter_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("pieces");
    // "Hello" completes nothing, " world! How" releases "Hello world!" and leaves " How" held, and
    // the third delta completes it with its leading space kept. Nothing is left for the flush, so
    // the last call adds only its "/".
    QTest::newRow("english") << QStringList{"Hello", " world! How", " are you?", "#"}
                             << QStringList{"/", "Hello world!", "/", " How are you?", "/", "/"};
    // One delta can release several sentences. "今天" has no end mark and waits for the flush.
    QTest::newRow("chinese") << QStringList{"你好。我很好！今天", "#"}
                             << QStringList{"你好。", "我很好！", "/", "今天", "/"};
    // ASCII full stops do not cut, so the text stays held until the flush.
    QTest::newRow("ellipsis") << QStringList{"Wait...", "#"} << QStringList{"/", "Wait...", "/"};
    // Adjacent marks stay with their sentence; cutting at the first one would leave a stray "!"
    // behind.
    QTest::newRow("run of marks") << QStringList{"Really?!"} << QStringList{"Really?!", "/"};
    QTest::newRow("at once") << QStringList{"A。B。C", "#"} << QStringList{"A。", "B。", "/", "C", "/"};
    // Only blanks stand before the "!", so that piece is dropped together with its mark and "Hi?"
    // is all that comes out.
    QTest::newRow("blank sentence dropped") << QStringList{"  !Hi?", "#"} << QStringList{"Hi?", "/", "/"};
    // The flush keeps trailing blanks, and it empties the cutter: the second "#" yields nothing.
    QTest::newRow("blank rest") << QStringList{"Ok.  ", "#", "#"} << QStringList{"/", "Ok.  ", "/", "/"};
}

void TestChatService::cutter() {
    QFETCH(QStringList, steps);
    QFETCH(QStringList, pieces);
    SentenceCutter cutter;
    QStringList got;
    for (const QString &step : steps) {
        if (step == QLatin1String("#")) {
            // The optional is empty when no text is held; the step then adds only its "/".
            if (auto rest = cutter.flush()) got << *rest;
        } else {
            got << cutter.add(step);
        }
        // Added after every step, even one that released nothing, so the comparison also fixes
        // which call let a piece out.
        got << QStringLiteral("/");
    }
    QCOMPARE(got, pieces);
}

// Here the texts go through ChatService, so the rows can also cover how the source stops, which
// the cutter alone knows nothing about.
void TestChatService::sentenceStream_data() {
    QTest::addColumn<QStringList>("deltas"); // "#" for a done item
    // Script for the way the fake stops: "end" is a normal end, "fail:" makes it report the text
    // that follows as its error.
    QTest::addColumn<QString>("end");
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QString>("error");
    QTest::newRow("english") << QStringList{"Hello", " world! How", " are you?", "#"} << "end"
                             << QStringList{"Hello world!", " How are you?"} << "";
    QTest::newRow("chinese") << QStringList{"你好。我很好！今天", "#"} << "end"
                             << QStringList{"你好。", "我很好！", "今天"} << "";
    QTest::newRow("ellipsis") << QStringList{"Wait...", "#"} << "end" << QStringList{"Wait..."} << "";
    QTest::newRow("run") << QStringList{"Really?!"} << "end" << QStringList{"Really?!"} << "";
    QTest::newRow("at once") << QStringList{"A。B。C", "#"} << "end" << QStringList{"A。", "B。", "C"} << "";
    // With neither an end mark nor a done item, the end of the source itself has to release the
    // held text.
    QTest::newRow("ends without done") << QStringList{"No end marks"} << "end" << QStringList{"No end marks"} << "";
    // "Hi。" is already out when the provider fails. The unfinished "Bye" is dropped, not flushed,
    // and the provider's text follows the fixed prefix.
    QTest::newRow("provider fails") << QStringList{"Hi。", "Bye"} << "fail:quota gone" << QStringList{"Hi。"}
                                    << "Stream message error: quota gone";
    // A done item flushes but does not end the stream: "Two" arrives after it and is still
    // delivered.
    QTest::newRow("items after done") << QStringList{"One!", "#", "Two", "#"} << "end" << QStringList{"One!", "Two"}
                                      << "";
}

void TestChatService::sentenceStream() {
    QFETCH(QStringList, deltas);
    QFETCH(QString, end);
    QFETCH(QStringList, pieces);
    QFETCH(QString, error);
    auto record = std::make_shared<FakeRecord>();
    QList<AIStreamChatResponse> items;
    for (const QString &d : deltas) items << (d == QLatin1String("#") ? doneItem() : delta(d));
    ChatService chat([&](const Json &) { return std::make_unique<FakeAIService>(record, items, end); });
    const auto out = collect(chat.sendMessageStream(cfg(R"({"chatModel":"m"})"), userTurn()));
    QCOMPARE(contents(out), pieces);
    // A missing error reads as an empty string, which is what the successful rows expect.
    QCOMPARE(out.error.value_or(QString()), error);
    // Holds for the failing row as well: however the stream stops, its service is disposed once.
    QCOMPARE(record->disposals, 1);
}

// The prefix is translated and differs between the stream and the one-shot call, while the
// provider's own text "x" is passed on unchanged.
void TestChatService::providerFailureChinese() {
    LocaleService::instance().setLocale(QStringLiteral("zh"));
    QVERIFY(TestKit::waitFor([] { return T::current().isChinese(); }));
    auto record = std::make_shared<FakeRecord>();
    ChatService chat([&](const Json &) {
        return std::make_unique<FakeAIService>(record, QList<AIStreamChatResponse>{}, QStringLiteral("fail:x"));
    });
    const auto out = collect(chat.sendMessageStream(cfg(R"({"chatModel":"m"})"), userTurn()));
    QCOMPARE(out.error.value_or(QString()), QStringLiteral("流式请求出错: x"));
    const auto sent = await(chat.sendMessage(cfg(R"({"chatModel":"m"})"), userTurn()));
    QCOMPARE(sent.error.value_or(QString()), QStringLiteral("发送消息出错: x"));
}

void TestChatService::requests_data() {
    QTest::addColumn<QString>("config");
    QTest::addColumn<double>("argument"); // < 0: none
    // Compared as dumped text, so the type counts too: the string "2048" in the configuration has
    // to leave as the number 2048.
    QTest::addColumn<QString>("extras");
    QTest::addColumn<QString>("temperature"); // "none" or the value
    QTest::newRow("defaults") << R"({"chatModel":"m"})" << -1.0 << R"({"max_tokens":1000})"
                              << "none";
    QTest::newRow("max tokens text") << R"({"chatModel":"m","maxTokens":"2048"})" << -1.0 << R"({"max_tokens":2048})"
                                     << "none";
    QTest::newRow("max tokens number") << R"({"chatModel":"m","maxTokens":512})" << -1.0 << R"({"max_tokens":512})"
                                       << "none";
    // Text that is no number falls back to the default of 1000 instead of failing the call.
    QTest::newRow("max tokens not a number")
        << R"({"chatModel":"m","maxTokens":"abc"})" << -1.0 << R"({"max_tokens":1000})"
        << "none";
    // The switch decides: a temperature of 0.7 is present but must not be sent.
    QTest::newRow("temperature off") << R"({"chatModel":"m","enableTemperature":"false","temperature":"0.7"})" << -1.0
                                     << R"({"max_tokens":1000})"
                                     << "none";
    QTest::newRow("temperature on") << R"({"chatModel":"m","enableTemperature":"true","temperature":"0.7"})" << -1.0
                                    << R"({"max_tokens":1000})"
                                    << "0.7";
    // An unreadable temperature is left out of the request and is no error.
    QTest::newRow("temperature no number")
        << R"({"chatModel":"m","enableTemperature":"true","temperature":"hot"})" << -1.0 << R"({"max_tokens":1000})"
        << "none";
    QTest::newRow("argument wins") << R"({"chatModel":"m","enableTemperature":"true","temperature":"0.7"})" << 0.2
                                   << R"({"max_tokens":1000})"
                                   << "0.2";
    // An argument needs no enableTemperature in the configuration.
    QTest::newRow("argument alone") << R"({"chatModel":"m"})" << 0.2 << R"({"max_tokens":1000})"
                                    << "0.2";
}

void TestChatService::requests() {
    QFETCH(QString, config);
    QFETCH(double, argument);
    QFETCH(QString, extras);
    QFETCH(QString, temperature);
    auto record = std::make_shared<FakeRecord>();
    ChatService chat([&](const Json &) { return std::make_unique<FakeAIService>(record); });
    // Only negative values stand for "no argument"; 0 would be passed on as a real temperature.
    const std::optional<double> arg = argument < 0 ? std::nullopt : std::optional<double>(argument);
    const auto result = await(chat.sendMessage(cfg(config), userTurn(), arg));
    // The fake was built without a reply text, and "reply" is what it answers then.
    QCOMPARE(result.value.value_or(QString()), QStringLiteral("reply"));
    QCOMPARE(record->requests.size(), 1);
    const AIChatRequest &r = record->requests.first();
    QCOMPARE(r.model, QStringLiteral("m"));
    QCOMPARE(r.messages.size(), 1);
    QCOMPARE(r.messages.first().content, QStringLiteral("hi"));
    // Absent extras become an empty string, which no row expects, so leaving them out fails the
    // test.
    QCOMPARE(r.extras ? dumpJson(*r.extras) : QString(), extras);
    QCOMPARE(r.temperature ? QString::number(*r.temperature) : QStringLiteral("none"), temperature);
    QCOMPARE(record->disposals, 0); // the one-shot call keeps its service
    QVERIFY(chat.service() != nullptr);
}

// A streamed request carries the same max_tokens conversion as a one-shot one, with "stream":true
// added to the extras.
void TestChatService::streamAddsStream() {
    auto record = std::make_shared<FakeRecord>();
    ChatService chat([&](const Json &) { return std::make_unique<FakeAIService>(record); });
    collect(chat.sendMessageStream(cfg(R"({"chatModel":"m","maxTokens":"64"})"), userTurn()));
    QCOMPARE(record->requests.size(), 1);
    QCOMPARE(dumpJson(*record->requests.first().extras), QStringLiteral(R"({"max_tokens":64,"stream":true})"));
}

// Both streams are opened before either is read, so one ChatService has two services to look
// after. Each stream has to dispose of its own, whether it ends normally or fails.
void TestChatService::disposedOnceOnEndAndFailure() {
    auto first = std::make_shared<FakeRecord>();
    auto second = std::make_shared<FakeRecord>();
    int calls = 0;
    ChatService chat([&](const Json &) {
        ++calls;
        // The order of building decides the script: the first service ends normally after "A!",
        // the second fails without giving an item.
        if (calls == 1)
            return std::make_unique<FakeAIService>(first, QList<AIStreamChatResponse>{delta(QStringLiteral("A!"))},
                                                   QStringLiteral("end"));
        return std::make_unique<FakeAIService>(second, QList<AIStreamChatResponse>{}, QStringLiteral("fail:bad"));
    });
    AIStream a = chat.sendMessageStream(cfg(R"({"chatModel":"m"})"), userTurn());
    AIStream b = chat.sendMessageStream(cfg(R"({"chatModel":"m"})"), userTurn()); // built another service
    const auto outA = collect(a);
    const auto outB = collect(b);
    QCOMPARE(contents(outA), QStringList{QStringLiteral("A!")});
    QCOMPARE(outB.error.value_or(QString()), QStringLiteral("Stream message error: bad"));
    QCOMPARE(first->disposals, 1);
    QCOMPARE(second->disposals, 1);
    // Not a condition wait: gives a second disposal the chance to come; there must be none.
    QTest::qWait(50);
    QCOMPARE(first->disposals, 1);
    QCOMPARE(second->disposals, 1);
}

// Cancelling one stream must dispose of its own service and leave that of the other alone. The
// "hold" script is neither an end nor a failure, so a disposal can be put down to cancel().
void TestChatService::disposedOnceOnCancel() {
    auto first = std::make_shared<FakeRecord>();
    auto second = std::make_shared<FakeRecord>();
    int calls = 0;
    ChatService chat([&](const Json &) {
        ++calls;
        return std::make_unique<FakeAIService>(calls == 1 ? first : second,
                                               QList<AIStreamChatResponse>{delta(QStringLiteral("Hi。"))},
                                               QStringLiteral("hold"));
    });
    AIStream a = chat.sendMessageStream(cfg(R"({"chatModel":"m"})"), userTurn());
    AIStream b = chat.sendMessageStream(cfg(R"({"chatModel":"m"})"), userTurn());
    std::optional<AIStreamChatResponse> firstItem;
    // The coroutine reaches its captures through the lambda object, so the lambda is kept in a
    // named variable that outlives the run.
    auto readOne = [&]() -> QCoro::Task<> { firstItem = co_await a.next(); };
    // Taking one item first makes sure that the stream is under way when it is cancelled.
    QVERIFY(TestKit::runTask(readOne()));
    QVERIFY(firstItem && firstItem->content == QStringLiteral("Hi。"));
    a.cancel();
    // Disposal may follow after cancel() has returned, hence the wait instead of a direct check.
    QVERIFY(TestKit::waitFor([&] { return first->disposals == 1; }));
    QVERIFY(first->streamCancelled);
    // Not a condition wait: gives a second disposal the chance to come; there must be none.
    QTest::qWait(50);
    QCOMPARE(first->disposals, 1);
    QCOMPARE(second->disposals, 0);
    // The end of the older stream must not clear the service that ChatService still holds.
    QVERIFY(chat.service() != nullptr);
    b.cancel();
    QVERIFY(TestKit::waitFor([&] { return second->disposals == 1; }));
    // Not a condition wait: gives a second disposal the chance to come; there must be none.
    QTest::qWait(50);
    QCOMPARE(first->disposals, 1);
    QCOMPARE(second->disposals, 1);
}

// The fake's last argument is its one-shot reply, which has to come back unchanged.
void TestChatService::sendMessage() {
    auto record = std::make_shared<FakeRecord>();
    ChatService chat([&](const Json &) {
        return std::make_unique<FakeAIService>(record, QList<AIStreamChatResponse>{}, QStringLiteral("end"),
                                               QStringLiteral("whole reply"));
    });
    const auto result = await(chat.sendMessage(cfg(R"({"chatModel":"m"})"), userTurn()));
    QCOMPARE(result.value.value_or(QString()), QStringLiteral("whole reply"));
}

// Failures arrive in the error of the result and not as exceptions, for bad input as well as for a
// failing provider.
void TestChatService::sendMessageFailures() {
    auto record = std::make_shared<FakeRecord>();
    ChatService chat([&](const Json &) {
        return std::make_unique<FakeAIService>(record, QList<AIStreamChatResponse>{}, QStringLiteral("fail:down"));
    });
    // The model must be a string, so a number is refused. Only the prefix is compared; the detail
    // after it is left open.
    const auto noModel = await(chat.sendMessage(cfg(R"({"chatModel":5})"), userTurn()));
    QVERIFY(noModel.error && noModel.error->startsWith(QStringLiteral("Send message error: ")));
    const auto absent = await(chat.sendMessage(cfg(R"({})"), userTurn()));
    QVERIFY(absent.error && absent.error->startsWith(QStringLiteral("Send message error: ")));
    const auto badMessage = await(chat.sendMessage(cfg(R"({"chatModel":"m"})"), Json::array({Json{{"role", "user"}}})));
    QVERIFY(badMessage.error && badMessage.error->startsWith(QStringLiteral("Send message error: ")));
    // Has to stand before the provider call below: a model that is a number, a missing model and a
    // message without content must all be refused before a request goes out.
    QCOMPARE(record->requests.size(), 0);
    const auto provider = await(chat.sendMessage(cfg(R"({"chatModel":"m"})"), userTurn()));
    QCOMPARE(provider.error.value_or(QString()), QStringLiteral("Send message error: down"));
    // Opening the stream with a bad model does not throw; the error comes out when the stream is
    // read.
    const auto stream = collect(chat.sendMessageStream(cfg(R"({"chatModel":1})"), userTurn()));
    QVERIFY(stream.error && stream.error->startsWith(QStringLiteral("Stream message error: ")));
}

// The Q_OBJECT class is defined in a .cpp, so its moc file has to be included after it.
KOVRA_TEST_MAIN(TestChatService)
#include "tst_chat_service.moc"
