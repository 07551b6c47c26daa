// The message window of one conversation: paging, writes, the index hooks and lifetimes.
#include "ChatTestUtil.h"
#include "RecordingMemoryIndex.h"
#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "platform/Preferences.h"
#include "services/chat/messages/MessageManager.h"

#include <set>

using namespace ChatTest;

namespace {
// init() replaces this fake index before each test, and the test bodies read its recorded calls or
// set its delays and its failure switch. The factory lambda reads the variable when it is called,
// so it hands out the current test's object.
std::shared_ptr<RecordingMemoryIndex> g_index;
const QString kChat = QStringLiteral("chat-1");
} // namespace

// Runs the message manager against a real database in a fresh home directory, with a recording
// fake in place of the memory index. A test seeds rows, opens the chat through open(), sets
// listeners or index switches, makes its change, then compares the in-memory window, the index
// calls and a fresh read. Managers are shared per chat id and outlive the test's own pointer, so
// cleanup() has to release them or the next test would meet an old window.
class TestMessageManager : public QObject {
    Q_OBJECT

    std::shared_ptr<MessageManager> open(const QString &chatId = kChat) {
        // A test that must act before the first load has finished calls instance() itself, as
        // oneInitialLoadForEarlyCallers does.
        auto mm = MessageManager::instance(chatId);
        wait(mm->getMessagesCount()); // the first load has run
        return mm;
    }

private slots:
    void initTestCase() {
        LocaleService::instance().initialize();
        GlobalLocalizationService::instance().initialize();
    }
    void init() {
        // Comes first because the chat row seeded at the end must land in the new home, not in the
        // one left by the previous test.
        TestKit::freshHome();
        g_index = std::make_shared<RecordingMemoryIndex>();
        // The DbService argument is ignored and the same shared object is returned, so what the
        // manager does to its index is visible through g_index.
        PersistentMemoryIndex::setFactory([](std::shared_ptr<DbService>) { return g_index; });
        MessageManager::setGlobalPageSize(100);
        useLocale("en");
        seedChat(kChat);
    }
    void cleanup() {
        // Both ids are released whatever the test opened; releasing a chat that has no manager
        // does nothing, so tests that never touch chat-2 need no special case.
        for (const char *id : {"chat-1", "chat-2"}) MessageManager::releaseInstance(QString::fromLatin1(id));
        PersistentMemoryIndex::setFactory(nullptr);
    }

    void pagesGrowBackwards() {
        // With a page size of 100, the 250 rows arrive newest first in three pages: m150 to m249
        // on opening, then m50 to m149, then the short page m0 to m49, after which hasMore() turns
        // false. Within a page the order stays oldest to newest.
        seedMessages(kChat, 250, 0);
        auto mm = open();
        QCOMPARE(mm->messages().size(), size_t(100));
        JCOMPARE(mm->messages().front()["content"], Json("m150"));
        JCOMPARE(mm->messages().back()["content"], Json("m249"));
        QVERIFY(mm->hasMore());

        auto page = wait(mm->loadMoreMessages());
        QCOMPARE(page.size(), size_t(100));
        JCOMPARE(page.front()["content"], Json("m50"));
        QVERIFY(mm->hasMore());
        page = wait(mm->loadMoreMessages());
        QCOMPARE(page.size(), size_t(50));
        JCOMPARE(page.front()["content"], Json("m0"));
        QVERIFY(!mm->hasMore());
        // A load past the oldest message returns an empty page and must not count as one:
        // loadedPages() stays at 3.
        QVERIFY(wait(mm->loadMoreMessages()).empty());
        QVERIFY(!mm->hasMore());
        QCOMPARE(mm->loadedPages(), 3);

        // A refresh reads back everything that was paged in, not just the newest page, so a user
        // who has scrolled up keeps the older messages.
        const auto all = wait(mm->refreshMessages());
        QCOMPARE(all.size(), size_t(250));
        QCOMPARE(mm->loadedPages(), 3);
        JCOMPARE(all.front()["content"], Json("m0"));
    }

