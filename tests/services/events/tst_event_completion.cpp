// The completion check over the page's record (status rules, the model's verdict and the
// text fallback), the write into the stored record, and the model check against a local
// server through the real summary service.

#include "LanguageSwitch.h"
#include "TestKit.h"
#include "core/LogHandler.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/ai/AIService.h"
#include "services/ai_factory/AIServiceFactory.h"
#include "services/events/EventChecker.h"
#include "services/events/EventState.h"
#include "utils/prompts/PromptTemplates.h"
#include "utils/prompts/ThinkingLog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using TestKit::FakeHttpServer;
using TestKit::Response;

namespace {

Json j(const char *text) { return Json::parse(text); }

// Only e1 is active: e0 is already complete and carries no is_active flag, so a check that
// succeeds on this record has to name e1. autoDetect sits inside eventData, beside the enabled
// switch.
Json recordWith(bool autoDetect = true) {
    Json r = j(
        "{\"id\":\"c1\",\"title\":\"Chat\",\"eventData\":{\"enabled\":true,\"eventBookId\":\"b1\","
        "\"eventBooks\":{\"b1\":{\"events\":{\"e0\":{\"is_complete\":true},\"e1\":{\"is_unlocked\":true,\"is_active\":true}}}}}}");
    r["eventData"]["autoDetect"] = autoDetect;
    return r;
}

// A null argument leaves the key out of e1 altogether, which differs from storing an empty text;
// the absent type rows depend on that. The ids b1, e0 and e1 must match those in recordWith, or
// the check finds no definition for the active event.
std::vector<Json> booksWith(const char *completeType, const char *condition) {
    Json e1 = j("{\"id\":\"e1\",\"number\":1,\"title\":\"Gate\"}");
    if (completeType) e1["completeType"] = completeType;
    if (condition) e1["compeletCondition"] = condition;
    Json book = Json::object();
    book["id"] = "b1";
    book["events"] = Json::array({j("{\"id\":\"e0\",\"number\":0}"), e1});
    return {book};
}

Json message(const char *role, const QString &content) {
    return Json{{"role", role}, {"content", fromQString(content)}};
}

// Runs the coroutine to its end and hands back its result as a plain optional. The default verdict
// is an empty callable, which is how a test says that no model service is available.
std::optional<EventChecker::Completion> run(const Json &record, const std::vector<Json> &books,
                                            const std::vector<Json> &messages, const char *type,
                                            EventChecker::Verdict verdict = {}) {
    std::optional<EventChecker::Completion> out;
    const QString checkType = QString::fromLatin1(type);
    // The lambda is kept in a named local because a coroutine lambda reads its captures from the
    // closure object, not from its own frame. Calling a temporary would leave those references
    // dangling after the first suspension.
    auto task = [&]() -> QCoro::Task<> {
        out = co_await EventChecker::checkCompletion(record, books, messages, checkType, verdict);
    };
    // A check that never finishes also comes back as an empty optional, so this warning is what
    // tells a hang from a genuine "not completed".
    if (!TestKit::runTask(task())) qWarning("completion check did not end");
    return out;
}

} // namespace

// Tests fall into two groups: those that go through run need no network and pass a verdict
// callable where one matters, while those that go through modelCheck send a real request to
// m_server. Log lines collect in m_log for both.
class TestEventCompletion : public QObject {
    Q_OBJECT
    QStringList m_log;
    // Shared by all tests and started once in initTestCase. api builds its URL from it, so api
    // must not be called before the server exists.
    std::unique_ptr<FakeHttpServer> m_server;

