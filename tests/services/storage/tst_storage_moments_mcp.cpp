// Moments, MCP servers and LivePages through the facade: preferences with their defaults,
// and the secrets (MCP headers, the Unsplash access key) kept in the secure store.
#include "Fakes.h"
#include "StorageTestUtil.h"
#include "TestKit.h"
#include "platform/Preferences.h"
#include "services/storage/StorageService.h"

#include <QFile>

using namespace StorageTest;

namespace {
// JSON texts are written with single quotes here (q turns them into double quotes), which
// keeps them readable and out of the way of moc.
QString q(const char *text) { return QString::fromUtf8(text).replace(QLatin1Char('\''), QLatin1Char('"')); }
QString D(const Json &v) { return dumpJson(v); }
Json J(const QString &text) { return Json::parse(text.toStdString()); }
// Shared by the tests and the service under test: the tests write raw values here before a read
// and look at the keys afterwards to see what the service stored or removed.
Preferences &prefs() { return Preferences::instance(); }

// A file that can't be opened gives empty bytes, so databaseBytes() still works when there is no
// -wal file.
QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
// Everything the database has on disk, its write-ahead log included.
QByteArray databaseBytes() {
    // In write-ahead mode SQLite puts a committed row in the -wal file first and copies it to the
    // main file later, so a scan of the main file alone could miss a secret that is on disk.
    const QString path = DbService::getDatabasePath();
    return readFile(path) + readFile(path + "-wal");
}
// A complete row without a headers key. Tests add headers as an object or as JSON text, and
// inserting it unchanged stands for a server that has none.
Json server(const char *id) {
    Json s = Json::object();
    s["id"] = id;
    s["name"] = "S";
    s["url"] = "http://127.0.0.1:9/mcp";
    s["is_active"] = 1;
    s["created_at"] = "2024-01-01T00:00:00.000";
    s["updated_at"] = "2024-01-01T00:00:00.000";
    return s;
}
// Counts matching lines, not matches within a line. init() empties the capture before every test
// and data row, so the count covers the current run only.
int logCount(const QString &part) {
    int n = 0;
    for (const QString &l : LogCapture::lines()) n += l.contains(part) ? 1 : 0;
    return n;
}
} // namespace

// Each test builds its own StorageService over the shared preferences, while secrets go to an
// in-memory vault that the test can inspect through m_vault.
class TestStorageMomentsMcp : public QObject {
    Q_OBJECT

    MemoryVault *m_vault = nullptr;

private slots:
    void initTestCase() { LogCapture::install(); }
    void init() {
        TestKit::freshHome();
        auto vault = std::make_unique<MemoryVault>();
        // The raw pointer is taken before ownership moves to KeyVault. It stays usable until the
        // next init() replaces the vault, so no test may keep it longer.
        m_vault = vault.get();
        KeyVault::replace(std::move(vault));
        LogCapture::lines().clear();
    }

    // ------------------------------------------------------------ MCP servers

    void headersRestInTheSecureStore() {
        StorageService s(prefs());
        Json a = server("a");
        a["headers"] = J(q("{'Authorization':'Bearer T0ken'}"));
        wait(s.insertMcpServer(a));
        // The secret must be missing from the database and present in the vault; checking one side
        // alone would not notice a copy left in the other.
        QVERIFY(!databaseBytes().contains("T0ken"));
        // The vault entry is named after the row, "mcp_server/" plus the server id, so server a
        // has mcp_server/a.
        QVERIFY(m_vault->entries.value("mcp_server/a").contains("T0ken"));
        const auto all = wait(s.getAllMcpServers());
        QCOMPARE(all.size(), size_t(1));
        // Headers come back as JSON text although they were given as an object, so callers see one
        // form whichever way they were saved.
        QCOMPARE(toQString(all[0]["headers"].get<std::string>()), q("{'Authorization':'Bearer T0ken'}"));

        // headers as JSON text are kept the same way
        Json b = server("b");
        b["headers"] = q("{'X-Key':'v4lue'}").toStdString();
        wait(s.insertMcpServer(b));
        QVERIFY(!databaseBytes().contains("v4lue"));

        // an update without headers keeps them; with other headers replaces them
        Json rename = Json::object();
        // The patch has no headers key at all, which means "leave them alone" and not "clear
        // them".
        rename["name"] = "renamed";
        wait(s.updateMcpServer("a", rename));
        QVERIFY(m_vault->entries.value("mcp_server/a").contains("T0ken"));
        Json newHeaders = Json::object();
        newHeaders["headers"] = J(q("{'Authorization':'Bearer N3w'}"));
        wait(s.updateMcpServer("a", newHeaders));
        QVERIFY(!databaseBytes().contains("N3w"));
        QVERIFY(m_vault->entries.value("mcp_server/a").contains("N3w"));

        // replacing the row without headers clears them
        wait(s.insertMcpServer(server("a")));
        // Inserting an id that exists replaces the whole row, so the missing headers here do clear
        // the secret, unlike the same omission in an update.
        QVERIFY(!m_vault->entries.contains("mcp_server/a"));

        wait(s.deleteMcpServer("b"));
        // Deleting a server takes its vault entry along, so no secret outlives its row. Only
        // server a is left after this.
        QVERIFY(!m_vault->entries.contains("mcp_server/b"));
        QCOMPARE(wait(s.getAllMcpServers()).size(), size_t(1));
    }