    void rowsOutOfTimeOrderAppearOnce() {
        seedMessages(kChat, 150, 1000);   // rows 1..150
        // The third argument shifts the times and the fourth numbers the contents, so these rows
        // are m1000 to m1019 and cannot collide with m0 to m149 in the uniqueness check below.
        // Their row ids are higher but their times lower, which would make paging by one and
        // sorting by the other repeat or skip rows.
        seedMessages(kChat, 20, 0, 1000); // later rows, older times
        auto mm = open();
        // An empty page is the end signal, so the loop needs no page count.
        while (!wait(mm->loadMoreMessages()).empty()) {
        }
        const auto list = mm->messages();
        QCOMPARE(list.size(), size_t(170));
        std::set<std::string> seen;
        for (size_t i = 0; i < list.size(); ++i) {
            // insert() reports false in its second member for a content already seen, so a row
            // delivered by two pages fails here. The strict comparison on the next line also
            // rejects equal times.
            QVERIFY(seen.insert(list[i]["content"].get<std::string>()).second);
            if (i > 0) QVERIFY(list[i - 1]["timestamp"].get<std::string>() < list[i]["timestamp"].get<std::string>());
        }
        QCOMPARE(wait(mm->refreshMessages()).size(), size_t(170));
    }

    void storedPageSize() {
        seedMessages(kChat, 120, 0);
        // A stored size of 0 must not be taken literally, as it would give an empty window; the
        // manager still loads 100.
        Preferences::instance().setInt(QStringLiteral("chat_message_page_size"), 0);
        auto mm = open();
        QCOMPARE(mm->messages().size(), size_t(100));
        // Released so that the next open() builds a new manager, which picks up the stored 30.
        // Each further page then has that size too: 30 on opening, 60 after one more load.
        MessageManager::releaseInstance(kChat);

        Preferences::instance().setInt(QStringLiteral("chat_message_page_size"), 30);
        mm = open();
        QCOMPARE(mm->messages().size(), size_t(30));
        QCOMPARE(MessageManager::globalPageSize(), 30);
        QCOMPARE(wait(mm->loadMoreMessages()).size(), size_t(30));
        QCOMPARE(mm->messages().size(), size_t(60));
    }

    void releaseWhileAnAddRuns() {
        MessageManager::releaseInstance(QStringLiteral("nobody")); // no manager: nothing happens
        seedMessages(kChat, 150, 0);
        auto mm = open();
        wait(mm->loadMoreMessages());
        QCOMPARE(mm->loadedPages(), 2);
        mm->setPersistentMemoryEnabled();
        int notified = 0;
        mm->onMessagesChanged = [&](const std::vector<Json> &) { ++notified; };
        // Holds the add in its index step long enough for the release below to happen while it is
        // still running.
        g_index->addDelayMs = 50;

        Json message = J(R"({"role":"user","content":"late","timestamp":"2024-01-02T00:00:00.000"})");
        auto add = mm->addMessage(message);
        // A weak pointer lets the test watch the manager's lifetime without prolonging it. Once mm
        // is reset and the shared instance released, the running add is what still holds the
        // object.
        std::weak_ptr<MessageManager> old = mm;
        mm.reset();
        MessageManager::releaseInstance(kChat);
        QVERIFY(!old.expired()); // the running add keeps it alive
        const qint64 id = wait(std::move(add));
        QVERIFY(id > 0);
        // The add finishes and its row is stored, as the positive id shows, but a released manager
        // no longer calls its listeners.
        QCOMPARE(notified, 0);
        // Polled, because the last reference may be dropped slightly after the result reaches the
        // waiting test.
        QTRY_VERIFY(old.expired());

        auto fresh = open();
        // The new manager starts again from one page although the old one had loaded two, and it
        // finds the row written after the release.
        QCOMPARE(fresh->loadedPages(), 1);
        JCOMPARE(fresh->messages().back()["content"], Json("late"));
    }

