// The full-text memory as the message manager of a chat with persistent memory drives it:
// the index count follows adds, edits, deletes and clears, and a failing index step never
// fails the message operation.

#include "Fakes.h"
#include "MemoryTestUtil.h"
#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "services/chat/messages/MessageManager.h"

using namespace MemoryTest;

namespace {
// The stored record, the manager instance and the direct SQL counts all use this one id, so they
// speak of the same chat.
const QString kChat = QStringLiteral("chat-p");

// Builds a message without an id; addMessage returns the id. The second is padded to two digits,
// so 1 gives 2024-05-01T10:00:01.000, and it must stay below 60 to remain a valid time.
Json message(const char *role, const QString &content, int second) {
    Json m = Json::object();
    m["role"] = role;
    m["content"] = fromQString(content);
    m["timestamp"] = fromQString(QStringLiteral("2024-05-01T10:00:%1.000").arg(second, 2, 10, QLatin1Char('0')));
    return m;
}
} // namespace

class TestMemoryThroughManager : public QObject {
    Q_OBJECT

    std::shared_ptr<MessageManager> m_manager;
    SqlConnectionPtr m_db;

    // Counts the rows in the table itself rather than asking the service, so the figure from
    // getPersistentMemoryStats is checked against an independent one.
    int indexCount() {
        return int(m_db->queryValue("SELECT COUNT(*) FROM fts_messages_v5 WHERE chat_id = ?", {kChat}).get<qint64>());
    }

private slots:
    // Qt Test runs no case when this function fails, so a segmenter that does not load stops the
    // run here and not as a series of wrong counts.
    void initTestCase() {
        LocaleService::instance().initialize();
        GlobalLocalizationService::instance().initialize();
        QVERIFY(preloadSegmenter());
    }
    void init() {
        DbTest::closeShared();
        TestKit::freshHome();
        ThinkingLog::clear();
        PersistentMemoryService::registerFactory();
        m_db = wait(std::make_shared<DbService>()->database());
        Json record = Json::object();
        record["id"] = fromQString(kChat);
        record["title"] = "t";
        record["persistent_memory_enabled"] = true;
        // The chat record has its memory flag on before the manager for this chat is fetched, and
        // the factory was registered earlier still, so the manager finds both in place.
        wait(DbService().saveChatMetaDataFromRecord(record));
        m_manager = MessageManager::instance(kChat);
        m_manager->setPersistentMemoryEnabled();
        // The count is thrown away; what matters is that the call has finished before a case adds
        // its first message.
        wait(m_manager->getMessagesCount());
    }
    // Runs after a failed case too. The statement hook goes first so that it cannot hit the
    // closing steps, and the test drops its own references to the manager and the connection
    // before the shared ones are released.
    void cleanup() {
        SqlConnection::setStatementHook({});
        m_manager.reset();
        MessageManager::releaseInstance(kChat);
        PersistentMemoryIndex::setFactory(nullptr);
        m_db.reset();
        DbTest::closeShared();
    }

    void countFollowsTheMessages() {
        const qint64 a = wait(m_manager->addMessage(message("user", "我喜欢吃苹果", 1)));
        const qint64 b = wait(m_manager->addMessage(message("assistant", "苹果很好吃", 2)));
        const qint64 c = wait(m_manager->addMessage(message("user", "你喜欢香蕉吗", 3)));
        QCOMPARE(indexCount(), 3);
        QCOMPARE(wait(m_manager->getPersistentMemoryStats())["indexed_messages"].get<int>(), 3);

        // An edit rewrites the row of b in place: the count stays 3 while the searchable text
        // moves from apples to bananas.
        wait(m_manager->updateMessageContentById(QString::number(b), QStringLiteral("香蕉也不错")));
        QCOMPARE(indexCount(), 3);
        const auto hits = wait(m_manager->searchPersistentMemory(QStringLiteral("香蕉好吃吗"), 10));
        QStringList ids;
        for (const auto &h : hits) ids << str(h, "message_id");
        // Both c and the edited b contain 香蕉. Message c also holds the 吗 of the query and is the
        // newer one, so it comes first; a has no 香蕉 and stays out.
        QCOMPARE(ids.join(','), QStringLiteral("%1,%2").arg(c).arg(b));

        wait(m_manager->deleteMessage(QString::number(a)));
        QCOMPARE(indexCount(), 2);
        QCOMPARE(rowIds(*m_db, kChat), QStringLiteral("%1,%2").arg(b).arg(c));

        // The message named here survives and the later c goes, so b is the one row left.
        wait(m_manager->clearMessagesSince(QString::number(b), true));
        QCOMPARE(rowIds(*m_db, kChat), QString::number(b));

        wait(m_manager->clearMessages());
        QCOMPARE(indexCount(), 0);
    }

    void rebuildThroughTheManager() {
        for (int i = 0; i < 5; ++i) wait(m_manager->addMessage(message("user", QStringLiteral("第%1条").arg(i), i)));
        // Empties the index behind the manager's back. The five messages themselves are untouched,
        // so the rebuild has to bring all five rows back from them.
        m_db->execute("DELETE FROM fts_messages_v5");
        QStringList reports;
        wait(m_manager->rebuildPersistentMemoryIndexWithProgress([&](int done, int total, const QString &text) {
            reports << QStringLiteral("%1/%2 %3").arg(done).arg(total).arg(text);
        }));
        QCOMPARE(reports.last(), QStringLiteral("5/5 Rebuild persistent memory index success"));
        QCOMPARE(indexCount(), 5);
    }

    void failingIndexKeepsTheMessage() {
        {
            // The failure lasts for the inner block; the checks after it run with working
            // statements. The add still returns a positive id because the index step reports its
            // error to the log and not to the caller.
            StatementFailure failing("INSERT INTO fts_messages_v5");
            const qint64 id = wait(m_manager->addMessage(message("user", "保存了", 1)));
            QVERIFY(id > 0);
        }
        QCOMPARE(m_manager->messages().size(), size_t(1));
        QCOMPARE(indexCount(), 0);
        QCOMPARE(logLinesStartingWith("Persistent memory add failed: "), 1);
        // The id is read from the manager's own list, since the variable above ended with its
        // block.
        const QString id = str(m_manager->messages().back(), "id");
        {
            // The index is empty by now, yet the delete statement is still issued and still fails.
            // The message must leave the list all the same.
            StatementFailure failing("DELETE FROM fts_messages_v5");
            wait(m_manager->deleteMessage(id));
        }
        QCOMPARE(m_manager->messages().size(), size_t(0));
    }
};

KOVRA_TEST_MAIN(TestMemoryThroughManager)
#include "tst_memory_through_manager.moc"
