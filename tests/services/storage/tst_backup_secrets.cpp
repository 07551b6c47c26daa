// Keys go into the backup archive (the stored records hold them blank) and nowhere else:
// no file under the documents or temporary root but the archive, no log line. When the
// secure store cannot be read the backup fails rather than leaving keys out.
#include "BackupTestUtil.h"
#include "Fakes.h"
#include "StorageTestUtil.h"
#include "platform/DataRoot.h"
#include "platform/Preferences.h"
#include "services/database/DbService.h"
#include "services/database/Sqlite.h"
#include "services/storage/BackupArchive.h"
#include "services/storage/StorageService.h"
#include "utils/api/ApiConfigRecord.h"
#include "utils/files/PathUtils.h"

using namespace StorageTest;
using namespace BackupTest;

namespace {

// The number is the handle: a test stores marker(20) in one place and later asks for marker(20) in
// another, so each number must stand for one key only.
std::string marker(int n) { return TestKit::markerSecret(n).toStdString(); }

// A vault whose reads of one entry fail.
class PickyVault : public MemoryVault {
public:
    // Null until a test names an entry, so the saves in fillRecords find every entry readable. The
    // whole name has to match.
    QString failing;
    // A failed read and a missing entry are different answers: the first throws, and the exception
    // reaches whoever awaits the task, while the second gives an empty optional. The backup must
    // fail on the first.
    QCoro::Task<std::optional<QString>> read(QString name) override {
        if (name == failing) throw std::runtime_error("secure store unavailable");
        std::optional<QString> out;
        if (entries.contains(name)) out = entries.value(name);
        co_return out;
    }
};

} // namespace

// init hands a new PickyVault to KeyVault, which owns it; m_vault is only a view of it and goes
// stale at the next replace. Each test first runs fillRecords, then makes a backup and looks at
// what is on disk.
class TestBackupSecrets : public QObject {
    Q_OBJECT
    PickyVault *m_vault = nullptr;

    // A configuration with all seven keys, a chat whose copy names it, a chat with its own
    // copy, an MCP server with an authorisation header and the image-search key.
    void fillRecords(StorageService &s) {
        Json config = ApiConfigStore::defaultApiConfig();
        config["id"] = "cfg-1";
        int n = 1;
        // Markers 1 to 7 follow the order of secretKeys(), so a later walk over the same list can
        // count them again: apiKey is 1, asrApiKey is 7.
        for (const QString &key : ApiConfigRecord::secretKeys()) config[key.toStdString()] = marker(n++);
        wait(s.apiConfigs().saveApiConfigs(Json::array({config})));
        Json named = Json::object();
        named["id"] = "chat-named";
        named["title"] = "Named";
        named["api"] = config;
        wait(s.chats().saveChatRecord(named));
        Json own = Json::object();
        own["id"] = "chat-own";
        own["title"] = "Own";
        own["api"] = Json::object();
        // This copy has no id, so no configuration can supply its key. Marker 20 lies outside 1 to
        // 7 and cannot be mistaken for one of cfg-1's.
        own["api"]["apiKey"] = marker(20);
        wait(s.chats().saveChatRecord(own));
        Json server = Json::object();
        server["id"] = "srv";
        server["name"] = "S";
        server["url"] = "http://127.0.0.1:9/mcp";
        server["is_active"] = 1;
        // The headers are JSON kept as text inside a string, so the key sits in the middle of a
        // value and is later searched for, not compared.
        server["headers"] = "{\"Authorization\":\"Bearer " + marker(21) + "\"}";
        server["created_at"] = "2024-01-01T00:00:00.000";
        server["updated_at"] = "2024-01-01T00:00:00.000";
        wait(s.mcpServers().insertMcpServer(server));
        wait(s.moments().saveMomentsUnsplashAccessKey(TestKit::markerSecret(22)));
        // The stored forms hold none of them.
        QVERIFY(!anyFileHolds(home(), "kovra-marker-secret-"));
    }

private slots:
    void initTestCase() { LogCapture::install(); }
    void init() {
        TestKit::freshHome();
        TestKit::installFakes();
        auto vault = std::make_unique<PickyVault>();
        // Taken before the move, which leaves the unique_ptr empty.
        m_vault = vault.get();
        KeyVault::replace(std::move(vault));
        PathUtils::init();
        // A test compares the whole listing of the temporary root, so an archive left by an
        // earlier run would fail it.
        BackupArchive::removeTemporaryArchives();
        LogCapture::clear();
    }
    void cleanup() {
        wait(DbService().close());
        BackupArchive::removeTemporaryArchives();
    }