    void headersLeftInTheColumnMoveAtTheNextWrite() {
        StorageService s(prefs());
        // Done through the facade first because the next insert uses DbService directly and needs
        // the database in place.
        wait(s.ensureDatabaseInitialized());
        DbService db;
        Json legacy = server("old");
        legacy["headers"] = q("{'Authorization':'Bearer L3gacy'}").toStdString();
        // Going past the facade leaves the headers as plain text in the column, the state this
        // test starts from.
        wait(db.insertMcpServer(legacy));
        QVERIFY(databaseBytes().contains("L3gacy")); // what the file scan above would have seen
        // Headers still in the column are returned as they are, so such a server works before
        // anything has been moved.
        const auto read = wait(s.getAllMcpServers());
        QCOMPARE(toQString(read[0]["headers"].get<std::string>()), q("{'Authorization':'Bearer L3gacy'}"));

        Json change = Json::object();
        // The change doesn't touch the headers, which shows that any update moves them and not
        // just one that sets them.
        change["is_active"] = 0;
        wait(s.updateMcpServer("old", change));
        // Read through DbService to see the bare column; the facade would fill the headers in from
        // the vault and hide whether the column was cleared.
        const auto row = wait(db.getAllMcpServers());
        QVERIFY(row[0]["headers"].is_null());
        QVERIFY(m_vault->entries.value("mcp_server/old").contains("L3gacy"));
        const Json filled = wait(s.getAllMcpServers())[0]["headers"];
        QCOMPARE(toQString(filled.get<std::string>()), q("{'Authorization':'Bearer L3gacy'}"));
    }

    void unreadableSecureStoreFailsTheList() {
        StorageService s(prefs());
        Json a = server("a");
        a["headers"] = J(q("{'A':'b'}"));
        wait(s.insertMcpServer(a));
        // Set after the insert so that the headers are stored normally and only the later read
        // fails.
        m_vault->failReads = true;
        // The whole list fails instead of returning the server with its headers missing, which a
        // caller could take for a server that has none.
        QVERIFY(!failureOf(s.getAllMcpServers()).isEmpty());
    }

    // ------------------------------------------------------------ LivePages

    void livePagesThroughTheFacade() {
        StorageService s(prefs());
        Json p = J(q(
            "{'id':'A','name':'a','slug':'alpha','show_icon':1,'html_code':'<p></p>','created_at':1,'updated_at':999}"));
        wait(s.saveLivePage(p));
        Json second = J(q(
            "{'id':'B','name':'b','slug':'beta','show_icon':1,'html_code':'<p></p>','created_at':1,'updated_at':1000}"));
        wait(s.saveLivePage(second));
        QStringList ids;
        for (const Json &row : wait(s.getLivePages())) ids << toQString(row["id"].get<std::string>());
        // Newest first, compared as numbers: 1000 comes before 999, while a comparison as text
        // would put "999" first and give A, B.
        QCOMPARE(ids, (QStringList{"B", "A"}));
        // The second argument is the page to leave out. Slug alpha belongs to A, so it is free for
        // A itself but taken for B.
        QCOMPARE(wait(s.livePageSlugExists("alpha", QString("A"))), false);
        QCOMPARE(wait(s.livePageSlugExists("alpha", QString("B"))), true);
        Json c = J(
            q("{'id':'C','name':'c','slug':'beta','show_icon':1,'html_code':'<p></p>','created_at':1,'updated_at':1}"));
        // Page C has a new id but B's slug, so saving must fail on the unique slug instead of
        // overwriting B.
        QVERIFY(failureOf(s.saveLivePage(c)).contains("UNIQUE"));
        QVERIFY(wait(s.getLivePageBySlug("beta")).has_value());
        QVERIFY(wait(s.getLivePageById("B")).has_value());
        wait(s.deleteLivePage("B"));
        QVERIFY(!wait(s.getLivePageById("B")).has_value());
    }

