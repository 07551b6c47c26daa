// The chat page's small decisions: knowledge settings from the record, the back guard's
// ten-second window by the application clock, and the scroll rules.

#include "Fakes.h"
#include "TestKit.h"
#include "services/chat/page/ChatBackGuard.h"
#include "services/chat/page/ChatKnowledgeSettings.h"
#include "services/chat/page/ChatScrollRules.h"

#include <QSignalSpy>

// Covers three independent helpers of the chat page. Knowledge settings are read from a JSON
// record, with defaults for values that are missing or unreadable. The back guard is a small state
// machine in which one press arms it and a second press in time leaves, and the tests move the
// application clock instead of waiting. The scroll rules are pure functions of offsets and sizes,
// checked at values around their limits.
Q_DECLARE_METATYPE(Json)

class TestChatPageRules : public QObject {
    Q_OBJECT

private slots:
    void knowledge_data() {
        QTest::addColumn<Json>("record");
        QTest::addColumn<QStringList>("books");
        QTest::addColumn<double>("threshold");
        QTest::addColumn<qint64>("count");
        QTest::newRow("no role") << Json{{"api", {{"embeddingModel", "e"}}}} << QStringList{} << 0.5 << qint64(5);
        // Book names are split at commas and trimmed, and pieces that end up empty are dropped. A
        // trailing comma, as in the next row, adds nothing.
        QTest::newRow("blank piece") << Json{{"role", {{"enabled_knowledge_books", "a, ,b"}}}} << QStringList{"a", "b"}
                                     << 0.5 << qint64(5);
        QTest::newRow("pieces trimmed") << Json{{"role", {{"enabled_knowledge_books", " a.txt ,b.md,"}}}}
                                        << QStringList{"a.txt", "b.md"} << 0.5 << qint64(5);
        // An unreadable threshold falls back to 0.5 rather than to zero.
        QTest::newRow("bad threshold") << Json{{"role", {{"similarity_threshold", "x"}}}} << QStringList{} << 0.5
                                       << qint64(5);
        QTest::newRow("threshold and count")
            << Json{{"role", {{"similarity_threshold", "0.72"}, {"max_recall_count", "7"}}}} << QStringList{} << 0.72
            << qint64(7);
        // "7.5" is not a whole number, so the default 5 is used instead of a shortened 7.
        QTest::newRow("bad count") << Json{{"role", {{"max_recall_count", "7.5"}}}} << QStringList{} << 0.5 << qint64(5);
        // Real numbers are accepted as well as numbers written as text.
        QTest::newRow("numbers as values") << Json{{"role", {{"similarity_threshold", 0.3}, {"max_recall_count", 2}}}}
                                           << QStringList{} << 0.3 << qint64(2);
    }
    void knowledge() {
        QFETCH(Json, record);
        QFETCH(QStringList, books);
        QFETCH(double, threshold);
        QFETCH(qint64, count);
        const ChatKnowledgeSettings s = ChatKnowledgeSettings::fromChatRecord(record);
        QCOMPARE(s.enabledKnowledgeBooks, books);
        QCOMPARE(s.similarityThreshold, threshold);
        QCOMPARE(s.maxRecallCount, count);
        // The row without a role does name an embedding model. That there is still no client shows
        // that the role is required first.
        if (!record.contains("role")) QVERIFY(!s.embedding);
    }

    // The key and url columns are compared only when a client is expected, so they stay empty in
    // the rows without one.
    void embeddingClient_data() {
        QTest::addColumn<Json>("api");
        QTest::addColumn<bool>("client");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("url");
        QTest::newRow("own key and url") << Json{{"embeddingModel", "m"},
                                                 {"embeddingApiKey", "ek"},
                                                 {"embeddingApiUrl", "https://e"},
                                                 {"apiKey", "k"},
                                                 {"apiBaseUrl", "https://b"}}
                                         << true << "ek"
                                         << "https://e";
        // Empty embedding fields are treated like missing ones, and the general apiKey and
        // apiBaseUrl take their place.
        QTest::newRow("empty embedding key and url") << Json{{"embeddingModel", "m"},
                                                             {"embeddingApiKey", ""},
                                                             {"embeddingApiUrl", ""},
                                                             {"apiKey", "k"},
                                                             {"apiBaseUrl", "https://b"}}
                                                     << true << "k"
                                                     << "https://b";
        // The model name alone is enough to create a client. Its key and address are then empty
        // strings.
        QTest::newRow("no keys at all") << Json{{"embeddingModel", "m"}} << true << ""
                                        << "";
        QTest::newRow("no embedding model") << Json{{"apiKey", "k"}, {"apiBaseUrl", "https://b"}} << false << ""
                                            << "";
        QTest::newRow("empty embedding model") << Json{{"embeddingModel", ""}} << false << ""
                                               << "";
    }
    void embeddingClient() {
        QFETCH(Json, api);
        QFETCH(bool, client);
        QFETCH(QString, key);
        QFETCH(QString, url);
        // The empty role object is needed, because a record without any role gives no client
        // whatever the API section holds.
        const ChatKnowledgeSettings s = ChatKnowledgeSettings::fromChatRecord(
            Json{{"role", Json::object()}, {"api", api}});
        QCOMPARE(bool(s.embedding), client);
        if (client) {
            QCOMPARE(s.embedding->apiKey, key);
            QCOMPARE(s.embedding->baseUrl, url);
            QCOMPARE(s.embedding->model, QStringLiteral("m"));
        }
    }

