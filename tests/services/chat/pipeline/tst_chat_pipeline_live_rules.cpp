// Regex rules edited while a chat is open: rules added to the stored API configuration and
// role after the chat opened apply to the next send (the request rows and the stored reply,
// streamed or in one piece), and rules switched off there stop applying.

#include "PipelineFakes.h"

#include "services/storage/StorageService.h"

#include <QTest>

namespace {

// Answers every request with the one reply and keeps the rows it was sent.
class RecordingService : public AIService {
public:
    // Contains the word the storage rule replaces, so the stored text shows whether that rule ran:
    // "a dog" with it, "a cat" without.
    QString reply = QStringLiteral("a cat");
    QList<AIChatRequest> requests;

    QCoro::Task<AIChatResponse> createChatCompletion(AIChatRequest request) override {
        requests.append(request);
        co_return AIChatResponse{reply};
    }
    AIStream createChatCompletionStream(AIChatRequest request) override {
        requests.append(request);
        std::shared_ptr<AIStreamSink> sink;
        AIStream stream = AIStream::create(sink);
        sink->item({reply, false});
        sink->finish();
        return stream;
    }
    QCoro::Task<QStringList> getModelList() override { co_return QStringList(); }
    QCoro::Task<Json> createImage(QString, std::optional<Json>) override { co_return Json::object(); }
    void dispose() override {}
    AIApiSpec apiSpec() const override { return AIApiSpec::openai; }
};

// The pattern doubles as the id, so rules with different patterns get different ids. The placement
// decides whether a rule changes the request or the stored text.
Json rule(const char *find, const char *replace, const char *placement) {
    return Json{{"id", find},
                {"scriptName", std::string("rule ") + find},
                {"findRegex", find},
                {"replaceString", replace},
                {"placement", placement},
                {"enabled", true},
                {"useReplaceStringAsNotebookKey", false}};
}

// The switch is stored as the text "true" or "false", not as a boolean, and the rules are a JSON
// array packed into a string that has to be parsed a second time.
Json api(bool regexOn, const Json &rules) {
    return Json{{"id", "api-1"},
                {"name", "Local"},
                {"apiSpec", "openai"},
                {"apiKey", "sk-local"},
                {"apiBaseUrl", "http://127.0.0.1:9/v1"},
                {"chatModel", "m"},
                {"regexEnabled", regexOn ? "true" : "false"},
                {"regexSettings", dumpJson(rules).toStdString()}};
}

// Holds the same kind of switch and packed rules as the API configuration, but under snake_case
// keys. The chat's copy and the stored role are both built here and so share one id.
Json role(bool regexOn, const Json &rules) {
    return Json{{"id", "r1"},
                {"name", "Ada"},
                {"regex_enabled", regexOn ? "true" : "false"},
                {"regex_settings_json", dumpJson(rules).toStdString()}};
}

// Saves each list with a single entry and waits for both writes, so a send that follows can read
// the new state. It goes through the shared Preferences instance and leaves the chat's own record
// untouched.
void store(const Json &apiConfig, const Json &roleConfig) {
    StorageService storage(Preferences::instance());
    TestKit::wait(storage.apiConfigs().saveApiConfigs(Json::array({apiConfig})));
    TestKit::wait(storage.lists().saveRoleConfigs(Json::array({roleConfig})));
}

// Searches from the end so that earlier turns in the request are not picked up; gives an empty
// string when there is no user row.
QString lastUserRow(const AIChatRequest &request) {
    for (qsizetype i = request.messages.size() - 1; i >= 0; --i)
        if (request.messages[i].role == AIMessageRole::user) return request.messages[i].content;
    return {};
}

// Finds the newest assistant row. The empty result when there is none lets waitFor() call this
// repeatedly before a reply has been stored.
QString storedReply(const FakeMessageStore &messages) {
    for (auto it = messages.rows.rbegin(); it != messages.rows.rend(); ++it)
        if (ChatText::field(*it, "role") == QLatin1String("assistant")) return ChatText::field(*it, "content");
    return {};
}

} // namespace

class TestChatPipelineLiveRules : public QObject {
    Q_OBJECT
private slots:
    // Runs before each data row, so rules saved by the streamed case are not there when the
    // one-piece case starts.
    void init() { TestKit::freshHome(); }

    void rulesEditedAfterOpeningApplyToTheNextSend_data() {
        QTest::addColumn<bool>("stream");
        QTest::newRow("streamed") << true;
        QTest::newRow("one piece") << false;
    }
    void rulesEditedAfterOpeningApplyToTheNextSend() {
        QFETCH(bool, stream);
        // The chat opens with copies that have no rules.
        store(api(false, Json::array()), role(false, Json::array()));
        Json record = Json{{"id", "chat-1"},
                           {"api", api(false, Json::array())},
                           {"role", role(false, Json::array())},
                           {"enable_time_prompt", false},
                           {"stream_enabled", stream}};
        PipelineRig rig(record);
        auto service = std::make_shared<RecordingService>();
        rig.pipeline->setChatServiceForTests(service);
        TestKit::wait(rig.pipeline->loadRegexConfig());
        // Confirms that no rule is active at opening, so changes seen later must come from the
        // stored configurations.
        QVERIFY(!rig.pipeline->regex().isActive());

        // Meanwhile the API configuration gains a request rule and the role a storage rule.
        const Json apiRules = Json::array({rule("hello", "HELLO", "BEFORE_TO_API")});
        const Json roleRules = Json::array({rule("cat", "dog", "BEFORE_TO_DATABASE")});
        // Only the API switch is turned on; the role's stays off, yet its rule is expected to work
        // as well. The record inside the rig keeps its copies without rules.
        store(api(true, apiRules), role(false, roleRules));
        rig.view.input = QStringLiteral("hello there");
        TestKit::wait(rig.pipeline->sendMessage(rig.view.outgoing()));
        QCOMPARE(service->requests.size(), 1);
        // The request rule turns "hello there" into "HELLO there" before the service sees it.
        QCOMPARE(lastUserRow(service->requests[0]), QStringLiteral("HELLO there"));
        // Polls for the stored reply, where the role's rule has turned "a cat" into "a dog".
        QVERIFY(TestKit::waitFor([&] { return storedReply(*rig.store) == QLatin1String("a dog"); }));

        // Both switches go off: no rule applies any more.
        store(api(false, apiRules), role(false, roleRules));
        // A stored reply does not by itself show that the pipeline is idle, so the second send
        // waits for that.
        QVERIFY(TestKit::waitFor([&] { return !rig.pipeline->isProcessing(); }));
        rig.view.input = QStringLiteral("hello again");
        TestKit::wait(rig.pipeline->sendMessage(rig.view.outgoing()));
        QCOMPARE(service->requests.size(), 2);
        // The rules are still in both stored lists and only the switches are off, so an unchanged
        // "hello" shows that the switches are read again for this send.
        QCOMPARE(lastUserRow(service->requests[1]), QStringLiteral("hello again"));
        // Until the second reply is stored, the newest assistant row is still "a dog", so seeing
        // "a cat" means the new reply arrived without the storage rule.
        QVERIFY(TestKit::waitFor([&] { return storedReply(*rig.store) == QLatin1String("a cat"); }));
    }
};

KOVRA_TEST_MAIN(TestChatPipelineLiveRules)
#include "tst_chat_pipeline_live_rules.moc"
