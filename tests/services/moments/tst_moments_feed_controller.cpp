// The feed page's controller: start-up, the messages a generation is written from, generation
// on demand with its notices, the role's reply to a comment and the regeneration of a reply.

#include "MomentsTestUtil.h"

#include "Fakes.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/moments/MomentsFeedController.h"
#include "services/moments/MomentsManager.h"
#include "services/storage/StorageService.h"
#include "utils/prompts/ThinkingLog.h"

#include <QSignalSpy>
#include <QTest>

using namespace MomentsTest;
using Kind = MomentsFeedController::NoticeKind;

namespace {

// A model's reply with two moments, for the tests that count how many get stored.
const char *kTwo = "[{\"content\":\"a\",\"search_keywords\":\"sea\"},{\"content\":\"b\",\"search_keywords\":\"sky\"}]";

// The two times are independent: updatedSecond ranks the chat among others, and firstSecond places
// its messages, one second apart. Three messages from 99 therefore lie at 99, 100 and 101. With
// zero messages the chat stays empty.
void seedRoleChat(const char *chatId, const Json &role, int updatedSecond, int messages, int firstSecond) {
    ChatTest::seedChat(QString::fromLatin1(chatId),
                       Json::object({{"role", role}, {"updated_at", ChatTest::timeAt(updatedSecond)}}));
    if (messages > 0) ChatTest::seedMessages(QString::fromLatin1(chatId), messages, firstSecond);
}

// A moment of r1 whose creation time is the given second of 2024-01-01.
void seedMomentCreatedAt(int second) {
    // One value serves all three time columns, so the cut-off does not depend on which of them is
    // read.
    const QString t = QString::fromStdString(ChatTest::timeAt(second));
    // Inserted by SQL, past the manager, because the tests need to choose the creation time. The
    // id is fixed, so this works once per database.
    connection()->execute("INSERT INTO moments (id, role_id, role_name, content, timestamp, created_at, updated_at) "
                          "VALUES ('r1_old', 'r1', 'Lia', 'old', ?, ?, ?)",
                          {t, t, t});
}

// A message without content gives an empty string, so the list keeps the length and order of the
// messages.
QStringList contents(const std::vector<Json> &messages) {
    QStringList out;
    for (const Json &m : messages) out << toQString(m.value("content", std::string()));
    return out;
}

// The contents that seedMessages() gives its messages, both ends included: 10 to 29 makes twenty.
QStringList range(int from, int to) {
    QStringList out;
    for (int i = from; i <= to; ++i) out << QStringLiteral("m%1").arg(i);
    return out;
}

bool logHas(const QString &line) { return ThinkingLog::logs().contains(line); }

// The role's reply to a comment on r1_0, left running; `done` is set at its end.
QCoro::Task<> replyInBackground(MomentsFeedController *controller, QString comment, bool *done) {
    // The comment is taken by value because the coroutine outlives the caller's expression. After
    // the await nothing but `done` is touched, since the controller may be gone by then; the flag
    // itself has to live until it is set.
    co_await controller->generateAIReply(QStringLiteral("r1_0"), comment);
    *done = true;
}

} // namespace

// Most tests seed storage, let started() bring up a controller, run one operation to its end, and
// compare notices, thinking log, model requests and stored rows. Storage and scripts have to be
// prepared before the step that reads them.
class TestMomentsFeedController : public QObject {
    Q_OBJECT

    std::shared_ptr<AIScript> m_script;
    // The delays asked for since init(), in order. They are recorded and not waited out, so their
    // exact lengths can be compared.
    QList<int> m_sleeps;
    QList<std::pair<Kind, QString>> m_notices;

