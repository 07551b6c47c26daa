// The conversation summaries of the Chat tab: reloads, the listener and the display order.
#include "ChatTestUtil.h"
#include "Fakes.h"
#include "TestKit.h"
#include "core/TimeText.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/chat/messages/ChatMetaManager.h"

using namespace ChatTest;

namespace {
// Checks how the chat summaries are reloaded, sorted for display and announced to a single
// listener callback. The tests write chats into a fresh database, call the shared manager and
// compare the returned ids with those the listener received. The two orders differ: the listener
// gets the newest chat first regardless of pins, while getSortedChatRecords() puts the pinned ones
// on top. Reading the sorted list reloads it and so notifies as well, which is why notification
// counts are checked before the next read. Some tests rename tables to make reads fail.
void seedSummary(const char *id, const char *updated, Json pinned = Json()) {
    Json extra = Json::object();
    extra["updated_at"] = updated;
    // Without a value the key is left out entirely, so a chat that has no flag is covered as well
    // as one with false.
    if (!pinned.is_null()) extra["is_pinned"] = pinned;
    seedChat(QString::fromLatin1(id), extra);
}

// A summary without an id yields an empty string, so positions in the result still match the list.
std::vector<std::string> ids(const std::vector<Json> &list) {
    std::vector<std::string> out;
    for (const Json &s : list) out.push_back(s.value("id", std::string()));
    return out;
}

// By time alone the order is C (12:00), A (10:00), B (08:00). B is pinned, so the display order is
// B, C, A.
void seedABC() {
    seedSummary("A", "2024-05-01T10:00:00.000", false);
    seedSummary("B", "2024-05-01T08:00:00.000", true);
    seedSummary("C", "2024-05-01T12:00:00.000");
}
} // namespace

