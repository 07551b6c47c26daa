// Simple settings in the preferences: defaults, typed reads, drafts, replies in progress and
// search history.
#include "Fakes.h"
#include "StorageTestUtil.h"
#include "TestKit.h"
#include "platform/Preferences.h"
#include "services/app/ApiKeyCheck.h"
#include "services/storage/SettingsStore.h"
#include "services/storage/StorageApiConfigSource.h"
#include "utils/api/ApiConfigRecord.h"

#include <QDir>

using namespace StorageTest;

namespace {
Preferences &prefs() { return Preferences::instance(); }
} // namespace

// Covers the plain settings of SettingsStore, mostly from two sides: raw values are planted in the
// preferences and read through the typed getters, or saved through the store and compared with the
// raw text. Bad input is met in different ways, and the tests fix which applies where: a wrong
// type fails the call, an unreadable position counts as absent, and unreadable maps or lists count
// as empty.
class TestSettingsStore : public QObject {
    Q_OBJECT

    StorageFixture m_fixture;

private slots:
    void initTestCase() { LogCapture::install(); }
    // Also runs before each data row, so a row does not find the value that the previous one
    // stored.
    void init() { m_fixture.setUp(); }

    // Nothing is stored yet, so the getters answer with their built-in values. The system prompt
    // has none and comes back as an empty optional, which callers must check.
    void freshDefaults() {
        SettingsStore s(prefs());
        QCOMPARE(wait(s.getHistoryCount()), 10);
        QCOMPARE(wait(s.getMaxTokens()), 10000);
        QCOMPARE(wait(s.getTemperature()), 0.0);
        QCOMPARE(wait(s.getEnableTemperature()), false);
        QCOMPARE(wait(s.getGroupChatHistoryCount()), 20);
        QCOMPARE(wait(s.getGroupChatMaxTokens()), 20000);
        QCOMPARE(wait(s.getChatMessagePageSize()), 100);
        QCOMPARE(wait(s.getFloatingBallAlpha()), 0.3);
        QVERIFY(!wait(s.getSystemPrompt()).has_value());
    }

    void alphaClamps_data() {
        QTest::addColumn<double>("alpha");
        QTest::addColumn<double>("stored");
        QTest::newRow("above") << 1.7 << 1.0;
        QTest::newRow("below") << -0.2 << 0.0;
        QTest::newRow("inside") << 0.5 << 0.5;
    }
    // Clamping happens on the way in: the raw preference is read here, not the getter, so 1.7 must
    // already be stored as 1.0.
    void alphaClamps() {
        QFETCH(double, alpha);
        QFETCH(double, stored);
        SettingsStore s(prefs());
        wait(s.setFloatingBallAlpha(alpha));
        QCOMPARE(*prefs().readReal("floating_ball_alpha").value, stored);
    }

