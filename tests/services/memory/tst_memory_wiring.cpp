// The memory services joined to the application: the index factory, clearing a deleted
// chat's rows through the storage facade, indexing the chats a restore imported, and the
// start-up warm-up.

#include "Fakes.h"
#include "MemoryTestUtil.h"
#include "TestKit.h"
#include "platform/Preferences.h"
#include "services/app/StartupSequence.h"
#include "services/database/DbService.h"
#include "services/memory/MemoryWiring.h"
#include "services/storage/BackupRestoreHooks.h"
#include "services/storage/StorageService.h"

using namespace MemoryTest;

class TestMemoryWiring : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(preloadSegmenter()); }
    // The factory and the three hooks are process-wide and outlive a case. Emptying them here
    // makes each case start unregistered, so the result does not depend on which case ran before.
    void init() {
        DbTest::closeShared();
        TestKit::freshHome();
        ThinkingLog::clear();
        PersistentMemoryIndex::setFactory({});
        ChatStore::setClearChatIndexHook(nullptr);
        StartupHooks::persistentMemory() = {};
        BackupRestoreHooks::setImportedChats({});
    }
    void cleanup() { DbTest::closeShared(); }

    void registrationFillsTheHooks() {
        // Without a factory create() gives a null index instead of failing, which is how callers
        // can tell that the memory is not available.
        QVERIFY(!PersistentMemoryIndex::create(std::make_shared<DbService>()));
        registerMemoryServices();
        auto index = PersistentMemoryIndex::create(std::make_shared<DbService>());
        // create() hands out the index interface; the cast proves that the registered factory
        // builds the real service behind it.
        QVERIFY(dynamic_cast<PersistentMemoryService *>(index.get()));
        QVERIFY(bool(StartupHooks::persistentMemory()));
    }

    void deletedChatLosesItsRows() {
        registerMemoryServices();
        StorageService storage(Preferences::instance());
        Json chat = Json::object();
        chat["id"] = "c1";
        chat["title"] = "one";
        chat["persistent_memory_enabled"] = true;
        wait(storage.chats().saveChatRecord(chat));
        auto db = wait(std::make_shared<DbService>()->database());
        // The rows are written straight into the table, so the case depends on the delete hook
        // alone. Both chats use message id 1, so a delete that looked at the message id without
        // the chat would empty c2 as well.
        putRow(*db, {"c1", "1", "你好", "你好"});
        putRow(*db, {"c2", "1", "你好", "你好"});
        QVERIFY(wait(storage.chats().deleteChatRecord("c1")));
        QCOMPARE(rowIds(*db, "c1"), QString());
        QCOMPARE(rowIds(*db, "c2"), QStringLiteral("1"));
    }

    // Chats a restore imported reach the full-text memory only when theirs is on; a chat id
    // that names no chat is passed over.
    void restoredChatsWithMemoryAreIndexed() {
        registerMemoryServices();
        QVERIFY(bool(BackupRestoreHooks::importedChats()));
        StorageService storage(Preferences::instance());
        // The two chats get the same messages and differ in the memory flag alone, so any
        // difference in the index comes from that flag.
        for (const char *id : {"on", "off"}) {
            Json chat = Json::object();
            chat["id"] = id;
            chat["title"] = id;
            chat["persistent_memory_enabled"] = std::string(id) == "on";
            wait(storage.chats().saveChatRecord(chat));
            DbService db;
            wait(db.chats().saveChatMessages(
                id, {Json{{"role", "user"}, {"content", "我喜欢吃苹果"}, {"timestamp", "2024-05-01T10:00:01.000"}},
                     Json{{"role", "assistant"}, {"content", "今天下雨"}, {"timestamp", "2024-05-01T10:00:02.000"}}}));
        }
        // Calls the hook the way a restore would, with the ids of the imported chats. The id
        // "gone" has no record, and the wait must still end without an error.
        wait(BackupRestoreHooks::importedChats()({"on", "off", "gone"}));
        auto db = std::make_shared<DbService>();
        auto conn = wait(db->database());
        // Splitting an empty string yields one empty part, so a size of 2 can only come from two
        // rows.
        QCOMPARE(rowIds(*conn, "on").split(',').size(), 2);
        QCOMPARE(rowIds(*conn, "off"), QString());
        auto index = PersistentMemoryIndex::create(db);
        QVERIFY(index);
        // The query 苹果 occurs in the first message and not in the one about rain, so one hit shows
        // that the text was split into words and not merely stored.
        const std::vector<Json> hits = wait(index->searchMessages("on", QStringLiteral("苹果"), 10));
        QCOMPARE(int(hits.size()), 1);
        // dump() writes text outside ASCII as plain UTF-8 by default, so the literal can be looked
        // for byte by byte whatever field holds it.
        QVERIFY(hits.front().dump().find("我喜欢吃苹果") != std::string::npos);
        QVERIFY(wait(index->searchMessages("off", QStringLiteral("苹果"), 10)).empty());
    }

    // Uses the index table as a probe. It is dropped first, so its return shows that the service
    // was initialised, and its absence shows that the warm-up stopped before that.
    void warmUpRunsOnlyWithPersistentMemory() {
        auto db = std::make_shared<DbService>();
        auto conn = wait(db->database());
        conn->execute("DROP TABLE fts_messages_v5");
        // No chat exists yet, so none has the memory turned on and the table must stay missing.
        wait(preInitializePersistentMemoryService());
        QCOMPARE(conn->query("SELECT name FROM sqlite_master WHERE name = 'fts_messages_v5'").size(), size_t(0));
        StorageService storage(Preferences::instance());
        Json chat = Json::object();
        chat["id"] = "c1";
        chat["persistent_memory_enabled"] = true;
        wait(storage.chats().saveChatRecord(chat));
        // The same call now finds one chat with the flag on and creates the table. The empty log
        // below shows that neither run met a failure it had to report.
        wait(preInitializePersistentMemoryService());
        QCOMPARE(conn->query("SELECT name FROM sqlite_master WHERE name = 'fts_messages_v5'").size(), size_t(1));
        QCOMPARE(ThinkingLog::logs().size(), 0);
    }
};

KOVRA_TEST_MAIN(TestMemoryWiring)
#include "tst_memory_wiring.moc"