    void livePageApiConfig() {
        StorageService s(prefs());
        prefs().setString("api_configs",
                          q("[{'id':'x','name':'X','isActive':'false'},{'id':'y','name':'Y','isActive':'false'}]"));
        QVERIFY(!s.getLivePageApiConfigId().has_value());
        // With no chosen id and no active configuration the result is an empty object, not a
        // failure.
        QCOMPARE(D(wait(s.getLivePageApiConfig())), QStringLiteral("{}"));
        wait(s.setLivePageApiConfigId("y"));
        QCOMPARE(*s.getLivePageApiConfigId(), QStringLiteral("y"));
        // An explicit choice wins even though y is not active. Note that isActive is the text
        // 'true' or 'false', not a boolean.
        QCOMPARE(D(wait(s.getLivePageApiConfig())["name"]), QStringLiteral("\"Y\""));
        wait(s.setLivePageApiConfigId("deleted"));
        QCOMPARE(D(wait(s.getLivePageApiConfig())), QStringLiteral("{}"));
        prefs().setString("api_configs",
                          q("[{'id':'x','name':'X','isActive':'false'},{'id':'y','name':'Y','isActive':'true'}]"));
        // The chosen id is still "deleted" and matches nothing, so the lookup falls back to the
        // active configuration, now y. The check before it had no active one and got {}.
        QCOMPARE(D(wait(s.getLivePageApiConfig())["id"]), QStringLiteral("\"y\""));
    }

    void environmentVariables_data() {
        QTest::addColumn<QString>("stored"); // "<absent>" for no value
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("logged");
        // Each value becomes text in its JSON spelling: 5 gives '5', 1.0 keeps its fraction as
        // '1.0', and true gives 'true'.
        QTest::newRow("values as text") << q("{'A':5,'B':2.5,'C':'x','D':1.0,'E':true}")
                                        << q("{'A':'5','B':'2.5','C':'x','D':'1.0','E':'true'}") << false;
        QTest::newRow("absent") << "<absent>"
                                << "{}" << false;
        // An empty string counts as no value, so nothing is logged, unlike text that fails to
        // parse.
        QTest::newRow("empty") << ""
                               << "{}" << false;
        QTest::newRow("not json") << "not json"
                                  << "{}" << true;
        // The broken text carries a secret. An error message that quoted its input would put it in
        // the log, which the loop over the log lines checks.
        QTest::newRow("cut off") << q("{'TOKEN':'s3cr3tv4lue") << "{}" << true;
        // Valid JSON but not an object, so it is reported and replaced by {} just like broken
        // text.
        QTest::newRow("a list") << q("['s3cr3tv4lue']") << "{}" << true;
    }
    void environmentVariables() {
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        QFETCH(bool, logged);
        // For "<absent>" the key is never written, which keeps that case apart from a stored empty
        // string.
        if (stored != "<absent>") prefs().setString("livepage_env_variables", stored);
        StorageService s(prefs());
        QCOMPARE(D(s.getLivePageEnvVariables()), expected);
        QCOMPARE(logCount("Error parsing LivePage environment variables: "), logged ? 1 : 0);
        for (const QString &line : LogCapture::lines()) QVERIFY2(!line.contains("s3cr3tv4lue"), qPrintable(line));
        Json vars = Json::object();
        vars["K"] = "v";
        // Saving works whatever was stored before, so a broken value is simply overwritten.
        wait(s.saveLivePageEnvVariables(vars));
        QCOMPARE(prefs().getString("livepage_env_variables"), q("{'K':'v'}"));
    }

    // ------------------------------------------------------------ moments preferences

    void momentsDefaults() {
        StorageService s(prefs());
        // The dumped texts are compared, so key order counts too, and unset ids must appear as
        // null instead of being left out.
        QCOMPARE(
            D(wait(s.getMomentsConfig())),
            q("{'maxChatRecords':20,'enableImageGeneration':false,'unsplashAccessKey':'','selectedApiId':null,'selectedChatId':null}"));
    }

    void momentsWrites() {
        StorageService s(prefs());
        // The arguments are image generation, record count, API id, chat id and access key, as the
        // expected object below shows.
        wait(s.saveMomentsConfig(true, 35, QString("api1"), QString("chat1"), "K3y"));
        QCOMPARE(
            D(wait(s.getMomentsConfig())),
            q("{'maxChatRecords':35,'enableImageGeneration':true,'unsplashAccessKey':'K3y','selectedApiId':'api1','selectedChatId':'chat1'}"));
        // An empty chat id means no selection and removes the key.
        wait(s.saveMomentsSelectedChatId(QString("")));
        QVERIFY(!prefs().contains("moments_selected_chat_id"));
        QVERIFY(!wait(s.getMomentsSelectedChatId()).has_value());
        wait(s.saveMomentsSelectedApiId(QString("")));
        // An empty API id, by contrast, is kept as an empty string; only nullopt removes that key.
        QCOMPARE(*wait(s.getMomentsSelectedApiId()), QString(""));
        wait(s.saveMomentsSelectedApiId(std::nullopt));
        QVERIFY(!prefs().contains("moments_selected_api_id"));
        wait(s.saveMomentsSelectedChatId(std::nullopt));
        QVERIFY(!wait(s.getMomentsSelectedChatId()).has_value());
    }