    void restoredMessagesAreLiveAndIndexedAgain() {
        seedMessages(kChat, 3, 0);
        auto mm = open();
        mm->setPersistentMemoryEnabled();
        // The ids are taken before the deletes, since deleted messages leave the window and could
        // not be looked up there afterwards.
        const QString second = QString::fromStdString(mm->messages()[1]["id"].get<std::string>());
        const QString third = QString::fromStdString(mm->messages()[2]["id"].get<std::string>());
        wait(mm->deleteMessage(second));
        wait(mm->deleteMessage(third));
        QCOMPARE(contents(mm->messages()), (std::vector<std::string>{"m0"}));
        // Drops the two delete calls, so the comparison below sees just what the restore does.
        g_index->calls.clear();
        wait(mm->restoreMessages({second, third}));
        QCOMPARE(contents(mm->messages()), (std::vector<std::string>{"m0", "m1", "m2"}));
        QCOMPARE(g_index->calls, (QStringList{"add chat-1 " + second + " assistant", "add chat-1 " + third + " user"}));
        // Restoring counts as a local change, so the rows must be marked as not yet synced.
        for (const Json &m : mm->messages()) JCOMPARE(m["is_synced"], Json(0));
    }

    void clearAfterFollowsTheListOrder() {
        // Ids against time order: m0 is stored last but listed first.
        seedMessages(kChat, 3, 10, 1);
        // The first call stores m1 to m3 at offsets 10 to 12; this one adds m0 at offset 0, giving
        // it the highest id and the earliest time.
        seedMessages(kChat, 1, 0, 0);
        auto mm = open();
        mm->setPersistentMemoryEnabled();
        QCOMPARE(contents(mm->messages()), (std::vector<std::string>{"m0", "m1", "m2", "m3"}));
        const QString kept = QString::fromStdString(mm->messages()[1]["id"].get<std::string>());
        const QString gone1 = QString::fromStdString(mm->messages()[2]["id"].get<std::string>());
        const QString gone2 = QString::fromStdString(mm->messages()[3]["id"].get<std::string>());
        g_index->calls.clear();
        // The kept message is m1. By list order, m2 and m3 follow it; a cut that removed every
        // higher row id would take m0 as well, because m0 was stored after m1.
        wait(mm->clearMessagesAfter(kept, true));
        QCOMPARE(contents(mm->messages()), (std::vector<std::string>{"m0", "m1"}));
        QCOMPARE(g_index->calls, (QStringList{"delete chat-1 " + gone1, "delete chat-1 " + gone2}));
        // Without trimming the index keeps its entries.
        g_index->calls.clear();
        // Removes m1 from the chat with the trim flag off, so the row goes while the index is not
        // called even though persistent memory is on.
        wait(mm->clearMessagesAfter(QString::fromStdString(mm->messages()[0]["id"].get<std::string>()), false));
        QCOMPARE(contents(mm->messages()), (std::vector<std::string>{"m0"}));
        QVERIFY(g_index->calls.isEmpty());
    }

    // A message added as the newest joins the window's end and is named; one that sorts
    // earlier reloads the window. Either way the window equals a fresh read.
    void addedMessageNamedOrReloaded_data() {
        QTest::addColumn<QString>("timestamp");
        QTest::addColumn<bool>("named");
        // The seeded rows lie between these two times, so the first value sorts after all five and
        // the second before them.
        QTest::newRow("newest") << QStringLiteral("2099-01-01T00:00:00.000") << true;
        QTest::newRow("older than the window") << QStringLiteral("2023-12-31T23:59:00.000") << false;
    }
    void addedMessageNamedOrReloaded() {
        QFETCH(QString, timestamp);
        QFETCH(bool, named);
        seedMessages(kChat, 5, 0);
        auto mm = open();
        int lists = 0;
        std::vector<Json> added;
        mm->onMessagesChanged = [&](const std::vector<Json> &) { ++lists; };
        mm->onMessageAdded = [&](const Json &m) { added.push_back(m); };
        const qint64 id = wait(
            mm->addMessage(Json{{"role", "user"}, {"content", "new"}, {"timestamp", timestamp.toStdString()}}));
        // Exactly one of the two listeners fires per add: the single-message one for an append,
        // the list one for a reload.
        QCOMPARE(added.size(), size_t(named ? 1 : 0));
        QCOMPARE(lists, named ? 0 : 1);
        if (named) {
            JCOMPARE(added[0]["id"], Json(std::to_string(id)));
            // Whole rows are compared, not just ids, so the message handed to the listener must
            // carry the same fields as the one in the window.
            QCOMPARE(dumpJson(added[0]), dumpJson(mm->messages().back()));
        }
        // Copied before the refresh, so the comparison sets the window as the add left it against
        // what the database returns.
        const std::vector<Json> window = mm->messages();
        QCOMPARE(dumpJson(Json(window)), dumpJson(Json(wait(mm->refreshMessages()))));
        QCOMPARE(window.size(), size_t(6));
    }