class TestChatMetaManager : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        LocaleService::instance().initialize();
        GlobalLocalizationService::instance().initialize();
    }
    void init() {
        TestKit::freshHome();
        useLocale("en");
        // The manager outlives each test, and the listeners capture locals of the test by
        // reference. A leftover one would write to variables that no longer exist.
        ChatMetaManager::instance().onChatRecordsChanged = nullptr;
        // Later than all seeded times, so a chat updated during a test becomes the newest.
        TestKit::clock().setLocal(QDateTime(QDate(2025, 1, 1), QTime(9, 0)));
    }

    // D is the newest of all, but its text flag leaves it in the unpinned group, behind B from
    // 08:00.
    void pinnedFirstThenNewest() {
        seedABC();
        seedSummary("D", "2024-05-01T13:00:00.000", "true"); // a text does not pin
        const auto sorted = wait(ChatMetaManager::instance().getSortedChatRecords());
        QCOMPARE(ids(sorted), (std::vector<std::string>{"B", "D", "C", "A"}));
    }

    // A bad time moves a chat only within its own group: pinned P follows B but still precedes C,
    // the newest unpinned chat.
    void unreadableTimesGoLastInTheirGroup() {
        seedABC();
        seedSummary("G", "garbage");
        seedSummary("P", "garbage", true);
        const auto sorted = wait(ChatMetaManager::instance().getSortedChatRecords());
        QCOMPARE(ids(sorted), (std::vector<std::string>{"B", "P", "C", "A", "G"}));

        // Equal and unreadable times keep the order they came in.
        std::vector<Json> list;
        // Three kinds of unreadable time are covered: a text that is no date (g1), a missing key
        // (g2) and a number (p). The equal times of x and y check that the sort is stable.
        for (const char *row : {R"({"id":"g1","updated_at":"garbage","is_pinned":false})",
                                R"({"id":"x","updated_at":"2024-05-01T10:00:00.000","is_pinned":false})",
                                R"({"id":"g2","is_pinned":false})",
                                R"({"id":"y","updated_at":"2024-05-01T10:00:00.000","is_pinned":false})",
                                R"({"id":"p","updated_at":7,"is_pinned":true})",
                                R"({"id":"q","updated_at":"2024-05-01T09:00:00.000","is_pinned":true})"})
            list.push_back(J(row));
        QCOMPARE(ids(ChatMetaManager::sortedForDisplay(list)),
                 (std::vector<std::string>{"q", "p", "x", "y", "g1", "g2"}));
    }

    // One read leads to exactly one notification. The listener's list is still in time order, and
    // pinning is applied only to the returned one.
    void listenerGetsTheFacadeOrderFirst() {
        seedABC();
        std::vector<std::vector<std::string>> calls;
        ChatMetaManager::instance().onChatRecordsChanged = [&](const std::vector<Json> &list) {
            calls.push_back(ids(list));
        };
        const auto sorted = wait(ChatMetaManager::instance().getSortedChatRecords());
        QCOMPARE(calls.size(), size_t(1));
        QCOMPARE(calls.front(), (std::vector<std::string>{"C", "A", "B"}));
        QCOMPARE(ids(sorted), (std::vector<std::string>{"B", "C", "A"}));
    }

    // The update writes the current time into the caller's record. A therefore passes C, which was
    // newer before, but stays below the pinned B.
    void updateMovesToTheTopOfItsGroup() {
        seedABC();
        auto &manager = ChatMetaManager::instance();
        Json a = wait(manager.getChatRecord(QStringLiteral("A")));
        a.erase("messages");
        int notified = 0;
        manager.onChatRecordsChanged = [&](const std::vector<Json> &) { ++notified; };
        wait(manager.updateChatRecord(a));
        // Checked before the sorted read below, which would notify again.
        QCOMPARE(notified, 1);
        JCOMPARE(a["updated_at"], Json(TestKit::clock().nowText().toStdString()));
        QCOMPARE(ids(wait(manager.getSortedChatRecords())), (std::vector<std::string>{"B", "A", "C"}));
    }

    void addAndDelete() {
        auto &manager = ChatMetaManager::instance();
        // The start value differs from both expected results, so a listener that is never called
        // cannot pass.
        std::vector<std::string> last{"unset"};
        manager.onChatRecordsChanged = [&](const std::vector<Json> &list) { last = ids(list); };
        Json record = J(R"({"id":"N","title":"new"})");
        wait(manager.addChatRecord(record));
        // The caller's own record is completed with the time, not just the stored row.
        QVERIFY(record.contains("updated_at"));
        QCOMPARE(last, std::vector<std::string>{"N"});

        QVERIFY(wait(manager.deleteChatRecord(QStringLiteral("N"))));
        QVERIFY(last.empty());
    }

    void facadeFailures() {
        auto &manager = ChatMetaManager::instance();
        int notified = 0;
        manager.onChatRecordsChanged = [&](const std::vector<Json> &) { ++notified; };
        // The numeric id makes the save fail. The error carries the facade's prefix, and no reload
        // follows.
        Json bad = J(R"({"id":5})");
        QVERIFY(failureOf(manager.addChatRecord(bad)).startsWith(QStringLiteral("Save chat record failed: ")));
        QCOMPARE(notified, 0);

        // A record that cannot be read is not deleted; the list is still reloaded.
        connection()->execute("INSERT INTO chats (id, title, created_at, updated_at, data) VALUES (?, ?, ?, ?, ?)",
                              {"broken", "b", timeAt(0), timeAt(0), "not json"});
        QVERIFY(!wait(manager.deleteChatRecord(QStringLiteral("broken"))));
        QCOMPARE(notified, 1);
        JCOMPARE(connection()->queryValue("SELECT COUNT(*) FROM chats WHERE id = 'broken'"), Json(1));
    }

    // An unreadable list is not an empty one: the read failure reaches the caller awaiting
    // the list, the previous list stays and nobody is told of a change.
    void failedReadReachesTheListCallers_data() {
        QTest::addColumn<QString>("call");
        QTest::newRow("refreshChatRecords") << "refresh";
        QTest::newRow("getSortedChatRecords") << "sorted";
    }
    // Both calls run the same steps and differ only in which one meets the unreadable table.
    void failedReadReachesTheListCallers() {
        QFETCH(QString, call);
        seedABC();
        auto &manager = ChatMetaManager::instance();
        // Loads the list before the listener is attached, so this reload is not counted among the
        // calls.
        QCOMPARE(wait(manager.refreshChatRecords()).size(), size_t(3));
        std::vector<std::vector<std::string>> calls;
        manager.onChatRecordsChanged = [&](const std::vector<Json> &list) { calls.push_back(ids(list)); };
        // Renaming the table makes the query fail while the rows are kept for the second half of
        // the test.
        connection()->execute("ALTER TABLE chats RENAME TO chats_hidden");
        const QString error = call == "refresh" ? failureOf(manager.refreshChatRecords())
                                                : failureOf(manager.getSortedChatRecords());
        QVERIFY2(error.contains(QStringLiteral("no such table")), qPrintable(error));
        QVERIFY(calls.empty());

        // Readable again: the next reload answers and notifies as before.
        connection()->execute("ALTER TABLE chats_hidden RENAME TO chats");
        // The order is that of the untouched seed data, and this reload is the only one that
        // reached the listener.
        QCOMPARE(ids(wait(manager.getSortedChatRecords())), (std::vector<std::string>{"B", "C", "A"}));
        QCOMPARE(calls.size(), size_t(1));
    }

    // A change that was stored stands even when the reload after it cannot read the list:
    // the caller sees no failure, the list and the listener stay as they were.
    void failedReloadAfterAStoredChangeIsLoggedOnly() {
        seedABC();
        auto &manager = ChatMetaManager::instance();
        QCOMPARE(wait(manager.refreshChatRecords()).size(), size_t(3));
        int notified = 0;
        manager.onChatRecordsChanged = [&](const std::vector<Json> &) { ++notified; };
        Json a = wait(manager.getChatRecord(QStringLiteral("A")));
        a.erase("messages");
        a["title"] = "renamed";
        // The summaries read the newest message, so without the messages table only the list fails.
        connection()->execute("ALTER TABLE messages RENAME TO messages_hidden");
        // An empty text means the call did not fail, although the reload behind it could not read
        // the list.
        QCOMPARE(failureOf(manager.updateChatRecord(a)), QString());
        QCOMPARE(notified, 0);
        // Proves that the list really was unreadable at this point, so the success above is not
        // due to a reload that worked.
        QVERIFY(!failureOf(manager.refreshChatRecords()).isEmpty());
        connection()->execute("ALTER TABLE messages_hidden RENAME TO messages");
        JCOMPARE(connection()->queryValue("SELECT title FROM chats WHERE id = 'A'"), Json("renamed"));
        // A now stands before C because the stored update also renewed its time.
        QCOMPARE(ids(wait(manager.getSortedChatRecords())), (std::vector<std::string>{"B", "A", "C"}));
        // The single notification comes from the sorted read just above, not from the update.
        QCOMPARE(notified, 1);
    }

    void emptyDatabase() {
        bool called = false;
        // Starts with one element, so the list is empty at the end only if the listener replaced
        // it. An empty result is still announced.
        std::vector<Json> received{Json()};
        ChatMetaManager::instance().onChatRecordsChanged = [&](const std::vector<Json> &list) {
            called = true;
            received = list;
        };
        QVERIFY(wait(ChatMetaManager::instance().getSortedChatRecords()).empty());
        QVERIFY(called);
        QVERIFY(received.empty());
    }
};

KOVRA_TEST_MAIN(TestChatMetaManager)
#include "tst_chat_meta_manager.moc"