    void accessKeyRestsInTheSecureStore() {
        StorageService s(prefs());
        wait(s.saveMomentsUnsplashAccessKey("K3y"));
        // Flushed before the file is read, otherwise the scan might look at a file that doesn't
        // have the latest preferences yet.
        QVERIFY(prefs().flush());
        QVERIFY(!readFile(prefs().filePath()).contains("K3y"));
        QCOMPARE(wait(s.getMomentsUnsplashAccessKey()), QStringLiteral("K3y"));
        wait(s.saveMomentsUnsplashAccessKey(""));
        QCOMPARE(wait(s.getMomentsUnsplashAccessKey()), QString());
        // Saving an empty key removes the vault entry instead of storing an empty secret.
        QVERIFY(m_vault->entries.isEmpty());
    }

    void plainAccessKeyMovesAtFirstRead() {
        prefs().setString("moments_unsplash_access_key", "0ldK3y");
        StorageService s(prefs());
        QCOMPARE(wait(s.getMomentsUnsplashAccessKey()), QStringLiteral("0ldK3y"));
        QVERIFY(!prefs().contains("moments_unsplash_access_key"));
        QVERIFY(prefs().flush());
        QVERIFY(!readFile(prefs().filePath()).contains("0ldK3y"));
        // The preference is gone by now, so this second read can only succeed if the first one put
        // the key into the secure store.
        QCOMPARE(wait(s.getMomentsUnsplashAccessKey()), QStringLiteral("0ldK3y"));
    }

    void autoConfig_data() {
        QTest::addColumn<QString>("stored"); // "<absent>" for no value
        QTest::addColumn<bool>("logged");
        QTest::newRow("absent") << "<absent>" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("not json") << "not json" << true;
        QTest::newRow("a list") << "[1]" << true;
    }
    void autoConfig() {
        QFETCH(QString, stored);
        QFETCH(bool, logged);
        // The preference key ends in the role id, here r1, so each role has its own schedule.
        if (stored != "<absent>") prefs().setString("moments_auto_config_r1", stored);
        StorageService s(prefs());
        // Every stored value in the table ends in the same default: switched off, with three
        // groups at 9, 13 and 20. Only the log line tells a broken value from a missing one.
        QCOMPARE(
            D(wait(s.getMomentsAutoConfig("r1"))),
            q("{'enabled':false,'groups':[{'hour':9.0,'enabled':false,'notify':true,'lastRunDate':null},{'hour':13.0,'enabled':false,'notify':true,'lastRunDate':null},{'hour':20.0,'enabled':false,'notify':true,'lastRunDate':null}]}"));
        QCOMPARE(logCount(QStringLiteral("解析角色自动生成配置失败: ")), logged ? 1 : 0);
    }

    void autoConfigRoundTrip() {
        StorageService s(prefs());
        const Json schedule = J(
            q("{'enabled':true,'groups':[{'hour':7.5,'enabled':true,'notify':false,'lastRunDate':'2024-06-01'}]}"));
        wait(s.saveMomentsAutoConfig("r2", schedule));
        QCOMPARE(D(wait(s.getMomentsAutoConfig("r2"))), D(schedule));
        // Saving for r2 must leave r1 without a stored schedule, so it still gets the default.
        QCOMPARE(D(wait(s.getMomentsAutoConfig("r1"))), D(StorageService::defaultMomentsAutoConfig()));
    }

    void momentsThroughTheFacade() {
        StorageService s(prefs());
        Json m = J(q(
            "{'id':'m1','role_id':'r1','role_name':'R','content':'c','timestamp':'2024-01-01T00:00:00.000','created_at':'2024-01-01T00:00:00.000'}"));
        wait(s.createMoment(m));
        QCOMPARE(wait(s.getRoleMomentsCount("r1")), 1);
        // The result is the new state: the first toggle adds the like and gives true, and the list
        // then shows one entry.
        QCOMPARE(wait(s.toggleMomentLike("m1", "ME")), true);
        QCOMPARE(wait(s.getRoleMoments("r1", 20)).front()["likes"].size(), size_t(1));
        wait(s.deleteMoment("m1"));
        QCOMPARE(wait(s.getRoleMomentsCount("r1")), 0);
    }
};

KOVRA_TEST_MAIN(TestStorageMomentsMcp)
#include "tst_storage_moments_mcp.moc"