    // Clearing after a message and restoring read back from the end in pages; a message far
    // back (past two pages) still finds every later row, in the list's order.
    void clearAfterAndRestoreFarBack() {
        seedMessages(kChat, 450, 0);
        auto mm = open();
        mm->setPersistentMemoryEnabled();
        const std::vector<Json> all = wait(mm->getAllMessages());
        QCOMPARE(all.size(), size_t(450));
        // The rows were seeded in time order, so index i in this list is also the number in the
        // content: idAt(100) is m100.
        auto idAt = [&](size_t i) { return QString::fromStdString(all[i]["id"].get<std::string>()); };
        g_index->calls.clear();
        // Everything after m100 goes, which is m101 to m449: 349 index deletes, oldest first, and
        // 101 messages left. With 100 rows loaded, m100 lies well outside the window, so the
        // window alone cannot supply the rows to delete.
        wait(mm->clearMessagesAfter(idAt(100), true));
        QCOMPARE(g_index->calls.size(), qsizetype(349));
        QCOMPARE(g_index->calls.front(), "delete chat-1 " + idAt(101));
        QCOMPARE(g_index->calls.back(), "delete chat-1 " + idAt(449));
        QCOMPARE(wait(mm->getAllMessages()).size(), size_t(101));
        JCOMPARE(mm->messages().back()["content"], Json("m100"));

        g_index->calls.clear();
        // The ids are passed newest first, yet the index calls must come out in list order, 120
        // before 449. The two restored rows bring the count from 101 to 103.
        wait(mm->restoreMessages({idAt(449), idAt(120)}));
        QCOMPARE(g_index->calls,
                 (QStringList{"add chat-1 " + idAt(120) + " user", "add chat-1 " + idAt(449) + " assistant"}));
        QCOMPARE(contents(mm->messages()).back(), std::string("m449"));
        QCOMPARE(wait(mm->getAllMessages()).size(), size_t(103));
    }

    void oneInitialLoadForEarlyCallers() {
        seedMessages(kChat, 5, 0);
        g_index->initializeDelayMs = 50;
        auto mm = MessageManager::instance(kChat);
        int notified = 0;
        mm->onMessagesChanged = [&](const std::vector<Json> &) { ++notified; };
        // Both calls are started before either is waited for, so they overlap the first load and
        // have to share it instead of each starting one.
        auto count = mm->getMessagesCount();
        auto all = mm->getAllMessages();
        QCOMPARE(wait(std::move(count)), qint64(5));
        QCOMPARE(wait(std::move(all)).size(), size_t(5));
        // Opening loads messages only: the index (and its segmenter) waits for a step that needs it.
        QCOMPARE(g_index->initializeCount, 0);
        // Without a slow index step the first load may end before the listener is set; it
        // never runs twice.
        QVERIFY(notified <= 1);
        QCOMPARE(mm->messages().size(), size_t(5));
    }

    // The first index steps of a chat with persistent memory share one initialisation.
    void indexInitialisedOnceAtFirstStep() {
        seedMessages(kChat, 3, 0);
        g_index->initializeDelayMs = 50;
        auto mm = open();
        QCOMPARE(g_index->initializeCount, 0);
        mm->setPersistentMemoryEnabled();
        // The second add starts before the first is waited for, so it may reach the index while
        // the initialisation, slowed to 50 ms, is still running. It has to wait for that one, not
        // begin another, and both adds must still be recorded.
        auto first = mm->addMessage(Json{{"role", "user"}, {"content", "a"}});
        auto second = mm->addMessage(Json{{"role", "user"}, {"content", "b"}});
        wait(std::move(first));
        wait(std::move(second));
        QCOMPARE(g_index->initializeCount, 1);
        QCOMPARE(g_index->calls.size(), qsizetype(2));
        // A search needs the index as well, and must reuse the one the adds initialised.
        wait(mm->searchPersistentMemory(QStringLiteral("a"), 5));
        QCOMPARE(g_index->initializeCount, 1);
    }

