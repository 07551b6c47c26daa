// Moments generation: the model's reply turned into records, the prompt and model, display
// times, linked messages, and the picture search with its failures; the selector's search.

#include "MomentsTestUtil.h"

#include "Fakes.h"
#include "TaskWait.h"
#include "core/LogHandler.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/moments/MomentsGenerationService.h"
#include "services/moments/UnsplashClient.h"
#include "services/storage/StorageService.h"
#include "services/tools/ImageSearchTool.h"

#include <QTest>

using namespace MomentsTest;

namespace {

// Exactly four elements, because the tests count on one display time and one picture search for
// each. The fence and the line breaks inside it must be stripped before the text parses as JSON.
const char *kFour =
    "```json\n[{\"content\":\"one\",\"search_keywords\":\"sea\"},{\"content\":\"two\",\"search_keywords\":\"sky\"},"
    "{\"content\":\"three\",\"search_keywords\":\"cat\"},{\"content\":\"four\",\"search_keywords\":\"dog\"}]\n```";

// The photos differ on purpose. The first has no description and is the only one with a small URL,
// the second has a description and a user, and the third has only an alt_description. The escaped
// slashes are plain JSON escapes, so the parsed URLs have ordinary slashes.
QByteArray threePhotos() {
    // (No "//" in the text: moc would take it for a comment.)
    return R"({"total":3,"total_pages":1,"results":[{"id":"a","urls":{"regular":"https:\/\/img/a","small":"s-a"}},
      {"id":"b","description":"B","urls":{"regular":"https:\/\/img/b"},"user":{"name":"Ann"}},
      {"id":"c","alt_description":"C","urls":{"regular":"https:\/\/img/c"}}]})";
}

// A short chat that touches three rules at once: the think block must not reach the prompt, the
// message without an id must be left out of the linked ids, and the system message is written
// under the role's name.
std::vector<Json> messages() {
    return {J(R"({"id":"7","role":"user","content":"hi <think>secret plan</think>there"})"),
            J(R"({"role":"assistant","content":"hello"})"), J(R"({"id":"9","role":"system","content":"note"})")};
}

// A static inside a function exists from its first use on, so the log callback and the tests share
// one list. It outlives each test, so init() has to empty it.
QStringList &logLines() {
    static QStringList lines;
    return lines;
}

} // namespace

// Every test runs the real generator between two fakes: AIScript supplies the model's reply and
// keeps the requests sent, and the local HTTP server answers picture searches and records them. A
// test therefore checks both ends, the records that come out and what was asked of the model and
// the server. Clock, random source, photo host and timeout are process-wide hooks, so init() sets
// them again before each test and each data row.
class TestMomentsGeneration : public QObject {
    Q_OBJECT

    TestKit::FakeHttpServer m_server;
    std::shared_ptr<AIScript> m_script;
    std::unique_ptr<StorageService> m_storage;
    // Random values to hand out in order. A test that needs certain draws fills this before
    // generating; once it is empty the hook in init() gives 0.5.
    QList<double> m_fractions;