    // The key is a recognisable marker, so that a test can search the captured log for it and
    // prove that it was not written there.
    Json api() const {
        Json a = Json::object();
        a["apiSpec"] = "openai";
        a["apiKey"] = fromQString(TestKit::markerSecret(1));
        a["apiBaseUrl"] = fromQString(m_server->url(QStringLiteral("/v1")).toString());
        return a;
    }
    // Wraps the content as the assistant message of a chat completion. Existing routes are cleared
    // first so that the newest answer replaces the earlier one. With a status other than 200 the
    // content is ignored and an error body is sent instead.
    void answer(const QByteArray &content, int status = 200) {
        QJsonObject msg{{"role", "assistant"}, {"content", QString::fromUtf8(content)}};
        QJsonObject choice{{"index", 0}, {"message", msg}, {"finish_reason", "stop"}};
        QJsonObject body{{"id", "x"}, {"object", "chat.completion"}, {"choices", QJsonArray{choice}}};
        m_server->clearRoutes();
        m_server->on("POST", "/v1/chat/completions",
                     status == 200 ? Response::json(QJsonDocument(body).toJson(QJsonDocument::Compact))
                                   : Response::withStatus(status, "{\"error\":{\"message\":\"down\"}}"));
    }
    // The record must already hold an api entry, because the service is built from it. The
    // criterion carries both name placeholders, so the prompt shows whether they were filled in.
    bool modelCheck(const Json &record, const std::vector<Json> &messages, const PromptOverrideMap &overrides = {}) {
        auto service = AIServiceFactory::createSummaryService(record["api"]);
        // Starts as true so that a test expecting false cannot pass on a value the check never
        // wrote; a run that does not end returns true for the same reason.
        bool verdict = true;
        const QString criterion = QStringLiteral("{{user}} meets {{char}}");
        const Json event = j("{\"id\":\"e1\",\"title\":\"T\",\"desp\":\"D\"}");
        auto task = [&]() -> QCoro::Task<> {
            verdict = co_await EventChecker::checkPromptTypeEventCompletion(record, criterion, event, messages,
                                                                            *service, overrides);
        };
        if (!TestKit::runTask(task())) return true;
        return verdict;
    }

private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        setLogCapture([this](const QString &line) { m_log << line; });
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->start());
    }
    void cleanupTestCase() {
        // The capture callback holds this, so it has to be removed before the test object is
        // destroyed.
        setLogCapture({});
        TestKit::switchLanguage("en");
    }
    // Qt Test calls this before each test function and each data row. Clearing the requests lets
    // tests count from zero, and setting English again undoes the switch to Chinese made in
    // modelCheckRequest.
    void init() {
        m_log.clear();
        m_server->clearRequests();
        ThinkingLog::clear();
        QVERIFY(TestKit::switchLanguage("en"));
    }

    void statusRule_data() {
        QTest::addColumn<QString>("condition");
        QTest::addColumn<QStringList>("contents"); // oldest first
        QTest::addColumn<bool>("completes");
        const QString bar = QStringLiteral("<statusBar><HP>60</HP></statusBar>");
        // An empty list sets no condition, so having a status bar in the last shown message is
        // enough.
        QTest::newRow("empty list after a bar") << "[]" << QStringList{"hi", bar} << true;
        // The bar is in the older message only. The check does not search further back, so the
        // same empty list now fails.
        QTest::newRow("no bar in last shown") << "[]" << QStringList{bar, "plain"} << false;
        // The continue request is passed over, surrounding spaces included, so the bar before it
        // counts as the last shown message.
        QTest::newRow("continue request skipped") << "[]" << QStringList{bar, " <Continue the Chat/> "} << true;
        // Both sides are texts but compare as an ordered pair: HP is 60, so gte 50 holds here and
        // gte 70 fails in the next row.
        QTest::newRow("gte holds") << "[{\"key\":\"HP\",\"op\":\"gte\",\"value\":\"50\"}]" << QStringList{bar} << true;
        QTest::newRow("gte fails") << "[{\"key\":\"HP\",\"op\":\"gte\",\"value\":\"70\"}]" << QStringList{bar} << false;
        // The bare 1 is dropped with a log line and the remaining condition, HP equal to 60,
        // decides alone. One bad element does not spoil the list.
        QTest::newRow("non-object skipped")
            << "[1,{\"key\":\"HP\",\"op\":\"eq\",\"value\":\"60\"}]" << QStringList{bar} << true;
        // A condition that cannot be parsed blocks completion, unlike an empty list, which lets it
        // through.
        QTest::newRow("not json") << "not json" << QStringList{bar} << false;
        // The message does carry v as 1, yet even notempty is expected to fail: livepage values
        // are not available to this check, and an unknown value does not satisfy it.
        QTest::newRow("livepage value unknown")
            << "[{\"key\":\"livepage.p.v\",\"op\":\"notempty\"}]"
            << QStringList{bar + "<LivePage slug=\"p\">{\"v\":1}</LivePage>"} << false;
    }
    void statusRule() {
        QFETCH(QString, condition);
        QFETCH(QStringList, contents);
        QFETCH(bool, completes);
        std::vector<Json> messages;
        for (const QString &c : contents) messages.push_back(message("assistant", c));
        const std::string cond = condition.toStdString();
        const auto result = run(recordWith(), booksWith("status", cond.c_str()), messages, "status");
        QCOMPARE(bool(result), completes);
        if (result) {
            QCOMPARE(result->eventId, QStringLiteral("e1"));
            QCOMPARE(result->bookId, QStringLiteral("b1"));
        }
        if (QByteArray(QTest::currentDataTag()) == "non-object skipped")
            QVERIFY(m_log.join('\n').contains(QStringLiteral("条件格式不正确: ")));
    }

    void typesAndSwitches_data() {
        QTest::addColumn<QString>("completeType"); // "" for absent
        QTest::addColumn<bool>("autoDetect");
        QTest::addColumn<QString>("checkType");
        QTest::addColumn<bool>("completes");
        // Together the rows show that autoDetect gates the prompt type only, since status
        // completes without it. An absent type behaves as prompt: it passes a prompt check and
        // fails a status check.
        QTest::newRow("prompt with detect") << "prompt" << true << "prompt" << true;
        QTest::newRow("prompt without detect") << "prompt" << false << "prompt" << false;
        QTest::newRow("status without detect") << "status" << false << "status" << true;
        QTest::newRow("absent type, prompt check") << "" << true << "prompt" << true;
        QTest::newRow("absent type, status check") << "" << true << "status" << false;
        QTest::newRow("none never") << "none" << true << "prompt" << false;
        QTest::newRow("events never") << "events" << true << "prompt" << false;
    }
    void typesAndSwitches() {
        QFETCH(QString, completeType);
        QFETCH(bool, autoDetect);
        QFETCH(QString, checkType);
        QFETCH(bool, completes);
        const std::string type = completeType.toStdString();
        const char *t = completeType.isEmpty() ? nullptr : type.c_str();
        Json r = recordWith(autoDetect);
        const std::vector<Json> messages{message("assistant", "<statusBar><HP>1</HP></statusBar>")};
        int asked = 0;
        // Always agrees, so a row that does not complete was stopped by the type or the switch and
        // not by the model's answer.
        auto verdict = [&asked](Json, QString) -> QCoro::Task<bool> {
            ++asked;
            co_return true;
        };
        const auto result = run(r, booksWith(t, "[]"), messages, checkType.toLatin1().constData(), verdict);
        QCOMPARE(bool(result), completes);
        // The count proves more than the result does: a ruled out row, such as prompt without
        // detect, must not consult the verdict at all, and a status row completes with the count
        // still at 0.
        QCOMPARE(asked, checkType == QLatin1String("prompt") && completes ? 1 : 0);
    }

    void verdictFailureFallsBackToText_data() {
        QTest::addColumn<bool>("withVerdict");
        QTest::addColumn<QString>("last");
        QTest::addColumn<bool>("completes");
        QTest::newRow("throws, contained") << true << "they reach the gate now" << true;
        QTest::newRow("throws, absent") << true << "nothing here" << false;
        QTest::newRow("no service, contained") << false << "they reach the gate now" << true;
    }
    // When the verdict throws or is empty, the decision falls to whether the last message contains
    // the condition text. "they reach the gate now" contains "reach the gate" and completes;
    // "nothing here" does not. The exception must not escape from the check.
    void verdictFailureFallsBackToText() {
        QFETCH(bool, withVerdict);
        QFETCH(QString, last);
        QFETCH(bool, completes);
        EventChecker::Verdict verdict;
        if (withVerdict)
            verdict = [](Json, QString) -> QCoro::Task<bool> {
                throw std::runtime_error("model down");
                // Never reached, but its presence makes the lambda a coroutine. The exception is
                // therefore held in the task and surfaces at the co_await, as a failing model call
                // would, instead of at the call itself.
                co_return false;
            };
        const auto result = run(recordWith(), booksWith("prompt", "reach the gate"),
                                {message("user", "x"), message("assistant", last)}, "prompt", verdict);
        QCOMPARE(bool(result), completes);
    }

    void noActiveOrMissingEventEnds() {
        Json r = recordWith();
        r["eventData"]["eventBooks"]["b1"]["events"]["e1"]["is_active"] = false;
        const std::vector<Json> messages{message("assistant", "<statusBar><HP>1</HP></statusBar>")};
        QVERIFY(!run(r, booksWith("status", "[]"), messages, "status"));
        Json ghost = recordWith();
        // The new entry is active but has no definition in the books. e1 is still active too and
        // the bar would satisfy its empty list, so an empty result shows that the check does not
        // fall back to e1.
        ghost["eventData"]["eventBooks"]["b1"]["events"]["ghost"] = Json{{"is_active", true}};
        QVERIFY(!run(ghost, booksWith("status", "[]"), messages, "status"));
    }

    // The changed title stands for an edit made between the check and the write: marking must
    // alter just the event entry and keep the rest of the stored record. Comparing whole dumps
    // also catches stray or lost keys, such as is_unlocked.
    void markCompletedWritesStoredRecord() {
        Json stored = recordWith();
        stored["title"] = "Renamed meanwhile";
        QVERIFY(EventChecker::markCompleted(stored, QStringLiteral("b1"), QStringLiteral("e1")));
        QCOMPARE(stored["eventData"]["eventBooks"]["b1"]["events"]["e1"].dump(),
                 j("{\"is_unlocked\":true,\"is_active\":false,\"is_complete\":true}").dump());
        QCOMPARE(stored["title"].get<std::string>(), std::string("Renamed meanwhile"));
        QVERIFY(!EventState::lastActiveId(stored["eventData"]["eventBooks"]["b1"]["events"]));

        // An event with no entry yet gets one created, holding only the two flags that marking
        // sets.
        Json missingEntry = recordWith();
        QVERIFY(EventChecker::markCompleted(missingEntry, QStringLiteral("b1"), QStringLiteral("new")));
        QCOMPARE(missingEntry["eventData"]["eventBooks"]["b1"]["events"]["new"].dump(),
                 j("{\"is_complete\":true,\"is_active\":false}").dump());

        // Three reasons to refuse the write: events are switched off, another book is now
        // selected, or the map of books is gone.
        Json off = recordWith();
        off["eventData"]["enabled"] = false;
        Json other = recordWith();
        other["eventData"]["eventBookId"] = "b2";
        Json noMap = recordWith();
        noMap["eventData"].erase("eventBooks");
        for (Json *r : {&off, &other, &noMap}) {
            // The copy proves that a refusal leaves no trace. For noMap this matters most, since a
            // careless lookup by key could create eventBooks on the way.
            const Json before = *r;
            QVERIFY(!EventChecker::markCompleted(*r, QStringLiteral("b1"), QStringLiteral("e1")));
            QCOMPARE(r->dump(), before.dump());
        }
    }

    void modelCheckRequest() {
        // The answer is wrapped in a code fence, so the check has to find the JSON inside it
        // before it can read the status.
        answer("```json\n{\"completion_status\":true,\"reasoning\":\"r\"}\n```");
        Json r = j("{\"id\":\"c1\",\"role\":{\"name\":\"Ann\"},\"mask\":{\"name\":\"Bob\"}}");
        Json a = api();
        // Both models are set so that the request shows which one wins: the summary model is
        // expected.
        a["chatModel"] = "chat-m";
        a["summaryModel"] = "sum-m";
        r["api"] = a;
        std::vector<Json> messages;
        // Odd numbers are the user (Bob) and even ones the assistant (Ann). Of the 25 messages
        // only the last ten, m16 to m25, may reach the prompt, hence the search for m15 as the
        // first one left out.
        for (int i = 1; i <= 25; ++i)
            messages.push_back(message(i % 2 ? "user" : "assistant", QStringLiteral("m%1").arg(i)));
        QVERIFY(modelCheck(r, messages));
        QCOMPARE(m_server->requests().size(), 1);
        const QJsonObject body = QJsonDocument::fromJson(m_server->lastRequest().body).object();
        QCOMPARE(body.value("model").toString(), QStringLiteral("sum-m"));
        QVERIFY(!body.contains("temperature"));
        QVERIFY(!body.value("stream").toBool(false));
        const QJsonArray sent = body.value("messages").toArray();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].toObject().value("role").toString(), QStringLiteral("system"));
        const QString prompt = sent[0].toObject().value("content").toString();
        QVERIFY(prompt.contains(QStringLiteral("Ann: m16\n\nBob: m17")));
        QVERIFY(prompt.contains(QStringLiteral("Ann: m24\n\nBob: m25")));
        QVERIFY(!prompt.contains(QStringLiteral("m15")));
        QVERIFY(prompt.contains(QStringLiteral("Bob meets Ann")));
        QVERIFY(ThinkingLog::logs().contains(QStringLiteral("Event T completed status: true, reasoning: r")));

        // The route set by answer is still in place, so the same check runs again and only the
        // language of the logged line changes. Clearing the log first leaves just the second run's
        // entries.
        QVERIFY(TestKit::switchLanguage("zh"));
        ThinkingLog::clear();
        QVERIFY(modelCheck(r, messages));
        QVERIFY(ThinkingLog::logs().contains(QStringLiteral("事件T完成状态: true, 原因: r")));
    }

    // With no model and no names in the record, the check falls back to a default model and to the
    // Chinese words for user and assistant, even though the language is English here. The same
    // words fill the placeholders in the criterion.
    void modelCheckDefaults() {
        answer("{\"completion_status\":false}");
        Json r = Json::object();
        r["api"] = api();
        QVERIFY(!modelCheck(r, {message("user", "hi"), message("assistant", "yo")}));
        const QJsonObject body = QJsonDocument::fromJson(m_server->lastRequest().body).object();
        QCOMPARE(body.value("model").toString(), QStringLiteral("gpt-4o-mini"));
        const QString prompt = body.value("messages").toArray()[0].toObject().value("content").toString();
        QVERIFY(prompt.contains(QStringLiteral("用户: hi\n\n助手: yo")));
        QVERIFY(prompt.contains(QStringLiteral("用户 meets 助手")));
    }

    void modelCheckFalseAnswers_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("status");
        // The text "true" is not accepted as the boolean true. This row and the others must end in
        // a plain false, not in an exception.
        QTest::newRow("text true") << QByteArray("{\"completion_status\":\"true\"}") << 200;
        QTest::newRow("not json") << QByteArray("not json") << 200;
        QTest::newRow("no status key") << QByteArray("{\"done\":true}") << 200;
        QTest::newRow("server error") << QByteArray() << 500;
    }
    void modelCheckFalseAnswers() {
        QFETCH(QByteArray, reply);
        QFETCH(int, status);
        answer(reply, status);
        Json r = Json::object();
        r["api"] = api();
        QVERIFY(!modelCheck(r, {message("user", "hi")}));
        const QString log = m_log.join('\n');
        QVERIFY(!log.contains(TestKit::markerSecret(1)));
        // Only the failed request is expected to leave this log line; the other rows get a valid
        // response whose content is unusable.
        if (status != 200) QVERIFY(log.contains(QStringLiteral("检测事件完成状态失败: ")));
    }

    void modelCheckWithoutMessagesOrApiAsksNothing() {
        answer("{\"completion_status\":true}");
        Json r = Json::object();
        r["api"] = api();
        QVERIFY(!modelCheck(r, {}));
        // The service gets a valid api while the record's api is just a text. The missing request
        // is then due to the check refusing the record, not to a service that could not send.
        auto service = AIServiceFactory::createSummaryService(api());
        bool verdict = true;
        const Json badApi = j("{\"api\":\"x\"}");
        const QString criterion = QStringLiteral("c");
        const std::vector<Json> one{message("user", "a")};
        auto task = [&]() -> QCoro::Task<> {
            verdict = co_await EventChecker::checkPromptTypeEventCompletion(badApi, criterion, Json::object(), one,
                                                                            *service, {});
        };
        QVERIFY(TestKit::runTask(task()));
        QVERIFY(!verdict);
        // Covers both calls above, the one with no messages and the one with the bad api, as init
        // cleared the requests beforehand.
        QCOMPARE(m_server->requests().size(), 0);
    }

    void overrideExpandsOriginal() {
        const Json r = j("{\"role\":{\"name\":\"Ann\"}}");
        const std::vector<Json> messages{message("user", "hi")};
        // Built with no overrides, this is the baseline: the override must yield "X " followed by
        // exactly this text, so {{original}} stands for the finished built-in prompt.
        const QString builtIn = EventChecker::completionPrompt(r, QStringLiteral("c"), Json::object(), messages, {});
        PromptOverrideMap overrides;
        overrides.insert(QStringLiteral("eventCompletePrompt"), QStringLiteral("X {{original}}"));
        QCOMPARE(EventChecker::completionPrompt(r, QStringLiteral("c"), Json::object(), messages, overrides),
                 QStringLiteral("X ") + builtIn);
        QVERIFY(builtIn.contains(QStringLiteral("Unknown event")));
    }
};

KOVRA_TEST_MAIN(TestEventCompletion)
#include "tst_event_completion.moc"