    // A streamed write names its message; the list listener hears nothing of it.
    void streamedWriteNamesTheMessage() {
        seedMessages(kChat, 4, 0);
        auto mm = open();
        int lists = 0;
        std::vector<Json> named;
        mm->onMessagesChanged = [&](const std::vector<Json> &) { ++lists; };
        mm->onMessageChanged = [&](const Json &m) { named.push_back(m); };
        const QString newest = toQString(mm->messages().back()["id"].get<std::string>());
        // With these two flags the write is a streamed one: the content is stored and shown, but
        // the index is left alone. The call without flags is the final write, which indexes.
        wait(mm->updateMessageContentById(newest, QStringLiteral("partial"), true, false));
        QCOMPARE(lists, 0);
        QCOMPARE(named.size(), size_t(1));
        JCOMPARE(named[0]["id"], Json(newest.toStdString()));
        JCOMPARE(named[0]["content"], Json("partial"));
        QCOMPARE(dumpJson(named[0]), dumpJson(mm->messages().back()));
        // Another kind of change reloads the window and reaches the list listener.
        Json other = Json{{"role", "assistant"}};
        wait(mm->updateMessage(newest, other));
        QCOMPARE(lists, 1);
        QCOMPARE(named.size(), size_t(1));
        // Released: nobody is told.
        MessageManager::releaseInstance(kChat);
        // mm still holds the manager, so the write itself can run after the release; just the
        // notification is dropped.
        wait(mm->updateMessageContentById(newest, QStringLiteral("later"), true, false));
        QCOMPARE(named.size(), size_t(1));
    }

    void streamedWriteMatchesReload() {
        seedMessages(kChat, 8, 0, 0, 1);
        auto mm = open();
        mm->setPersistentMemoryEnabled();
        std::vector<Json> seen;
        // No onMessageChanged listener is set here, so a streamed write reaches this list listener
        // with the whole window. In streamedWriteNamesTheMessage, where both are set, the list
        // listener stays silent.
        mm->onMessagesChanged = [&](const std::vector<Json> &list) { seen = list; };
        const QString newest = toQString(mm->messages().back()["id"].get<std::string>());

        wait(mm->updateMessageContentById(newest, QStringLiteral("partial"), true, false));
        QVERIFY(g_index->calls.isEmpty());
        auto conn = connection();
        // Read straight from the table, since the flag must be reset in storage and not just in
        // the window's copy.
        JCOMPARE(conn->queryValue("SELECT is_synced FROM messages WHERE id = ?", {newest.toLongLong()}), Json(0));
        JCOMPARE(seen.back()["content"], Json("partial"));
        const auto reloaded = wait(mm->refreshMessages());
        // Comparing the full dump catches a field that the in-place change of the window sets
        // differently from a read of the stored row.
        QCOMPARE(dumpJson(Json(seen)), dumpJson(Json(reloaded)));

        // The final write re-indexes.
        wait(mm->updateMessageContentById(newest, QStringLiteral("final")));
        QCOMPARE(g_index->calls, QStringList{QStringLiteral("update chat-1 %1 final").arg(newest)});
        QCOMPARE(dumpJson(Json(seen)), dumpJson(Json(wait(mm->refreshMessages()))));
    }

    void otherEditsReload() {
        seedMessages(kChat, 3, 0);
        auto mm = open();
        const QString first = toQString(mm->messages().front()["id"].get<std::string>());
        Json updates = J(R"({"content":"edited","role":"system"})");
        // A change of role goes beyond a pure content write, so the window is read again, and both
        // new values must show in it.
        wait(mm->updateMessage(first, updates));
        JCOMPARE(updates["is_synced"], Json(0)); // the caller's map holds the reset flag
        JCOMPARE(mm->messages().front()["role"], Json("system"));
        JCOMPARE(mm->messages().front()["content"], Json("edited"));
    }