    // Runs one generation to its end and returns the records. A failed generation comes out of
    // wait() as an exception, so tests that expect a failure call generateMoments themselves.
    std::vector<Json> generate(const QString &reply, bool images = false, const QString &key = {},
                               Json role = roleLia(), Json api = apiConfig()) {
        // Assigned, not appended, so a second call in the same test starts with just its own
        // reply.
        m_script->replies = {reply};
        ScriptedAI service(m_script);
        return wait(MomentsGenerationService::generateMoments(api, messages(), images, role, *m_storage, service, key));
    }
    // The user message is the last one whether or not a system message precedes it, so this works
    // for both shapes of request.
    QString userPrompt() const { return m_script->requests.last().messages.last().content; }

private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        QVERIFY(m_server.start());
        // Captured lines let tests check both that a failure was logged and that a key was not.
        setLogCapture([](const QString &line) { logLines() << line; });
    }
    // The hooks are static and the random one captures this object, so they are emptied before the
    // object goes away.
    void cleanupTestCase() {
        setLogCapture({});
        ImageSearchTool::setApiHostForTests({});
        MomentsGenerationService::setRandomForTests({});
    }
    // Qt Test calls this before every test function and again before every data row, so no row
    // sees the routes, requests or log lines of the one before.
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
        // All expected times below are counted from this fixed noon: created_at equals it, and the
        // window for display times ends at it unless a stored moment is newer.
        TestKit::clock().setLocal(QDateTime(QDate(2025, 3, 7), QTime(12, 0)));
        m_script = std::make_shared<AIScript>();
        m_storage = std::make_unique<StorageService>(Preferences::instance());
        m_server.clearRoutes();
        m_server.clearRequests();
        ImageSearchTool::setApiHostForTests(m_server.baseUrl().toString());
        // Takes back the 300 that pictureFailuresLeaveNoPicture sets, which would otherwise carry
        // over to later tests.
        UnsplashClient::setTimeoutForTests(0);
        m_fractions.clear();
        // The fallback of 0.5 keeps tests that don't care about the draws repeatable.
        MomentsGenerationService::setRandomForTests(
            [this] { return m_fractions.isEmpty() ? 0.5 : m_fractions.takeFirst(); });
        logLines().clear();
    }

    void fencedReplyGivesRecordsInOrder() {
        const std::vector<Json> records = generate(QString::fromUtf8(kFour));
        QCOMPARE(records.size(), size_t(4));
        const QStringList contents{"one", "two", "three", "four"};
        for (size_t i = 0; i < records.size(); ++i) {
            const Json &r = records[i];
            QCOMPARE(toQString(r["content"].get<std::string>()), contents[qsizetype(i)]);
            JCOMPARE(r["role_name"], Json("Lia"));
            JCOMPARE(r["char"], Json("Lia"));
            JCOMPARE(r["role_avatar"], Json(""));
            JCOMPARE(r["images"], Json::array());
            JCOMPARE(r["likes"], Json::array());
            JCOMPARE(r["comments"], Json::array());
            // created_at is the time of generation, while timestamp is the drawn display time, so
            // only the first can be compared with a fixed value.
            JCOMPARE(r["created_at"], Json("2025-03-07T12:00:00.000"));
            // The timestamps have one fixed-width format, so comparing them as text compares them
            // as times. Ties are allowed, since every draw here is 0.5.
            if (i > 0) QVERIFY(r["timestamp"].get<std::string>() <= records[i - 1]["timestamp"].get<std::string>());
        }
        // Pictures were switched off in this call, so the photo server must not have been asked.
        QCOMPARE(m_server.requests().size(), 0);
        // One request: the template filled, no system message, no temperature.
        QCOMPARE(m_script->requests.size(), 1);
        QCOMPARE(m_script->requests[0].messages.size(), 1);
        QVERIFY(!m_script->requests[0].temperature);
        // Checks three things in one string: the think block is gone without a trace, the user's
        // line has the English label, and both the assistant and the system message are under Lia.
        QVERIFY(userPrompt().contains(QStringLiteral("User: hi there\nLia: hello\nLia: note")));
    }

    void repliesWithoutRecords_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("logged");
        QTest::newRow("empty array") << "[]" << false;
        QTest::newRow("fenced empty array") << "```json\n[]\n```" << false;
        // An array that would be valid by itself still fails when prose stands before it.
        QTest::newRow("text before") << "Sure: [{\"content\":\"a\",\"search_keywords\":\"b\"}]" << true;
        // One bad element fails the whole reply; the valid second element is not rescued.
        QTest::newRow("no search_keywords")
            << "[{\"content\":\"a\"},{\"content\":\"b\",\"search_keywords\":\"c\"}]" << true;
        QTest::newRow("keywords not text") << "[{\"content\":\"a\",\"search_keywords\":3}]" << true;
        QTest::newRow("element not an object") << "[\"a\"]" << true;
        QTest::newRow("a number") << "42" << true;
    }
    // "[]" is a model that wrote none; any other reply without records is a failure, logged and
    // passed on to the caller.
    void repliesWithoutRecords() {
        QFETCH(QString, reply);
        QFETCH(bool, logged);
        // The route and the key would allow a search, so the zero requests below show that a reply
        // without records never gets as far as pictures.
        m_server.on("GET", "/search/photos", TestKit::Response::json(threePhotos()));
        if (logged) {
            m_script->replies = {reply};
            ScriptedAI service(m_script);
            // failureOf turns the failure into text, and an empty text would mean that the call
            // succeeded.
            QVERIFY(!TestKit::failureOf(MomentsGenerationService::generateMoments(apiConfig(), messages(), true,
                                                                                  roleLia(), *m_storage, service,
                                                                                  QStringLiteral("key-1")))
                         .isEmpty());
        } else {
            QVERIFY(generate(reply, true, QStringLiteral("key-1")).empty());
        }
        QCOMPARE(m_server.requests().size(), 0);
        bool found = false;
        for (const QString &line : logLines())
            found = found || line.contains(QStringLiteral("MomentsGenerationService - 生成朋友圈失败: "));
        // Compared in both directions: a failure must leave the log line, and an empty array must
        // not.
        QCOMPARE(found, logged);
    }

    // A role with nothing but an id takes its name, personality and settings from defaults in the
    // current language. The speaker labels in the chat history change with the language too.
    void roleFallbacks_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zh") << "zh"
                            << "N=角色 P=性格开朗 S=普通角色 H=用户: hi there\n角色: hello\n角色: note";
        QTest::newRow("en") << "en"
                            << "N=Role P=Open S=Normal H=User: hi there\nRole: hello\nRole: note";
    }
    void roleFallbacks() {
        QFETCH(QString, language);
        QFETCH(QString, expected);
        QVERIFY(TestKit::switchLanguage(language));
        // The stored template replaces the normal one and shows just the four placeholders, so the
        // whole prompt can be compared exactly.
        storeJson(
            "custom_prompts",
            J(R"({"momentsGeneratorPrompt":"N={{role_name}} P={{role_personality}} S={{role_settings}} H={{recent_chat_history}}"})"));
        const std::vector<Json> records = generate(QStringLiteral("[{\"content\":\"a\",\"search_keywords\":\"b\"}]"),
                                                   false, {}, J(R"({"id":"r9"})"));
        QCOMPARE(userPrompt(), expected);
        // Cuts the name out of the expected prompt: in "N=Role P=Open" the first space is at 6, so
        // mid(2, 4) gives "Role". The record must carry the same fallback name as the prompt.
        JCOMPARE(records.at(0)["role_name"], Json(fromQString(expected.mid(2, expected.indexOf(' ') - 2))));
    }

    // With a system prompt in the API settings the request grows to two messages, system before
    // user, and the placeholders in it are filled as well.
    void apiSystemPromptComesFirst() {
        generate(QStringLiteral("[]"), false, {}, roleLia(),
                 apiConfig(R"({"apiSystemPrompt":"You are {{char}}, talking to {{user}}"})"));
        const auto &sent = m_script->requests.last().messages;
        QCOMPARE(sent.size(), 2);
        QVERIFY(sent[0].role == AIMessageRole::system);
        QCOMPARE(sent[0].content, QStringLiteral("You are Lia, talking to User"));
        QVERIFY(sent[1].role == AIMessageRole::user);
    }

    // The rows follow the order of choice: summaryModel, then chatModel, then a name that depends
    // on apiSpec. An empty string counts as not set, and coze gets the same name as a missing
    // spec.
    void modelChoice_data() {
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("model");
        QTest::newRow("summary model") << R"({"summaryModel":"s","chatModel":"c"})"
                                       << "s";
        QTest::newRow("chat model") << R"({"summaryModel":"","chatModel":"c"})"
                                    << "c";
        QTest::newRow("Gemini") << R"({"summaryModel":"","chatModel":"","apiSpec":"Gemini"})"
                                << "gemini-2.0-flash";
        QTest::newRow("claude") << R"({"summaryModel":"","chatModel":"","apiSpec":"claude"})"
                                << "claude-3-sonnet";
        QTest::newRow("coze") << R"({"summaryModel":"","chatModel":"","apiSpec":"coze"})"
                              << "gpt-4o-mini";
        QTest::newRow("no spec") << R"({"chatModel":""})"
                                 << "gpt-4o-mini";
        // The word is passed on like any other model name and does not trigger a fallback.
        QTest::newRow("default is a name") << R"({"summaryModel":"default"})"
                                           << "default";
    }
    void modelChoice() {
        QFETCH(QString, config);
        QFETCH(QString, model);
        Json api = J(config.toUtf8().constData());
        // Checked twice, once on the function and once on the request below, so that the two
        // cannot drift apart.
        QCOMPARE(MomentsGenerationService::modelName(api), model);
        generate(QStringLiteral("[]"), false, {}, roleLia(), api);
        QCOMPARE(m_script->requests.last().model, model);
    }

    // The window starts at the role's newest moment, but no earlier than 24 hours before now, and
    // ends now. With a newest moment of 10:00 today it is 10:00 to 12:00; with one three days old
    // it starts at noon yesterday.
    void displayTimes_data() {
        QTest::addColumn<QString>("newest"); // timestamp of the role's newest moment, or empty
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::newRow("newest 2 h old") << "2025-03-07T10:00:00.000"
                                        << "2025-03-07T10:00:00.000"
                                        << "2025-03-07T12:00:00.000";
        // When the newest moment lies after now the window shrinks to that one instant, so all
        // four records get the same time and none sorts below the stored one.
        QTest::newRow("newest in the future") << "2025-03-08T09:00:00.000"
                                              << "2025-03-08T09:00:00.000"
                                              << "2025-03-08T09:00:00.000";
        QTest::newRow("newest 3 days old") << "2025-03-04T12:00:00.000"
                                           << "2025-03-06T12:00:00.000"
                                           << "2025-03-07T12:00:00.000";
        QTest::newRow("none") << ""
                              << "2025-03-06T12:00:00.000"
                              << "2025-03-07T12:00:00.000";
    }
    void displayTimes() {
        QFETCH(QString, newest);
        QFETCH(QString, from);
        QFETCH(QString, to);
        // Written straight to the table, so the generator finds it as a moment stored earlier.
        if (!newest.isEmpty())
            connection()->execute("INSERT INTO moments (id, role_id, role_name, content, timestamp, created_at, "
                                  "updated_at) VALUES ('r1_1', 'r1', 'Lia', 'x', ?, ?, ?)",
                                  {newest, newest, newest});
        // Out of order on purpose, because the generator has to sort the times. The 0.0 must land
        // exactly on the start of the window and 0.999999 must not pass its end. Four records use
        // four draws, so the last value is a spare.
        m_fractions = {0.0, 0.999999, 0.25, 0.75, 0.5};
        const std::vector<Json> records = generate(QString::fromUtf8(kFour));
        QCOMPARE(records.size(), size_t(4));
        for (const Json &r : records) {
            const QString t = toQString(r["timestamp"].get<std::string>());
            QVERIFY2(t >= from && t <= to, qPrintable(t));
        }
        QVERIFY(records.front()["timestamp"].get<std::string>() >= records.back()["timestamp"].get<std::string>());
        // The earliest time goes to the last record, and the draw of 0.0 makes it equal to the
        // lower bound.
        QCOMPARE(toQString(records.back()["timestamp"].get<std::string>()), from);
    }

    void relatedChatRecords() {
        const std::vector<Json> records = generate(QString::fromUtf8(kFour));
        // The value is a string holding JSON text, not an array. The assistant message has no id
        // and is skipped, which leaves 7 and 9.
        for (const Json &r : records) JCOMPARE(r["related_chat_records"], Json("[\"7\",\"9\"]"));
        m_script->replies = {QString::fromUtf8(kFour)};
        ScriptedAI service(m_script);
        // Called directly because generate() always passes the fixed messages with their ids. With
        // no ids at all the field is still the text of an empty array.
        const auto none = wait(MomentsGenerationService::generateMoments(
            apiConfig(), {J(R"({"role":"user","content":"x"})")}, false, roleLia(), *m_storage, service, {}));
        JCOMPARE(none.at(0)["related_chat_records"], Json("[]"));
    }

    void picturePerMoment() {
        const QString key = TestKit::markerSecret(1);
        m_server.on("GET", "/search/photos", TestKit::Response::json(threePhotos()));
        // Four display times, then the picks: the second, the third, the first, the last.
        m_fractions = {0.1, 0.2, 0.3, 0.4, 0.5, 0.7, 0.0, 0.99};
        const std::vector<Json> records = generate(QString::fromUtf8(kFour), true, key);
        // One search for each moment, even though each answer holds three photos.
        QCOMPARE(m_server.requests().size(), 4);
        const TestKit::RecordedRequest first = m_server.requests().first();
        // The target is compared whole, so the order of the parameters counts too. Unlike the
        // selector's search, this one sends no per_page and no lang.
        QCOMPARE(first.target, QByteArray("/search/photos?page=1&query=sea&client_id=") + key.toUtf8());
        QCOMPARE(m_server.requests()[2].query.queryItemValue(QStringLiteral("query")), QStringLiteral("cat"));
        // The index is the whole part of the draw times the three results: 0.5 gives 1, 0.7 gives
        // 2, 0.0 gives 0 and 0.99 gives 2, so a draw below 1 cannot run past the list.
        JCOMPARE(records[0]["images"], Json::array({"https://img/b"}));
        JCOMPARE(records[1]["images"], Json::array({"https://img/c"}));
        JCOMPARE(records[2]["images"], Json::array({"https://img/a"}));
        JCOMPARE(records[3]["images"], Json::array({"https://img/c"}));
    }

    // kind is the index into the answers list of the test, so rows and answers must stay in the
    // same order.
    void pictureFailuresLeaveNoPicture_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("status 500") << 0;
        QTest::newRow("not JSON") << 1;
        QTest::newRow("no results") << 2;
        QTest::newRow("no answer") << 3;
        QTest::newRow("results not a list") << 4;
        // The body is a good one with three photos, so the status alone is what rejects it. The
        // selector's search is more lenient and takes 202.
        QTest::newRow("status 201") << 5;
    }
    void pictureFailuresLeaveNoPicture() {
        QFETCH(int, kind);
        const QString key = TestKit::markerSecret(2);
        // The first two bodies repeat the key, so a log line that quoted the server's answer would
        // be caught at the end of the test.
        const QList<TestKit::Response> answers{
            TestKit::Response::withStatus(500, "{\"errors\":[\"" + key.toUtf8() + "\"]}"),
            TestKit::Response::text("<html>" + key.toUtf8()),
            TestKit::Response::json(R"({"results":[]})"),
            TestKit::Response::held(),
            TestKit::Response::json(R"({"results":{}})"),
            TestKit::Response::json(threePhotos(), 201)};
        m_server.on("GET", "/search/photos", answers[kind]);
        // The held answer never arrives, so this row ends only through the timeout.
        UnsplashClient::setTimeoutForTests(300);
        const std::vector<Json> records = generate(QStringLiteral("[{\"content\":\"a\",\"search_keywords\":\"sea\"}]"),
                                                   true, key);
        // A failed search costs the picture, not the moment: the record is still returned.
        QCOMPARE(records.size(), size_t(1));
        JCOMPARE(records[0]["images"], Json::array());
        // Exactly one request also means that a failed search is not repeated.
        QCOMPARE(m_server.requests().size(), 1);
        for (const QString &line : logLines()) QVERIFY2(!line.contains(key), qPrintable(line));
    }

    void noKeyOrNoHostMeansNoRequest() {
        m_server.on("GET", "/search/photos", TestKit::Response::json(threePhotos()));
        JCOMPARE(generate(QString::fromUtf8(kFour), true, {}).at(0)["images"], Json::array());
        ImageSearchTool::setApiHostForTests({});
        // Clearing the override may leave a host that is built in. The case runs only when there
        // is none, since the search would otherwise leave the test server.
        if (ImageSearchTool::apiHost().isEmpty())
            JCOMPARE(generate(QString::fromUtf8(kFour), true, QStringLiteral("key-1")).at(0)["images"], Json::array());
        JCOMPARE(generate(QString::fromUtf8(kFour), false, QStringLiteral("key-1")).at(0)["images"], Json::array());
        QCOMPARE(m_server.requests().size(), 0);
    }

    void selectorSearch() {
        const QString key = TestKit::markerSecret(3);
        m_server.on("GET", "/search/photos", TestKit::Response::json(threePhotos()));
        const UnsplashClient::SearchPage page = wait(UnsplashClient::searchPhotos(QStringLiteral("sea cat"), 2, key));
        // The space in the query must go out as %20, and the key comes last.
        QCOMPARE(m_server.lastRequest().target, QByteArray("/search/photos?page=2&per_page=20&lang=zh-Hans&query=sea%20cat"
                                                           "&client_id=") +
                                                    key.toUtf8());
        QCOMPARE(page.status, 200);
        QCOMPARE(page.total, 3);
        QCOMPARE(page.totalPages, 1);
        QCOMPARE(page.hits.size(), size_t(3));
        // Compared as text to fix the order of the fields as well. Missing URLs become null
        // instead of being dropped, and the user object is reduced to its name.
        QCOMPARE(dumpJson(page.hits[1]),
                 QStringLiteral("{\"id\":\"b\",\"thumb\":null,\"small\":null,\"regular\":\"https://img/b\","
                                "\"description\":\"B\",\"user\":\"Ann\"}"));
        // The description falls back to alt_description, and to an empty string when both are
        // missing.
        JCOMPARE(page.hits[2]["description"], Json("C"));
        JCOMPARE(page.hits[0]["description"], Json(""));

        m_server.clearRoutes();
        // The body holds the key, and the exact comparison of the message below shows that none of
        // the body gets into the error.
        m_server.on("GET", "/search/photos", TestKit::Response::withStatus(401, key.toUtf8()));
        try {
            wait(UnsplashClient::searchPhotos(QStringLiteral("sea"), 1, key));
            // QFAIL records the failure and returns; it does not throw, so the catch below cannot
            // swallow it.
            QFAIL("a refused search must fail");
        } catch (const std::exception &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("HTTP 401"));
        }
        m_server.clearRoutes();
        m_server.on("GET", "/search/photos", TestKit::Response::json(threePhotos(), 202));
        // A status other than 200 in the success range is accepted here and handed to the caller
        // in the page.
        QCOMPARE(wait(UnsplashClient::searchPhotos(QStringLiteral("sea"), 1, key)).status, 202);
    }
};

KOVRA_TEST_MAIN(TestMomentsGeneration)
#include "tst_moments_generation.moc"