    void position_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("present");
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::newRow("integers") << "{\"x\": 12, \"y\": 40}" << true << 12.0 << 40.0;
        // One bad coordinate drops the whole position, although y is a valid number. The zeros in
        // this row are fillers that are not compared.
        QTest::newRow("text x") << "{\"x\": \"a\", \"y\": 1}" << false << 0.0 << 0.0;
        QTest::newRow("not json") << "nope" << false << 0.0 << 0.0;
    }
    void position() {
        QFETCH(QString, stored);
        QFETCH(bool, present);
        QFETCH(double, x);
        QFETCH(double, y);
        prefs().setString("floating_ball_position", stored);
        SettingsStore s(prefs());
        const auto p = wait(s.getFloatingBallPosition());
        QCOMPARE(p.has_value(), present);
        // The optional may only be dereferenced when it holds a value.
        if (present) QCOMPARE(*p, QPointF(x, y));
    }

    // Whole numbers are still written as reals, 300 as 300.0, so the stored type does not depend
    // on the value.
    void positionIsWrittenAsReals() {
        SettingsStore s(prefs());
        wait(s.saveFloatingBallPosition(300, 300));
        QCOMPARE(prefs().getString("floating_ball_position"), QStringLiteral("{\"x\":300.0,\"y\":300.0}"));
    }

    void categories_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("logged");
        QTest::newRow("duplicates") << "[\"character\",\"character\",\"eventbook\"]"
                                    << QStringList{"character", "eventbook"} << false;
        QTest::newRow("not json") << "not json" << QStringList{} << true;
        // Valid JSON of the wrong element type is treated like broken text: no categories, and a
        // log line.
        QTest::newRow("numbers") << "[1]" << QStringList{} << true;
    }
    void categories() {
        QFETCH(QString, stored);
        QFETCH(QStringList, expected);
        QFETCH(bool, logged);
        // The chat id is the last part of the key, which is why "c2" has no categories at the end
        // of the test.
        prefs().setString("notebook_auto_load_categories_c1", stored);
        SettingsStore s(prefs());
        QStringList got = s.getNotebookAutoLoadCategories("c1").values();
        // The categories come from a set without a fixed order, so they are sorted before the
        // comparison.
        got.sort();
        QCOMPARE(got, expected);
        QCOMPARE(LogCapture::contains("Error parsing notebook auto load categories: "), logged);
        QVERIFY(s.getNotebookAutoLoadCategories("c2").isEmpty());
    }

    // The text "10" is not converted to a number and does not fall back to the default of 10; the
    // call fails.
    void wrongTypeFailsTheTypedReader() {
        prefs().setString("history_count", "10");
        SettingsStore s(prefs());
        QVERIFY(!failureOf(s.getHistoryCount()).isEmpty());
    }

    void keywords() {
        SettingsStore s(prefs());
        // One save more than the list keeps: after 21 saves the newest, "21", is first and the
        // oldest, "1", has dropped out, leaving 20.
        for (int i = 1; i <= 21; ++i) wait(s.saveSearchKeywordHistory(QString::number(i)));
        const QStringList list = wait(s.getSearchKeywordHistory());
        QCOMPARE(list.size(), 20);
        QCOMPARE(list.first(), QStringLiteral("21"));
        QVERIFY(!list.contains("1"));
        // Saving a word that is already there moves it to the front instead of adding it again: a,
        // b, c becomes b, a, c.
        prefs().setStringList("search_keyword_history", {"a", "b", "c"});
        wait(s.saveSearchKeywordHistory("b"));
        QCOMPARE(wait(s.getSearchKeywordHistory()), (QStringList{"b", "a", "c"}));
    }

    void drafts() {
        SettingsStore s(prefs());
        QCOMPARE(wait(s.getDraftMessage("c1")), QString());
        wait(s.saveDraftMessage("c1", ""));
        QCOMPARE(prefs().getString("draft_messages"), QStringLiteral("{\"c1\":\"\"}"));
        // An unreadable map is replaced as a whole by the next save, so only the new draft for
        // "c2" is left.
        prefs().setString("draft_messages", "not json");
        wait(s.saveDraftMessage("c2", "hi"));
        QCOMPARE(prefs().getString("draft_messages"), QStringLiteral("{\"c2\":\"hi\"}"));
        prefs().setString("default_display_settings", "");
        QVERIFY(!wait(s.getDefaultDisplaySettings()).has_value());
    }

    // Replies in progress: recorded per chat and written through, removed by reply id (the
    // last one of a chat takes the chat's key with it); an unreadable map reads as none.
    void pendingReplies() {
        SettingsStore s(prefs());
        QVERIFY(s.getPendingReplies("c1").empty());
        // The arguments after the chat are the user's row id and then the reply's row id; removal
        // below goes by the second.
        wait(s.addPendingReply("c1", "1", "2"));
        wait(s.addPendingReply("c1", "3", "4"));
        wait(s.addPendingReply("c2", "5", "6"));
        QVERIFY(prefs().flush());
        const auto c1 = s.getPendingReplies("c1");
        QCOMPARE(c1.size(), size_t(2));
        QCOMPARE(c1[1].userRowId, QStringLiteral("3"));
        QCOMPARE(c1[1].replyRowId, QStringLiteral("4"));
        // "2" is the reply id of the first pair, so the pair 3 and 4 stays. The "9" after it
        // matches nothing and is ignored without a failure.
        wait(s.removePendingReply("c1", "2"));
        wait(s.removePendingReply("c1", "9"));
        QCOMPARE(s.getPendingReplies("c1").size(), size_t(1));
        wait(s.removePendingReply("c1", "4"));
        // With its last reply gone, "c1" leaves no empty list behind in the map.
        QCOMPARE(prefs().getString("pending_replies"), QStringLiteral("{\"c2\":[{\"user\":\"5\",\"reply\":\"6\"}]}"));
        prefs().setString("pending_replies", "not json");
        QVERIFY(s.getPendingReplies("c2").empty());
    }

    // An exchange ended at the next opening: the user's message goes above a draft of another
    // text (not above itself), the received text is kept until it is taken, once.
    void recoveredExchange() {
        SettingsStore s(prefs());
        wait(s.keepRecoveredExchange("c1", "asked", "half a repl"));
        QCOMPARE(wait(s.getDraftMessage("c1")), QStringLiteral("asked"));
        wait(s.saveDraftMessage("c2", "typed since"));
        // No text was received for this exchange, so only the draft changes and there is nothing
        // to take for "c2" later.
        wait(s.keepRecoveredExchange("c2", "asked", QString()));
        QCOMPARE(wait(s.getDraftMessage("c2")), QStringLiteral("asked\n---\ntyped since"));
        // Repeating the exchange must not stack the message: the draft is already "asked" and
        // stays so, while the longer received text replaces the earlier one.
        wait(s.keepRecoveredExchange("c1", "asked", "half a reply"));
        QCOMPARE(wait(s.getDraftMessage("c1")), QStringLiteral("asked"));
        QCOMPARE(wait(s.takeUnsavedReply("c1")).value_or(QString()), QStringLiteral("half a reply"));
        QVERIFY(!wait(s.takeUnsavedReply("c1")).has_value());
        QVERIFY(!wait(s.takeUnsavedReply("c2")).has_value());
        // Once the last text has been taken, the preference itself is removed and not left as an
        // empty map.
        QVERIFY(!prefs().contains("unsaved_replies"));
    }
};

KOVRA_TEST_MAIN(TestSettingsStore)
#include "tst_settings_store.moc"