    void clearHooks() {
        seedMessages(kChat, 6, 0);
        auto mm = open(); // persistent memory off
        const QString third = toQString(mm->messages()[2]["id"].get<std::string>());
        wait(mm->clearMessagesSince(third, true));
        // The whole cut is passed to the index as one call naming the message, and this happens
        // with persistent memory off, because the trim flag asks for it.
        QCOMPARE(g_index->calls, QStringList{QStringLiteral("since chat-1 %1").arg(third)});
        // Three of the six rows remain after a cut at the third, so the named message itself stays
        // and the three after it go.
        QCOMPARE(mm->messages().size(), size_t(3));
        QCOMPARE(mm->loadedPages(), 1);

        g_index->calls.clear();
        int notified = 0;
        // Starts with one dummy entry, so that finding it empty later proves that the listener
        // delivered an empty list.
        std::vector<Json> last{Json()};
        mm->onMessagesChanged = [&](const std::vector<Json> &list) {
            ++notified;
            last = list;
        };
        wait(mm->clearMessages());
        // Unlike the trimming call above, clearing the whole chat does not touch the index while
        // persistent memory is off; indexFollowsWrites shows the call being made when it is on.
        QVERIFY(g_index->calls.isEmpty());
        QCOMPARE(notified, 1);
        QVERIFY(last.empty());
        QVERIFY(!mm->hasMore());
        QCOMPARE(wait(mm->getMessagesCount()), qint64(0));
    }

    void indexFollowsWrites() {
        auto mm = open();
        mm->setPersistentMemoryEnabled();
        const qint64 id = wait(
            mm->addMessage(J(R"({"role":"user","content":"hi","timestamp":"2024-01-01T00:00:01.000"})")));
        wait(mm->deleteMessage(QString::number(id)));
        wait(mm->clearMessages());
        // One index call per write, in the order of the writes. Comparing the complete list also
        // rules out extra calls.
        QCOMPARE(g_index->calls,
                 (QStringList{QStringLiteral("add chat-1 %1 user").arg(id), QStringLiteral("delete chat-1 %1").arg(id),
                              QStringLiteral("clear chat-1")}));
    }

    void failingIndexKeepsTheRowChange() {
        auto mm = open();
        mm->setPersistentMemoryEnabled();
        // From here index steps fail, but the add, the edit and the delete must each still succeed
        // for the row and the window: the index is secondary to the stored messages.
        g_index->fail = true;
        const qint64 id = wait(mm->addMessage(J(R"({"role":"user","content":"kept"})")));
        QCOMPARE(mm->messages().size(), size_t(1));
        wait(mm->updateMessageContentById(QString::number(id), QStringLiteral("changed")));
        JCOMPARE(mm->messages().back()["content"], Json("changed"));
        wait(mm->deleteMessage(QString::number(id)));
        QVERIFY(mm->messages().empty());
        // Reads fall back to an empty result when the index fails. Clearing the index is
        // different: the index is the whole purpose of that call, so its failure reaches the
        // caller.
        JCOMPARE(wait(mm->getPersistentMemoryStats())["indexed_messages"], Json(0));
        QVERIFY(wait(mm->searchPersistentMemory(QStringLiteral("x"), 5)).empty());
        QVERIFY(!failureOf(mm->clearPersistentMemoryIndex()).isEmpty());
    }

