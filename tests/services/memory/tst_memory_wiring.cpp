// The memory services joined to the application: the index factory, clearing a deleted
// chat's rows through the storage facade, and the start-up warm-up.

#include "Fakes.h"
#include "MemoryTestUtil.h"
#include "TestKit.h"
#include "platform/Preferences.h"
#include "services/app/StartupSequence.h"
#include "services/database/DbService.h"
#include "services/memory/MemoryWiring.h"
#include "services/storage/StorageService.h"

using namespace MemoryTest;

class TestMemoryWiring : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(preloadSegmenter()); }
    void init() {
        DbTest::closeShared();
        TestKit::freshHome();
        ThinkingLog::clear();
        PersistentMemoryIndex::setFactory({});
        ChatStore::setClearChatIndexHook(nullptr);
        StartupHooks::persistentMemory() = {};
    }
    void cleanup() { DbTest::closeShared(); }

    void registrationFillsTheHooks() {
        QVERIFY(!PersistentMemoryIndex::create(std::make_shared<DbService>()));
        registerMemoryServices();
        auto index = PersistentMemoryIndex::create(std::make_shared<DbService>());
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
        putRow(*db, {"c1", "1", "你好", "你好"});
        putRow(*db, {"c2", "1", "你好", "你好"});
        QVERIFY(wait(storage.chats().deleteChatRecord("c1")));
        QCOMPARE(rowIds(*db, "c1"), QString());
        QCOMPARE(rowIds(*db, "c2"), QStringLiteral("1"));
    }

    void warmUpRunsOnlyWithPersistentMemory() {
        auto db = std::make_shared<DbService>();
        auto conn = wait(db->database());
        conn->execute("DROP TABLE fts_messages_v5");
        wait(preInitializePersistentMemoryService());
        QCOMPARE(conn->query("SELECT name FROM sqlite_master WHERE name = 'fts_messages_v5'").size(), size_t(0));
        StorageService storage(Preferences::instance());
        Json chat = Json::object();
        chat["id"] = "c1";
        chat["persistent_memory_enabled"] = true;
        wait(storage.chats().saveChatRecord(chat));
        wait(preInitializePersistentMemoryService());
        QCOMPARE(conn->query("SELECT name FROM sqlite_master WHERE name = 'fts_messages_v5'").size(), size_t(1));
        QCOMPARE(ThinkingLog::logs().size(), 0);
    }
};

KOVRA_TEST_MAIN(TestMemoryWiring)
#include "tst_memory_wiring.moc"
