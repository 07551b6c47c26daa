// MCP servers: the rows in the database, their headers kept in the secure store.
#include "Fakes.h"
#include "StorageTestUtil.h"
#include "TestKit.h"
#include "platform/Preferences.h"
#include "services/database/DbService.h"
#include "services/storage/McpServerStore.h"
#include "services/storage/StorageDatabase.h"

#include <QFile>

using namespace StorageTest;

namespace {
// JSON texts are written with single quotes here (q turns them into double quotes), which
// keeps them readable and out of the way of moc.
QString q(const char *text) { return QString::fromUtf8(text).replace(QLatin1Char('\''), QLatin1Char('"')); }
Json J(const QString &text) { return Json::parse(text.toStdString()); }

QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
// Everything the database has on disk, its write-ahead log included.
QByteArray databaseBytes() {
    const QString path = DbService::getDatabasePath();
    return readFile(path) + readFile(path + "-wal");
}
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
} // namespace

class TestMcpServerStore : public QObject {
    Q_OBJECT

    StorageFixture m_fixture;

private slots:
    void initTestCase() { LogCapture::install(); }
    void init() { m_fixture.setUp(); }

    // ------------------------------------------------------------ MCP servers

    void headersRestInTheSecureStore() {
        StorageDatabase db;
        McpServerStore s(db);
        Json a = server("a");
        a["headers"] = J(q("{'Authorization':'Bearer T0ken'}"));
        wait(s.insertMcpServer(a));
        QVERIFY(!databaseBytes().contains("T0ken"));
        QVERIFY(m_fixture.vault->entries.value("mcp_server/a").contains("T0ken"));
        const auto all = wait(s.getAllMcpServers());
        QCOMPARE(all.size(), size_t(1));
        QCOMPARE(toQString(all[0]["headers"].get<std::string>()), q("{'Authorization':'Bearer T0ken'}"));

        // headers as JSON text are kept the same way
        Json b = server("b");
        b["headers"] = q("{'X-Key':'v4lue'}").toStdString();
        wait(s.insertMcpServer(b));
        QVERIFY(!databaseBytes().contains("v4lue"));

        // an update without headers keeps them; with other headers replaces them
        Json rename = Json::object();
        rename["name"] = "renamed";
        wait(s.updateMcpServer("a", rename));
        QVERIFY(m_fixture.vault->entries.value("mcp_server/a").contains("T0ken"));
        Json newHeaders = Json::object();
        newHeaders["headers"] = J(q("{'Authorization':'Bearer N3w'}"));
        wait(s.updateMcpServer("a", newHeaders));
        QVERIFY(!databaseBytes().contains("N3w"));
        QVERIFY(m_fixture.vault->entries.value("mcp_server/a").contains("N3w"));

        // replacing the row without headers clears them
        wait(s.insertMcpServer(server("a")));
        QVERIFY(!m_fixture.vault->entries.contains("mcp_server/a"));

        wait(s.deleteMcpServer("b"));
        QVERIFY(!m_fixture.vault->entries.contains("mcp_server/b"));
        QCOMPARE(wait(s.getAllMcpServers()).size(), size_t(1));
    }

    void headersLeftInTheColumnMoveAtTheNextWrite() {
        StorageDatabase database;
        McpServerStore s(database);
        wait(database.ensureInitialized());
        DbService db;
        Json legacy = server("old");
        legacy["headers"] = q("{'Authorization':'Bearer L3gacy'}").toStdString();
        wait(db.mcpLivePages().insertMcpServer(legacy));
        QVERIFY(databaseBytes().contains("L3gacy")); // what the file scan above would have seen
        const auto read = wait(s.getAllMcpServers());
        QCOMPARE(toQString(read[0]["headers"].get<std::string>()), q("{'Authorization':'Bearer L3gacy'}"));

        Json change = Json::object();
        change["is_active"] = 0;
        wait(s.updateMcpServer("old", change));
        const auto row = wait(db.mcpLivePages().getAllMcpServers());
        QVERIFY(row[0]["headers"].is_null());
        QVERIFY(m_fixture.vault->entries.value("mcp_server/old").contains("L3gacy"));
        const Json filled = wait(s.getAllMcpServers())[0]["headers"];
        QCOMPARE(toQString(filled.get<std::string>()), q("{'Authorization':'Bearer L3gacy'}"));
    }

    void unreadableSecureStoreFailsTheList() {
        StorageDatabase db;
        McpServerStore s(db);
        Json a = server("a");
        a["headers"] = J(q("{'A':'b'}"));
        wait(s.insertMcpServer(a));
        m_fixture.vault->failReads = true;
        QVERIFY(!failureOf(s.getAllMcpServers()).isEmpty());
    }

    // The secret goes before the row: a secure store that fails keeps the row, so the failure
    // is reported for a server still listed and the delete can be tried again.
    void deleteRemovesTheSecretBeforeTheRow() {
        StorageDatabase database;
        McpServerStore s(database);
        Json a = server("a");
        a["headers"] = J(q("{'Authorization':'Bearer T0ken'}"));
        wait(s.insertMcpServer(a));
        DbService db;
        m_fixture.vault->failErases = true;
        QVERIFY(!failureOf(s.deleteMcpServer(QStringLiteral("a"))).isEmpty());
        QCOMPARE(wait(db.mcpLivePages().getAllMcpServers()).size(), size_t(1));
        QVERIFY(m_fixture.vault->entries.contains("mcp_server/a"));
        m_fixture.vault->failErases = false;
        wait(s.deleteMcpServer(QStringLiteral("a")));
        QVERIFY(wait(db.mcpLivePages().getAllMcpServers()).empty());
        QVERIFY(!m_fixture.vault->entries.contains("mcp_server/a"));
    }

    // ------------------------------------------------------------ moments preferences
};

KOVRA_TEST_MAIN(TestMcpServerStore)
#include "tst_mcp_server_store.moc"