    // The signal is connected before start(), so notices raised during start-up are collected too.
    // A controller that does not stop loading gives nullptr, which is why callers check the
    // pointer first.
    std::unique_ptr<MomentsFeedController> started(Json role = roleLia()) {
        auto controller = std::make_unique<MomentsFeedController>(std::move(role));
        connect(controller.get(), &MomentsFeedController::notice, this, [this](Kind kind, const QString &text) {
            m_notices.append({kind, text});
        });
        controller->start();
        if (!TestKit::waitFor([&] { return !controller->isLoading(); })) return nullptr;
        return controller;
    }
    // Looks for an exact match of kind and text at any position, so other notices may come before
    // or after it.
    bool noticed(Kind kind, const QString &text) const {
        for (const auto &n : m_notices)
            if (n.first == kind && n.second == text) return true;
        return false;
    }
    // Goes through a storage service of its own, so it shows what was saved and not what the
    // controller holds. It reads a single moment, so it suits tests that seeded one.
    Json storedComments() {
        StorageService storage(Preferences::instance());
        return wait(storage.moments().getRoleMoments(QStringLiteral("r1"), 1, 0)).at(0)["comments"];
    }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        // A fresh home comes first because the language and the API configuration that follow are
        // stored in it.
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
        TestKit::clock().setLocal(QDateTime(QDate(2025, 3, 7), QTime(12, 0)));
        m_script = std::make_shared<AIScript>();
        useScript(m_script);
        storeJson("api_configs", Json::array({apiConfig()}));
        m_sleeps.clear();
        m_notices.clear();
        // Moves the test clock by the requested time instead of waiting. The sleep of zero still
        // suspends the coroutine once, so the event loop gets its turn as it would during a real
        // delay.
        MomentsFeedController::setSleepForTests([this](int ms) -> QCoro::Task<> {
            m_sleeps << ms;
            TestKit::clock().advanceMs(ms);
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        });
        ThinkingLog::clear();
    }
    void cleanup() {
        // The replacement captures this test object, so it must not stay installed after the test.
        MomentsFeedController::setSleepForTests({});
        AIServiceFactory::replaceInstanceBuilder({});
        // Managers are kept per role for the whole process. Both keys used in these tests are
        // released, so the next test does not meet a manager tied to the old home.
        MomentsManager::releaseInstance(QStringLiteral("r1"));
        MomentsManager::releaseInstance(QStringLiteral("unknown"));
    }

    void startUp() {
        // Neither entry is active, so "b" can be chosen just through the stored selection, and its
        // summary model shows that the right entry was taken.
        storeJson("api_configs", Json::array({apiConfig(R"({"id":"a","isActive":"false","summaryModel":"sa"})"),
                                              apiConfig(R"({"id":"b","isActive":"false","summaryModel":"sb"})")}));
        Preferences::instance().setString(QStringLiteral("moments_selected_api_id"), QStringLiteral("b"));
        Preferences::instance().setInt(QStringLiteral("moments_max_chat_records"), 7);
        seedMoments(QStringLiteral("r1"), 3);
        auto controller = started();
        QVERIFY(controller);
        QVERIFY(controller->isInitialized());
        QCOMPARE(controller->moments().size(), 3);
        QCOMPARE(controller->settings().maxChatRecords, 7);
        QCOMPARE(controller->settings().selectedApiId, std::optional<QString>(QStringLiteral("b")));
        QCOMPARE(toQString((*controller->currentApiConfig())["id"].get<std::string>()), QStringLiteral("b"));
        QCOMPARE(controller->replyModel(), QStringLiteral("sb"));
        QVERIFY(logHas(QStringLiteral("Initialize moments manager, parameter - role ID: r1")));
        // The manager's later changes reach the controller.
        QSignalSpy spy(controller.get(), &MomentsFeedController::momentsChanged);
        // The deletion goes to the manager directly. One signal and a list of two show that the
        // controller follows changes it did not start itself.
        wait(controller->manager()->deleteMoment(QStringLiteral("r1_2")));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(controller->moments().size(), 2);
        // Closing the page releases the manager once the start-up had finished.
        const auto manager = controller->manager();
        controller.reset();
        // After the release the same role gets a new manager. Asking for it creates one for r1
        // again, which cleanup() releases.
        QVERIFY(MomentsManager::instance(QStringLiteral("r1")) != manager);
    }

    void roleWithoutIdOrName() {
        auto controller = started(Json::object());
        QVERIFY(controller);
        // A role without id and name falls back to this key, and the start-up still completes.
        QCOMPARE(controller->roleKey(), QStringLiteral("unknown"));
        QVERIFY(logHas(QStringLiteral("Initialize moments manager, parameter - role ID: unknown")));
    }

    void noApiConfigurationLeavesNoService() {
        // Overwrites the configuration from init(). The start-up still succeeds; it is the later
        // requests that are refused.
        storeJson("api_configs", Json::array());
        auto controller = started();
        QVERIFY(controller);
        QVERIFY(controller->isInitialized());
        QVERIFY(!controller->hasAiService());
        wait(controller->generateNewMoments());
        QVERIFY(noticed(Kind::Error, QStringLiteral("Service not initialized, please try again")));
        // Regeneration refuses with a different text than generation, and does so before it looks
        // for the moment: "x" does not exist, yet the notice is about the missing service.
        wait(controller->regenerateAIComment(QStringLiteral("x"), 0));
        QVERIFY(noticed(Kind::Error, QStringLiteral("System not initialized, please try again")));
        QCOMPARE(m_script->requests.size(), 0);
    }

    void notInitialised() {
        // Built by hand because started() would call start(), and this test needs a controller
        // that was not started.
        MomentsFeedController controller(roleLia());
        connect(&controller, &MomentsFeedController::notice, this, [this](Kind kind, const QString &text) {
            m_notices.append({kind, text});
        });
        wait(controller.generateNewMoments());
        QVERIFY(noticed(Kind::Error, QStringLiteral("Service not initialized, please try again")));
        // A refusal must not leave the generating flag set, or the page would look busy for good.
        QVERIFY(!controller.isGenerating());
    }

    void sourceOfTheChosenChatWithEmptyFeed() {
        seedRoleChat("own", roleLia(), 10, 30, 0);
        Preferences::instance().setString(QStringLiteral("moments_selected_chat_id"), QStringLiteral("own"));
        auto controller = started();
        QVERIFY(controller);
        // With an empty feed there is no cut-off, so the newest twenty of the thirty messages are
        // taken: 30 - 20 = 10, hence m10 to m29.
        QCOMPARE(contents(wait(controller->getChatRecordsForRole())), range(10, 29));
    }

    void sourceAfterTheNewestMoment() {
        seedMomentCreatedAt(100);
        seedRoleChat("own", roleLia(), 10, 3, 99);
        auto controller = started();
        QVERIFY(controller);
        // The messages lie at seconds 99, 100 and 101. A message at the same second as the newest
        // moment does not count as new, so m2 alone is left.
        QCOMPARE(contents(wait(controller->getChatRecordsForRole())), QStringList{"m2"});
    }

    void sourcePassesOverOtherRolesAndChatsWithoutNews() {
        seedMomentCreatedAt(100);
        seedRoleChat("other", J(R"({"id":"r2","name":"Bo"})"), 50, 5, 200);
        seedRoleChat("a", roleLia(), 40, 5, 0);                         // all before the cut-off
        seedRoleChat("b", J(R"({"id":"x","name":"Lia"})"), 30, 3, 300); // the role by name
        Preferences::instance().setString(QStringLiteral("moments_selected_chat_id"), QStringLiteral("other"));
        auto controller = started();
        QVERIFY(controller);
        // The chosen chat belongs to another role and is passed over although it is also the
        // latest. Chat "a" comes next but ends at second 4, before the cut-off of 100. Chat "b"
        // matches by name despite its other id, and its messages begin at 300.
        QCOMPARE(contents(wait(controller->getChatRecordsForRole())), (QStringList{"m0", "m1", "m2"}));
    }

    void groupChatsOnly() {
        // The role takes part in this chat and it has messages, but a group chat is no source for
        // moments. The refresh ends with a note instead of an error, and no request is sent.
        ChatTest::seedChat(QStringLiteral("g"), J(R"({"is_group_chat":true,"roles":[{"id":"r1","name":"Lia"}]})"));
        ChatTest::seedMessages(QStringLiteral("g"), 4, 0);
        auto controller = started();
        QVERIFY(controller);
        wait(controller->generateNewMoments());
        QVERIFY(noticed(Kind::Info, QStringLiteral("Refreshing...")));
        QVERIFY(noticed(Kind::Info, QStringLiteral("No new moments (no new chat records)")));
        QCOMPARE(m_script->requests.size(), 0);
        QVERIFY(!controller->isGenerating());
    }

    void generation() {
        seedRoleChat("own", roleLia(), 10, 4, 0);
        m_script->replies = {QString::fromUtf8(kTwo)};
        auto controller = started();
        QVERIFY(controller);
        // The spy is attached after start-up, so the signals of loading are not counted with those
        // of the generation.
        QSignalSpy changes(controller.get(), &MomentsFeedController::changed);
        wait(controller->generateNewMoments());
        QVERIFY(!controller->isGenerating());
        QCOMPARE(controller->moments().size(), 2);
        const QStringList log = ThinkingLog::logs();
        // The start-up had already logged its own line, so finding this one first shows that a
        // generation begins with a cleared log.
        QCOMPARE(log.first(), QStringLiteral("Start generating moments"));
        QVERIFY(log.contains(QStringLiteral("===== Start inserting database log =====")));
        QVERIFY(log.contains(QStringLiteral("===== Inserting database log success =====")));
        QVERIFY(log.contains(QStringLiteral("✓ Database insert moment success")));
        QVERIFY(changes.count() >= 3);
        QCOMPARE(m_notices.size(), 1); // "Refreshing..." only
        // The new moments link the messages they were written from.
        JCOMPARE(controller->moments().first()["related_chat_records"], Json("[\"1\",\"2\",\"3\",\"4\"]"));
    }

    void nothingGenerated() {
        seedRoleChat("own", roleLia(), 10, 4, 0);
        m_script->replies = {QStringLiteral("[]")};
        auto controller = started();
        QVERIFY(controller);
        wait(controller->generateNewMoments());
        // An empty list is a valid answer, so this is a note and not an error, unlike a reply that
        // cannot be parsed.
        QVERIFY(noticed(Kind::Info, QStringLiteral("Failed to generate new moments")));
        QVERIFY(!controller->isGenerating());
    }

    // A reply that is not JSON (a model that answered in prose) fails the refresh with the
    // failure toast, not the note that nothing was written.
    void replyThatIsNotJsonFails() {
        seedRoleChat("own", roleLia(), 10, 4, 0);
        m_script->replies = {QStringLiteral("Sure! Here are a few moments from the day: a walk by the river.")};
        auto controller = started();
        QVERIFY(controller);
        wait(controller->generateNewMoments());
        QVERIFY(noticed(Kind::Error, QStringLiteral("Failed to generate new moments, please try again")));
        // The two texts differ just in their ending, so kind and wording are both checked to tell
        // the cases apart.
        QVERIFY(!noticed(Kind::Info, QStringLiteral("Failed to generate new moments")));
        QCOMPARE(controller->moments().size(), 0);
        QVERIFY(!controller->isGenerating());
    }

    void aFailedStoreKeepsTheFirst() {
        seedRoleChat("own", roleLia(), 10, 4, 0);
        m_script->replies = {QString::fromUtf8(kTwo)};
        // The trigger lets the first insert pass, as the table is still empty, and aborts the
        // second, when one row exists.
        connection()->execute("CREATE TRIGGER second_fails BEFORE INSERT ON moments WHEN "
                              "(SELECT COUNT(*) FROM moments) >= 1 BEGIN SELECT RAISE(ABORT, 'disk full'); END");
        auto controller = started();
        QVERIFY(controller);
        wait(controller->generateNewMoments());
        QVERIFY(noticed(Kind::Error, QStringLiteral("Failed to generate new moments, please try again")));
        // The two moments are not stored as one unit: the first stays in the database and in the
        // controller's list although the refresh is reported as failed.
        QCOMPARE(rowCount("moments"), 1);
        QCOMPARE(controller->moments().size(), 1);
        QVERIFY(!controller->isGenerating());
    }

    void replyTiming_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<int>("typing");
        QTest::newRow("10 characters") << "0123456789" << 800;
        QTest::newRow("30 characters") << QString(30, QLatin1Char('x')) << 1800;
        // From 10 to 30 characters the delay rises by 50 ms a character. One more would give 1850,
        // so this row shows the ceiling of 1800.
        QTest::newRow("31 characters") << QString(31, QLatin1Char('x')) << 1800;
    }
    void replyTiming() {
        QFETCH(QString, reply);
        QFETCH(int, typing);
        seedMoments(QStringLiteral("r1"), 1);
        // The padding must not count. With it the shortest reply would have 13 characters and a
        // longer typing delay than the 800 ms expected.
        m_script->replies = {QStringLiteral("  ") + reply + QStringLiteral("\n")};
        auto controller = started();
        QVERIFY(controller);
        // Taken before the reply; the two replaced sleeps then move the clock by known amounts.
        const qint64 startMs = Clock::nowMillis();
        // The user's comment is stored separately, because generateAIReply() adds just the answer.
        // That makes the answer number 1 in the list.
        wait(controller->manager()->addComment(QStringLiteral("r1_0"), QStringLiteral("nice")));
        wait(controller->generateAIReply(QStringLiteral("r1_0"), QStringLiteral("nice")));
        // A fixed pause of 800 ms comes first and the typing delay second, and the order matters
        // to the comparison.
        QCOMPARE(m_sleeps, (QList<int>{800, typing}));
        const Json comments = storedComments();
        QCOMPARE(comments.size(), size_t(2));
        JCOMPARE(comments[1]["user"], Json("Lia"));
        QCOMPARE(toQString(comments[1]["content"].get<std::string>()), reply);
        const QString created = toQString(
            connection()->queryValue("SELECT created_at FROM moment_comments WHERE user_name = 'Lia'").get<std::string>());
        // The stored time is taken after both delays. For 30 characters that is 800 + 1800 = 2600
        // ms after the start. The column is read in microseconds, hence the division.
        QCOMPARE(*TimeText::toEpochMicros(created) / 1000, startMs + 800 + typing);
        QVERIFY(!controller->isReplying(QStringLiteral("r1_0")));

        const QStringList log = ThinkingLog::logs();
        QCOMPARE(log.first(), QStringLiteral("Start generating AI comment"));
        QCOMPARE(log.last(), QStringLiteral("AI comment generated success"));
        QVERIFY(log.contains(QStringLiteral("Typing delay: %1ms").arg(typing)));
        QVERIFY(log.contains(QStringLiteral("Previous comments:\nME: nice")));
        QVERIFY(log.contains(QStringLiteral("Related chat records: No chat context")));
        QString templateLine;
        for (const QString &line : log)
            if (line.startsWith(QStringLiteral("Use comment reply template: "))) templateLine = line;
        // The log shows the first 100 characters of the template and three dots, which makes 103
        // after the prefix.
        QCOMPARE(templateLine.size(), int(QStringLiteral("Use comment reply template: ").size()) + 103);
        QVERIFY(templateLine.endsWith(QStringLiteral("...")));
    }

    void aSecondCommentMeanwhileSendsNothing() {
        seedMoments(QStringLiteral("r1"), 1);
        m_script->replies = {QStringLiteral("ok")};
        auto controller = started();
        QVERIFY(controller);
        bool done = false;
        // A QCoro task runs at once up to its first suspension, so the reply is already marked as
        // running when this call returns.
        auto first = replyInBackground(controller.get(), QStringLiteral("one"), &done);
        QVERIFY(controller->isReplying(QStringLiteral("r1_0")));
        // Returns without a request or a notice to wait for, since one reply per moment may run at
        // a time. The second comment is not queued either: one request and one stored reply
        // remain.
        wait(controller->generateAIReply(QStringLiteral("r1_0"), QStringLiteral("two")));
        QVERIFY(TestKit::waitFor([&] { return done; }));
        QCOMPARE(m_script->requests.size(), 1);
        QCOMPARE(storedComments().size(), size_t(1));
    }

    void regenerateOutOfRange() {
        seedMoments(QStringLiteral("r1"), 1, 0, 0, 2);
        auto controller = started();
        QVERIFY(controller);
        // Two comments have the indexes 0 and 1, so 2 is the first one outside the range.
        wait(controller->regenerateAIComment(QStringLiteral("r1_0"), 2));
        QVERIFY(noticed(Kind::Error, QStringLiteral("Comment does not exist")));
        QVERIFY(logHas(QStringLiteral("Comment does not exist: index 2 out of range 2")));
        QCOMPARE(m_script->requests.size(), 0);
        // The refusal has to leave the moment free, or later replies to it would be turned away.
        QVERIFY(!controller->isReplying(QStringLiteral("r1_0")));
    }

    void regenerateReplacesTheText() {
        seedMoments(QStringLiteral("r1"), 1);
        auto controller = started();
        QVERIFY(controller);
        // The order fixes the indexes: the user's comment is 0 and the role's answer 1. Leaving
        // out the third argument stores the comment under the user's own name.
        wait(controller->manager()->addComment(QStringLiteral("r1_0"), QStringLiteral("hi")));
        wait(controller->manager()->addComment(QStringLiteral("r1_0"), QStringLiteral("yo"), QStringLiteral("Lia")));
        m_script->replies = {QStringLiteral(" better ")};
        // Regenerating index 1 searches backwards for the user's comment it answers, finds "hi" at
        // 0, and overwrites the text in place, so the number and order of comments stay.
        wait(controller->regenerateAIComment(QStringLiteral("r1_0"), 1));
        QVERIFY(logHas(QStringLiteral("Find previous user comment (index 0): hi")));
        QVERIFY(logHas(QStringLiteral("Other comments (1条):\nME: hi")));
        QVERIFY(logHas(QStringLiteral("AI comment updated success")));
        QCOMPARE(ThinkingLog::logs().last(), QStringLiteral("AI comment regenerated success"));
        // Regeneration asks for neither the pause nor the typing delay of a first reply.
        QCOMPARE(m_sleeps, QList<int>{});
        const Json comments = storedComments();
        JCOMPARE(comments[1]["user"], Json("Lia"));
        JCOMPARE(comments[1]["content"], Json("better"));
        // The list held by the controller has to change along with the database, so both are
        // checked.
        JCOMPARE(controller->moments().first()["comments"][1]["content"], Json("better"));
        QVERIFY(m_notices.isEmpty());
    }

    void regenerateWithCommentsOfTheOtherLanguage() {
        seedMoments(QStringLiteral("r1"), 1);
        auto controller = started();
        QVERIFY(controller);
        // Stored under the Chinese word for the user while the language is English. The search for
        // the user's comment goes by the current language's name, does not recognise this one, and
        // falls back to the default text.
        wait(controller->manager()->addComment(QStringLiteral("r1_0"), QStringLiteral("你好"), QStringLiteral("我")));
        wait(controller->manager()->addComment(QStringLiteral("r1_0"), QStringLiteral("yo"), QStringLiteral("Lia")));
        m_script->replies = {QStringLiteral("sure")};
        wait(controller->regenerateAIComment(QStringLiteral("r1_0"), 1));
        QVERIFY(logHas(QStringLiteral("No user comment found, use default content: Interesting moment")));
    }

    void regenerateRefusals() {
        seedMoments(QStringLiteral("r1"), 1, 0, 0, 1);
        // Blanks alone are trimmed to nothing. The regeneration is refused and the old comment
        // "c0" must stay.
        m_script->replies = {QStringLiteral("   ")};
        auto controller = started();
        QVERIFY(controller);
        wait(controller->regenerateAIComment(QStringLiteral("r1_0"), 0));
        QVERIFY(noticed(Kind::Error, QStringLiteral("Comment content empty")));
        JCOMPARE(storedComments()[0]["content"], Json("c0"));

        m_script->replies = {QStringLiteral("ok")};
        bool done = false;
        // A running reply and a regeneration share the busy mark of the moment. The reply is
        // therefore started first, and the regeneration meets it with a warning.
        auto running = replyInBackground(controller.get(), QStringLiteral("x"), &done);
        wait(controller->regenerateAIComment(QStringLiteral("r1_0"), 0));
        QVERIFY(noticed(Kind::Warning, QStringLiteral("Generating reply in progress, please wait")));
        // The coroutine writes to the local flag, so the test waits for its end before it returns.
        QVERIFY(TestKit::waitFor([&] { return done; }));
    }

    void replyModel_data() {
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("model");
        // The word "default" names no model, so the choice moves on from the summary model to the
        // chat model.
        QTest::newRow("summary default, chat c") << R"({"summaryModel":"default","chatModel":"c"})"
                                                 << "c";
        // With both fields empty the API kind decides, here with its own standard model.
        QTest::newRow("both empty, claude") << R"({"summaryModel":"","chatModel":"","apiSpec":"claude"})"
                                            << "claude-3-sonnet";
        QTest::newRow("both default") << R"({"summaryModel":"default","chatModel":"default"})"
                                      << "gpt-4o-mini";
        QTest::newRow("summary s") << R"({"summaryModel":"s","chatModel":"c"})"
                                   << "s";
    }
    void replyModel() {
        QFETCH(QString, config);
        QFETCH(QString, model);
        storeJson("api_configs", Json::array({apiConfig(config.toUtf8().constData())}));
        seedMoments(QStringLiteral("r1"), 1);
        m_script->replies = {QStringLiteral("ok")};
        auto controller = started();
        QVERIFY(controller);
        QCOMPARE(controller->replyModel(), model);
        wait(controller->generateAIReply(QStringLiteral("r1_0"), QStringLiteral("x")));
        // The model actually sent has to be the one replyModel() announces.
        QCOMPARE(m_script->requests.last().model, model);
    }

    void replyStoredAfterThePageClosed() {
        seedMoments(QStringLiteral("r1"), 1);
        m_script->replies = {QStringLiteral("late")};
        // Holding the model keeps the reply in flight while the page is closed.
        m_script->hold = true;
        auto controller = started();
        QVERIFY(controller);
        bool done = false;
        auto running = replyInBackground(controller.get(), QStringLiteral("x"), &done);
        // The controller may go just after the request was made; otherwise the test would cover
        // closing before the reply had started.
        QVERIFY(TestKit::waitFor([&] { return m_script->requests.size() == 1; }));
        controller.reset();
        QCOMPARE(m_script->disposals, 0); // the running reply still holds the service
        m_script->hold = false;
        QVERIFY(TestKit::waitFor([&] { return done; }));
        JCOMPARE(storedComments().at(0)["content"], Json("late"));
        // The service is disposed of once, and not before the late reply has been stored.
        QCOMPARE(m_script->disposals, 1);
    }
};

KOVRA_TEST_MAIN(TestMomentsFeedController)
#include "tst_moments_feed_controller.moc"
