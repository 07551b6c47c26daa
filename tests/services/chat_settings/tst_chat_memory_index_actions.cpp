// The Memory tab's index actions over the real memory services: the status lines of a
// rebuild, the count, the clear, and a rebuild that cannot complete (no word segmenter, or
// no index service) failing instead of passing for success.
#include "../chat/ChatTestUtil.h"
#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/chat/messages/MessageManager.h"
#include "services/chat_settings/ChatMemoryIndexActions.h"
#include "services/memory/JiebaSegmenter.h"
#include "services/memory/PersistentMemoryIndex.h"
#include "services/memory/PersistentMemoryService.h"

using namespace ChatTest;

namespace {
// Drives the rebuild, count and clear actions for one seeded conversation and checks each outcome
// against the rows of the full text table. Every test starts in a fresh home with the chat seeded
// again, and its message manager instance is released afterwards. Two tests change state that
// outlives them: one removes the index factory, which the next init registers again, and one
// points the shared segmenter at missing dictionaries, so it has to stay last.
const QString kChat = QStringLiteral("c-index");

// Asks the table directly instead of calling the count action, so that the action can be checked
// against an independent number.
int indexRows() {
    return int(connection()->queryValue("SELECT COUNT(*) FROM fts_messages_v5 WHERE chat_id = ?", {kChat}).get<qint64>());
}
} // namespace

class TestChatMemoryIndexActions : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        LocaleService::instance().initialize();
        GlobalLocalizationService::instance().initialize();
    }
    void init() {
        TestKit::freshHome();
        useLocale("en");
        // Repeated before each test because one test sets the factory to null, and the tests after
        // it need an index service again.
        PersistentMemoryService::registerFactory();
        seedChat(kChat, J(R"({"persistent_memory_enabled":false})"));
    }
    void cleanup() { MessageManager::releaseInstance(kChat); }

    void rebuildReportsItsStatusLines_data() {
        QTest::addColumn<int>("messages");
        QTest::addColumn<QStringList>("lines");
        // The whole list is compared, so order and repeats matter: a 0/0 line comes before the
        // real total even with three messages, and 0/3 is expected twice before 3/3.
        QTest::newRow("three messages") << 3
                                        << QStringList{"Preparing to rebuild index... 3 messages",
                                                       "Preparing to rebuild index... 0/0 messages",
                                                       "Preparing to rebuild index... 0/3 messages",
                                                       "Preparing to rebuild index... 0/3 messages",
                                                       "Preparing to rebuild index... 3/3 messages"};
        QTest::newRow("empty chat") << 0
                                    << QStringList{"Preparing to rebuild index... 0 messages",
                                                   "Preparing to rebuild index... 0/0 messages",
                                                   "Preparing to rebuild index... 0/0 messages",
                                                   "Preparing to rebuild index... 0/0 messages"};
    }
    void rebuildReportsItsStatusLines() {
        QFETCH(int, messages);
        QFETCH(QStringList, lines);
        seedMessages(kChat, messages, 0);
        QStringList seen;
        // The callback fills a local list by reference, so the task has to finish before this
        // function returns.
        QVERIFY(TestKit::runTask(ChatMemoryIndexActions::rebuild(kChat, [&](const QString &s) { seen << s; }), 120000));
        QCOMPARE(seen, lines);
        QCOMPARE(indexRows(), messages);
        QCOMPARE(wait(ChatMemoryIndexActions::count(kChat)), messages);
        wait(ChatMemoryIndexActions::clear(kChat));
        QCOMPARE(indexRows(), 0);
        // Clearing empties the index only: the messages themselves are still all there, so a later
        // rebuild has its source.
        DbService db;
        QCOMPARE(wait(db.getChatMessagesCount(kChat)), qint64(messages));
    }

    void chineseStatusLines() {
        useLocale("zh");
        // The text builders are called directly, without a rebuild; progressText takes the
        // finished number first and the total second.
        QCOMPARE(ChatMemoryIndexActions::preparingText(3), QStringLiteral("正在准备重建索引... 3 条消息"));
        QCOMPARE(ChatMemoryIndexActions::progressText(1, 3), QStringLiteral("正在准备重建索引... 1/3 条消息"));
    }

    void withoutAnIndexServiceTheRebuildFails() {
        PersistentMemoryIndex::setFactory(nullptr);
        seedMessages(kChat, 2, 0);
        QCOMPARE(failureOf(ChatMemoryIndexActions::rebuild(kChat, {})), QStringLiteral("no index service"));
    }
    // Last: it changes the segmenter's shared load.
    void rebuildWithoutDictionaryFails() {
        // Neither file exists, so the segmenter cannot load its dictionary and the rebuild has to
        // stop with an error.
        JiebaSegmenter::setPathsForTests(QStringLiteral("/nonexistent/jieba.dict.utf8"),
                                         QStringLiteral("/nonexistent/hmm_model.utf8"));
        seedMessages(kChat, 3, 0);
        // One hand-written row plays the part of an older index. With three seeded messages, the
        // final count tells the outcomes apart: 0 would mean the old index was cleared, 3 that it
        // was rebuilt, and 1 that it was left alone.
        connection()->execute("INSERT INTO fts_messages_v5 (chat_id, message_id, role, content, processed_content, timestamp) "
                              "VALUES (?, '1', 'user', 'old', 'old', 't')",
                              {kChat});
        QString failure;
        // If the rebuild wrongly succeeds, nothing is thrown, the text stays empty and the
        // comparison below fails.
        try {
            QVERIFY(TestKit::runTask(ChatMemoryIndexActions::rebuild(kChat, {}), 120000));
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        QCOMPARE(failure, QStringLiteral("Word segmenter unavailable, index rebuild paused"));
        JiebaSegmenter::setPathsForTests({}, {});
        QCOMPARE(failure, QStringLiteral("Word segmenter unavailable, index rebuild paused"));
        QCOMPARE(indexRows(), 1); // the rows stay
    }
};

KOVRA_TEST_MAIN(TestChatMemoryIndexActions)
#include "tst_chat_memory_index_actions.moc"