    void backGuardWindow() {
        ChatBackGuard guard;
        QSignalSpy armed(&guard, &ChatBackGuard::armedChanged);
        QCOMPARE(guard.press(false), ChatBackGuard::Outcome::Armed);
        QVERIFY(guard.isArmed());
        // 9 seconds lie inside the window, so the second press leaves. The other guard waits 11
        // seconds, has expired, and its next press arms it again.
        TestKit::clock().advanceMs(9000);
        QCOMPARE(guard.press(false), ChatBackGuard::Outcome::Leave);

        ChatBackGuard late;
        QCOMPARE(late.press(false), ChatBackGuard::Outcome::Armed);
        TestKit::clock().advanceMs(11000);
        QVERIFY(!late.isArmed());
        QCOMPARE(late.press(false), ChatBackGuard::Outcome::Armed);
        // The spy watches the first guard only, and its two presses together gave one signal. What
        // the second guard does is not counted.
        QCOMPARE(armed.count(), 1);
    }
    void backGuardDuringRequest() {
        ChatBackGuard guard;
        QCOMPARE(guard.press(true), ChatBackGuard::Outcome::Busy);
        QVERIFY(!guard.isArmed());
        QCOMPARE(guard.press(false), ChatBackGuard::Outcome::Armed);
        // Armed, but a request started: still no leaving.
        QCOMPARE(guard.press(true), ChatBackGuard::Outcome::Busy);
        // The busy press in between neither left nor disarmed the guard, so this press still
        // counts as the second one.
        QCOMPARE(guard.press(false), ChatBackGuard::Outcome::Leave);
    }
    // A click of the on-screen back button leaves at once unless a request runs.
    void backClickLeavesAtOnce() {
        ChatBackGuard guard;
        QCOMPARE(guard.click(true), ChatBackGuard::Outcome::Busy);
        QCOMPARE(guard.click(false), ChatBackGuard::Outcome::Leave);
        QCOMPARE(guard.press(false), ChatBackGuard::Outcome::Armed);
        // A click leaves whether or not the guard was armed, and it also clears the armed state,
        // so a later press would have to arm again.
        QCOMPARE(guard.click(false), ChatBackGuard::Outcome::Leave);
        QVERIFY(!guard.isArmed());
    }

    void scrollRules() {
        QVERIFY(ChatScrollRules::isNearEnd(900, 1000));
        // The arguments are offset and maximum. 1000 - 850 = 150 still counts as near the end,
        // while a distance of 200 does not.
        QVERIFY(ChatScrollRules::isNearEnd(850, 1000));
        QVERIFY(!ChatScrollRules::isNearEnd(800, 1000));
        // The button has a wider limit than isNearEnd: it is still hidden 800 from the end and
        // shown at 1000.
        QVERIFY(ChatScrollRules::showScrollButton(0, 1000));
        QVERIFY(!ChatScrollRules::showScrollButton(200, 1000));
        // 40 is the last value that is revealed at once.
        QVERIFY(ChatScrollRules::revealAtOnce(40));
        QVERIFY(!ChatScrollRules::revealAtOnce(41));
        // The result is 300 + 56, so the 80 is not added on top. With 0 as the first value the 80
        // counts, giving 80 + 56 = 136, and with no second value the result is 120.
        QCOMPARE(ChatScrollRules::scrollButtonBottom(300, 80.0), 356.0);
        QCOMPARE(ChatScrollRules::scrollButtonBottom(0, std::nullopt), 120.0);
        QCOMPARE(ChatScrollRules::scrollButtonBottom(0, 80.0), 136.0);
    }

    void keepDistance_data() {
        QTest::addColumn<double>("oldMax");
        QTest::addColumn<double>("oldOffset");
        QTest::addColumn<double>("newMax");
        QTest::addColumn<double>("current");
        QTest::addColumn<double>("target"); // -1: no jump
        // The distance from the end is kept: it was 0, so the target is the new maximum, 1200.
        QTest::newRow("at end, viewport shrinks") << 1000.0 << 1000.0 << 1200.0 << 1000.0 << 1200.0;
        // The target would be 800, which is where the view already stands, so no jump is wanted.
        QTest::newRow("at end, viewport grows") << 1000.0 << 1000.0 << 800.0 << 800.0 << -1.0;
        // 1000 - 700 leaves 300 to the end, and 1200 - 300 gives 900.
        QTest::newRow("keeps 300 from end") << 1000.0 << 700.0 << 1200.0 << 700.0 << 900.0;
        // The distance was 900, but 500 - 900 is negative, so the target stops at 0.
        QTest::newRow("clamped at top") << 1000.0 << 100.0 << 500.0 << 100.0 << 0.0;
        // The target 1000.4 is only 0.4 away from the current offset, too little to move for.
        QTest::newRow("within half a pixel") << 1000.0 << 1000.0 << 1000.4 << 1000.0 << -1.0;
    }
    void keepDistance() {
        QFETCH(double, oldMax);
        QFETCH(double, oldOffset);
        QFETCH(double, newMax);
        QFETCH(double, current);
        QFETCH(double, target);
        const auto t = ChatScrollRules::keepDistanceTarget(oldMax, oldOffset, newMax, 0, current);
        // A negative target can stand for "no jump" because real targets are not below 0.
        if (target < 0) {
            QVERIFY(!t);
        } else {
            QVERIFY(t);
            QCOMPARE(*t, target);
        }
    }
};

KOVRA_TEST_MAIN(TestChatPageRules)
#include "tst_chat_page_rules.moc"