    void keysGoIntoTheArchiveOnly() {
        StorageService s(Preferences::instance());
        fillRecords(s);
        const QString archive = wait(s.createBackup("pw"));

        // This folder must lie outside DataRoot::temporaryRoot(), because the extracted files hold
        // the keys and the listing below allows the archive alone.
        QTemporaryDir out;
        ZipExtractor::extractToDirectory(archive, out.path(), QStringLiteral("pw"));
        const Json index = Json::parse(bytesOf(out.filePath("index.json")).toStdString());
        const Json &prefs = index["shared_preferences"];
        // The preference value is itself JSON text, hence the second parse.
        const Json configs = Json::parse(prefs["api_configs"]["value"].get<std::string>());
        int n = 1;
        for (const QString &key : ApiConfigRecord::secretKeys())
            QVERIFY2(configs[0][key.toStdString()] == Json(marker(n++)), qPrintable(key));
        QVERIFY(prefs["moments_unsplash_access_key"]["type"] == Json("String"));
        QVERIFY(prefs["moments_unsplash_access_key"]["value"] == Json(marker(22)));

        auto db = SqlConnection::openReadOnly(out.filePath("database/kovra_chat.db"));
        const Json named = Json::parse(
            db->queryValue("SELECT data FROM chats WHERE id = 'chat-named'").get<std::string>());
        QVERIFY(named["api"]["apiKey"] == Json(marker(1)));
        QVERIFY(named["api"]["asrApiKey"] == Json(marker(7)));
        const Json own = Json::parse(db->queryValue("SELECT data FROM chats WHERE id = 'chat-own'").get<std::string>());
        QVERIFY(own["api"]["apiKey"] == Json(marker(20)));
        QVERIFY(db->queryValue("SELECT headers FROM mcp_servers WHERE id = 'srv'").get<std::string>().find(marker(21)) !=
                std::string::npos);
        db->close();

        // Nothing else keeps them: the stored data, the temporary root, the log.
        QStringList where;
        QVERIFY2(!anyFileHolds(home(), "kovra-marker-secret-", &where), qPrintable(where.join(", ")));
        const QStringList temporary = filesUnder(DataRoot::temporaryRoot());
        // Comparing the full list also shows that no work file or half-written archive stayed
        // behind.
        QCOMPARE(temporary, QStringList({QFileInfo(archive).fileName()}));
        for (const QString &line : LogCapture::snapshot()) QVERIFY(!line.contains("kovra-marker-secret-"));
    }

    void unreadableSecureStoreFailsTheBackup_data() {
        // Each row names one vault entry that fillRecords causes to exist; failing any single one
        // must stop the whole backup.
        QTest::addColumn<QString>("entry");
        QTest::newRow("configurations") << "api_config/cfg-1";
        QTest::newRow("one chat's entry") << "chat_api/chat-own";
        QTest::newRow("mcp headers") << "mcp_server/srv";
    }
    void unreadableSecureStoreFailsTheBackup() {
        QFETCH(QString, entry);
        StorageService s(Preferences::instance());
        fillRecords(s);
        // Set only after the records are stored, so that the failure falls in the backup and not
        // in the preparation.
        m_vault->failing = entry;
        QVERIFY(!failureOf(s.createBackup(QString())).isEmpty());
        // A failed run may leave neither an archive under its final name pattern nor the work
        // folder.
        QVERIFY(QDir(DataRoot::temporaryRoot()).entryList({"kovra_backup_*"}).isEmpty());
        QVERIFY(!QFileInfo::exists(BackupArchive::workFolder("backup")));
    }
};

KOVRA_TEST_MAIN(TestBackupSecrets)
#include "tst_backup_secrets.moc"