    void storageFailureReachesTheCaller_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("en") << "en"
                            << "Append chat message failed: ";
        QTest::newRow("zh") << "zh" << QStringLiteral("添加单条聊天消息失败: ");
    }
    void storageFailureReachesTheCaller() {
        QFETCH(QString, locale);
        QFETCH(QString, prefix);
        useLocale(locale.toLatin1().constData());
        seedMessages(kChat, 2, 0);
        auto mm = open();
        mm->setPersistentMemoryEnabled();
        // Created after the seeding and the opening, or it would refuse the seeded rows too. ABORT
        // makes SQLite undo the insert and report an error, which fails the add.
        connection()->executeScript("CREATE TRIGGER refuse BEFORE INSERT ON messages BEGIN "
                                    "SELECT RAISE(ABORT, 'disk full'); END;");
        int notified = 0;
        mm->onMessagesChanged = [&](const std::vector<Json> &) { ++notified; };
        const QString error = failureOf(mm->addMessage(J(R"({"role":"user","content":"lost"})")));
        // Just the localised prefix is fixed; the rest is the text of the underlying error.
        QVERIFY2(error.startsWith(prefix), qPrintable(error));
        // The index step comes after the row is stored, so a refused insert must leave the index,
        // the listeners and the window untouched.
        QVERIFY(g_index->calls.isEmpty());
        QCOMPARE(notified, 0);
        QCOMPARE(mm->messages().size(), size_t(2));
    }

    void lastUserMessagesToEnd() {
        std::vector<Json> rows;
        int s = 0;
        for (const char *role : {"user", "assistant", "user", "assistant", "assistant"}) {
            Json m = Json::object();
            m["role"] = role;
            m["content"] = std::string(role) + std::to_string(s);
            // The counter moves on here, after the content has used it, so the rows are user0,
            // assistant1, user2, assistant3 and assistant4, one time step apart.
            m["timestamp"] = timeAt(s++);
            rows.push_back(m);
        }
        DbService db;
        wait(db.saveChatMessages(kChat, rows));
        auto mm = open();
        const auto tail = wait(mm->getLastUserMessagesToEnd());
        // The tail starts at the last user message, user2, and includes it.
        QCOMPARE(contents(tail), (std::vector<std::string>{"user2", "assistant3", "assistant4"}));

        seedChat(QStringLiteral("chat-2"));
        // The later position is erased first, so that position 0 still means user0 in the next
        // line. That leaves three assistant rows, and with no user message there is no tail to
        // return.
        rows.erase(rows.begin() + 2);
        rows.erase(rows.begin());
        wait(db.saveChatMessages(QStringLiteral("chat-2"), rows));
        auto other = open(QStringLiteral("chat-2"));
        QVERIFY(wait(other->getLastUserMessagesToEnd()).empty());
    }

    void rebuildReportsByLanguage_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        QTest::newRow("zh") << "zh" << QStringLiteral("正在获取所有消息...");
        QTest::newRow("en") << "en"
                            << "Fetching all messages...";
    }
    void rebuildReportsByLanguage() {
        QFETCH(QString, locale);
        QFETCH(QString, text);
        useLocale(locale.toLatin1().constData());
        seedMessages(kChat, 4, 0);
        auto mm = open();
        QStringList reported;
        auto progress = [&](int, int, const QString &status) { reported << status; };
        wait(mm->rebuildPersistentMemoryIndexWithProgress(progress));
        QVERIFY(reported.isEmpty()); // persistent memory off
        mm->setPersistentMemoryEnabled();
        wait(mm->rebuildPersistentMemoryIndexWithProgress(progress));
        // The first text comes in the chosen language, while the closing one is the same in both
        // rows of the table.
        QCOMPARE(reported, (QStringList{text, QStringLiteral("done")}));
        QCOMPARE(g_index->rebuiltMessages, size_t(4));
    }

    void survivesAClosedDatabase() {
        seedMessages(kChat, 3, 0);
        auto mm = open();
        DbService db;
        wait(db.database());
        wait(db.close()); // as a restore does; the next use opens the file again
        // The window was loaded before the close. The add has to get a working connection again
        // and still join the three messages already held.
        wait(mm->addMessage(J(R"({"role":"user","content":"after","timestamp":"2024-01-02T00:00:00.000"})")));
        QCOMPARE(mm->messages().size(), size_t(4));
        JCOMPARE(mm->messages().back()["content"], Json("after"));
    }

    void withoutMemoryServiceIndexStepsAreSkipped() {
        PersistentMemoryIndex::setFactory(nullptr);
        captureLog();
        // Discards lines logged earlier, so the count below covers this test alone.
        logLines().clear();
        auto mm = open();
        mm->setPersistentMemoryEnabled();
        const qint64 id = wait(mm->addMessage(J(R"({"role":"user","content":"a"})")));
        wait(mm->deleteMessage(QString::number(id)));
        wait(mm->clearMessagesSince(QString::number(id), true));
        setLogCapture(nullptr);
        // The add, the delete and the clear each meet the missing service, but it is logged once
        // and none of them fails.
        QCOMPARE(logLines().filter(QStringLiteral("no persistent memory service")).size(), 1);
        JCOMPARE(wait(mm->getPersistentMemoryStats())["indexed_messages"], Json(0));
    }
};

KOVRA_TEST_MAIN(TestMessageManager)
#include "tst_message_manager.moc"
