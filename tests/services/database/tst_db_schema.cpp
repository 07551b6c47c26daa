// Opening the database: a fresh file, the upgrade of older files, the repairs of every open,
// and the shared connection with its close.

#include "DbTestUtil.h"
#include "TestKit.h"
#include "platform/DataRoot.h"
#include "services/database/DbSchema.h"
#include "services/database/DbService.h"

#include <QDir>
#include <QFileInfo>

using namespace DbTest;

namespace {

// Column names of a table in their order, through the service's connection.
QString columnsOf(SqlConnection &db, const QString &table) {
    QStringList names;
    for (const auto &row : db.query("SELECT name FROM pragma_table_info(?)", {table})) names << text(row.at("name"));
    return names.join(QLatin1Char(','));
}

// Leaves out the indexes SQLite makes by itself for UNIQUE and PRIMARY KEY. Sorted by name, so the
// expected lists have to be in that order too.
QStringList indexesOf(SqlConnection &db, const QString &table) {
    QStringList names;
    for (const auto &row : db.query("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = ? "
                                    "AND name NOT LIKE 'sqlite_autoindex_%' ORDER BY name",
                                    {table}))
        names << text(row.at("name"));
    return names;
}

// Not the full set: freshFileObjectList() adds idx_messages_chat_time and idx_moments_role_time
// before it compares.
const QStringList kNamedIndexes = {
    "idx_kvdata_category",
    "idx_kvdata_chat_category",
    "idx_kvdata_chat_id",
    "idx_kvdata_key",
    "idx_live_pages_name",
    "idx_live_pages_slug",
    "idx_mcp_servers_is_active",
    "idx_mcp_servers_name",
    "idx_messages_chat_id",
    "idx_messages_is_deleted",
    "idx_messages_timestamp",
    "idx_messages_uuid",
    "idx_moment_comments_moment_id",
    "idx_moment_images_moment_id",
    "idx_moment_likes_moment_id",
    "idx_moments_role_id",
    "idx_moments_timestamp",
};

} // namespace

// The file is looked at from two sides: through the service's connection, and through cli() with
// plain SQL. The tests call cli() on a file only while no service holds it open, or on a copy, so
// what it reads is what a close or a checkpoint really left on disk.
class TestDbSchema : public QObject {
    Q_OBJECT

    QString dbPath() const { return DbService::getDatabasePath(); }

    // Builds a file from a script of the test tree.
    void buildFile(const QString &script) {
        // After freshHome() the database folder does not exist yet, and here it is the script, not
        // the service, that creates the file. A failed QVERIFY leaves only this helper: the test
        // is marked as failed but its body runs on.
        QVERIFY(QDir().mkpath(QFileInfo(dbPath()).absolutePath()));
        bool ok = false;
        const QString out = cli(dbPath(), scriptText(script), &ok);
        QVERIFY2(ok, qPrintable(out));
    }

    // Returns the output even when the command failed. A failure therefore shows up as a wrong
    // value in the caller's comparison, or just as the warning where the caller drops the result.
    QString cliValue(const QString &sql) {
        bool ok = false;
        const QString out = cli(dbPath(), sql, &ok);
        if (!ok) qWarning().noquote() << "sqlite3 failed:" << out;
        return out;
    }

    // A version-10 file made by the service itself and closed again.
    void buildCurrentFile() {
        // database() is what opens and creates the file. The close matters as much: the next
        // service then has to open the file afresh, with the repairs of an open, and does not join
        // a connection that is already there.
        DbService db;
        wait(db.database());
        wait(db.close());
    }

private slots:
    void init() {
        // Closed before the home changes, because the shared connection still belongs to the file
        // of the test before.
        closeShared();
        SqlConnection::setStatementHook({});
        TestKit::freshHome();
    }
    void cleanup() {
        // Also reached after a failed check, when a test may have left its throwing hook in place.
        SqlConnection::setStatementHook({});
        closeShared();
    }

    void freshFileHasVersionTenAndPragmas() {
        // Shows that the folder and the file come from the service and not from the test setup.
        QVERIFY(!QDir(DataRoot::documentsRoot() + "/database").exists());
        DbService service;
        auto db = wait(service.database());
        QVERIFY(QFileInfo(dbPath()).isFile());
        QCOMPARE(db->queryValue("PRAGMA user_version").get<qint64>(), 10);
        QCOMPARE(text(db->queryValue("PRAGMA journal_mode")), QStringLiteral("wal"));
        // SQLite sets this for each connection, not in the file. With 0, foreign keys are not
        // enforced and no delete cascades from one table to another.
        QCOMPARE(db->queryValue("PRAGMA foreign_keys").get<qint64>(), 0);
        QCOMPARE(db->queryValue("PRAGMA synchronous").get<qint64>(), 1); // NORMAL
    }

    // The column order counts, since the names are compared as one joined string. It is the order
    // of a fresh file; an upgraded file may differ, as live_pages does after version 9, where
    // data_demo comes last.
    void freshFileTables_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("columns");
        QTest::newRow("chats") << "chats"
                               << "id,title,created_at,updated_at,data";
        QTest::newRow("messages") << "messages"
                                  << "id,chat_id,role,content,timestamp,sender,sender_avatar,uuid,is_deleted,is_synced";
        QTest::newRow("moments") << "moments"
                                 << "id,role_id,role_name,role_avatar,content,timestamp,created_at,updated_at,"
                                    "related_chat_records";
        QTest::newRow("moment_images") << "moment_images"
                                       << "id,moment_id,image_url,image_order,created_at";
        QTest::newRow("moment_likes") << "moment_likes"
                                      << "id,moment_id,user_name,created_at";
        QTest::newRow("moment_comments") << "moment_comments"
                                         << "id,moment_id,user_name,content,created_at";
        QTest::newRow("mcp_servers") << "mcp_servers"
                                     << "id,name,url,headers,is_active,created_at,updated_at";
        QTest::newRow("kvdata") << "kvdata"
                                << "id,chat_id,category,key,value,created_at,updated_at";
        QTest::newRow("live_pages") << "live_pages"
                                    << "id,name,slug,icon,show_icon,html_code,data_define,data_demo,note,created_at,"
                                       "updated_at";
        QTest::newRow("fts") << "fts_messages_v5"
                             << "chat_id,message_id,role,content,processed_content,timestamp";
    }
    void freshFileTables() {
        QFETCH(QString, table);
        QFETCH(QString, columns);
        // Each data row starts from an empty home, so the tables are created anew for every one of
        // them.
        DbService service;
        auto db = wait(service.database());
        QCOMPARE(columnsOf(*db, table), columns);
    }

    void freshFileObjectList() {
        DbService service;
        auto db = wait(service.database());
        QStringList tables, indexes, side;
        // The tables FTS5 makes by itself to store fts_messages_v5. They follow from the virtual
        // table and are not part of the list to check.
        const QStringList shadows = {"fts_messages_v5_data", "fts_messages_v5_idx", "fts_messages_v5_content",
                                     "fts_messages_v5_docsize", "fts_messages_v5_config"};
        for (const auto &row : db->query("SELECT type, name, sql FROM sqlite_master ORDER BY name")) {
            const QString name = text(row.at("name"));
            // sqlite_sequence and the automatic indexes are likewise made by SQLite, not by a
            // statement of the schema.
            if (name == "sqlite_sequence" || name.startsWith("sqlite_autoindex_") || shadows.contains(name)) continue;
            // Objects beside the schema are listed with their type, because triggers and tables
            // are mixed there. The FTS5 storage tables of message_trigrams are not skipped and so
            // appear in the expected list.
            if (name.startsWith("message_counts") || name.startsWith("message_trigrams") ||
                name == "replies_in_progress") {
                side << text(row.at("type")) + ":" + name;
                continue;
            }
            // Outside the side list only tables and indexes are allowed. A new trigger or view
            // fails the test until it is added here on purpose.
            if (text(row.at("type")) == "table") tables << name;
            else if (text(row.at("type")) == "index") indexes << name;
            else QFAIL(qPrintable("unexpected object " + name));
            if (name == "fts_messages_v5") QVERIFY(text(row.at("sql")).contains("USING fts5"));
        }
        QCOMPARE(tables, QStringList({"chats", "fts_messages_v5", "kvdata", "live_pages", "mcp_servers", "messages",
                                      "moment_comments", "moment_images", "moment_likes", "moments"}));
        // Beside the schema: the kept counts and the search index, with the triggers that keep them,
        // and the replies in progress.
        QCOMPARE(side, QStringList({"table:message_counts", "trigger:message_counts_ad", "trigger:message_counts_ai",
                                    "trigger:message_counts_au", "table:message_trigrams", "trigger:message_trigrams_ad",
                                    "trigger:message_trigrams_ai", "trigger:message_trigrams_ai_deferred",
                                    "trigger:message_trigrams_au", "table:message_trigrams_config",
                                    "table:message_trigrams_data", "table:message_trigrams_deferring",
                                    "table:message_trigrams_docsize", "table:message_trigrams_idx",
                                    "table:message_trigrams_stale", "table:replies_in_progress"}));
        QStringList expected = kNamedIndexes;
        expected << "idx_messages_chat_time"
                 << "idx_moments_role_time";
        // The additions stand at the end of the copy, while the query returned the names sorted,
        // and QCOMPARE compares lists by position.
        expected.sort();
        QCOMPARE(indexes, expected);
        // The extra index covers chat, deletion flag and time, in that order.
        QStringList cols;
        // The order decides what the index can serve: a lookup by chat and deletion flag can then
        // read its rows in time order without a sort.
        for (const auto &row : db->query("SELECT name FROM pragma_index_info('idx_messages_chat_time')"))
            cols << text(row.at("name"));
        QCOMPARE(cols, QStringList({"chat_id", "is_deleted", "timestamp"}));
        // The moments feed index covers role, time and id, newest first.
        QStringList feedCols;
        // index_xinfo also lists columns that SQLite adds to an index, such as the rowid; "key" is
        // 0 for those. It reports the direction too, which index_info does not.
        for (const auto &row : db->query("SELECT name, desc FROM pragma_index_xinfo('idx_moments_role_time') WHERE key"))
            feedCols << text(row.at("name")) + (row.at("desc").get<qint64>() ? " DESC" : "");
        QCOMPARE(feedCols, QStringList({"role_id", "timestamp DESC", "id DESC"}));
    }

    void reopenKeepsFullTextRows() {
        {
            // The inner block closes the first service before the second one opens, so the second
            // really opens the file again.
            DbService service;
            auto db = wait(service.database());
            db->execute("INSERT INTO fts_messages_v5 VALUES (?, ?, ?, ?, ?, ?)",
                        {"c1", "1", "user", "hello", "hello", "2024-01-01T00:00:00.000"});
            wait(service.close());
        }
        // Starts only now, so the log lines of the first creation are not counted.
        LogCapture log;
        DbService service;
        auto db = wait(service.database());
        // Had the open made the full text table anew, the row would be gone and the count 0.
        QCOMPARE(
            db->queryValue("SELECT count(*) FROM fts_messages_v5 WHERE fts_messages_v5 MATCH ?", {"hello"}).get<qint64>(),
            1);
        QCOMPARE(log.count("DbService._onCreate"), 0);
        QCOMPARE(log.count("DbService._onUpgrade"), 0);
        QCOMPARE(log.count("DbService._ensureFtsCompatibility"), 0);
    }

    void upgradeFromVersionOne() {
        buildFile("v1.sql");
        LogCapture log;
        DbService service;
        auto db = wait(service.database());
        // Exactly one such line: the whole way from 1 to 10 is reported as a single upgrade, not
        // step by step.
        QCOMPARE(log.count("DbService._onUpgrade - 数据库升级: 1 -> 10"), 1);
        QCOMPARE(db->userVersion(), 10);
        const auto rows = db->query("SELECT uuid, is_deleted, is_synced FROM messages ORDER BY id");
        QCOMPARE(rows.size(), size_t(3));
        // The size of the set shows that the three messages got three different uuids; one value
        // used for all would leave a size of 1.
        QSet<QString> uuids;
        for (const auto &row : rows) {
            const QString uuid = text(row.at("uuid"));
            QVERIFY2(uuidV4Pattern().match(uuid).hasMatch(), qPrintable(uuid));
            uuids.insert(uuid);
            QCOMPARE(row.at("is_deleted").get<qint64>(), 0);
            QCOMPARE(row.at("is_synced").get<qint64>(), 0);
        }
        QCOMPARE(uuids.size(), 3);
        // A second opinion from Python's uuid module: version 4, and already in the canonical
        // spelling, since parsing and printing must give the same text. Without a result from
        // pythonCheck() the test goes on.
        const auto python = pythonCheck(
            "import sys, uuid\n"
            "assert all(uuid.UUID(s).version == 4 and str(uuid.UUID(s)) == s for s in sys.argv[1:])",
            QStringList(uuids.begin(), uuids.end()));
        if (python) QVERIFY(*python);
        QVERIFY(columnsOf(*db, "moments").endsWith(",related_chat_records"));
        // The comma after the name shows that data_demo stands among the other columns here, not
        // at the end as after an upgrade from version 9.
        QVERIFY(columnsOf(*db, "live_pages").contains(",data_demo,"));
        QCOMPARE(indexesOf(*db, "messages"),
                 QStringList({"idx_messages_chat_id", "idx_messages_chat_time", "idx_messages_is_deleted",
                              "idx_messages_timestamp", "idx_messages_uuid"}));
        // Closed first, so that the command line reads the finished file and not one that is still
        // in use.
        wait(service.close());

        QCOMPARE(cliValue("PRAGMA integrity_check;"), QStringLiteral("ok"));
        QCOMPARE(cliValue("SELECT count(*) FROM fts_messages_v5 WHERE fts_messages_v5 MATCH 'hello';"),
                 QStringLiteral("0"));
        // The data column must hold JSON that SQLite's own function can read, with the title of
        // the old chat in it.
        QCOMPARE(cliValue("SELECT json_extract(data, '$.title') FROM chats WHERE id = 'c1';"),
                 QStringLiteral("Old chat"));
        QCOMPARE(cliValue("PRAGMA user_version;"), QStringLiteral("10"));
    }

    void upgradeFromVersionSevenKeepsUuids() {
        buildFile("v7.sql");
        DbService service;
        auto db = wait(service.database());
        // Sorted by id, because the checks below address the three messages by position.
        const auto rows = db->query("SELECT content, uuid, is_deleted, is_synced FROM messages ORDER BY id");
        QCOMPARE(rows.size(), size_t(3));
        const QString first = text(rows[0].at("uuid"));
        const QString second = text(rows[1].at("uuid"));
        QVERIFY(uuidV4Pattern().match(first).hasMatch());
        QVERIFY(uuidV4Pattern().match(second).hasMatch());
        QVERIFY(first != second);
        // "u-keep" is no version 4 uuid and still stays. The upgrade does not judge an existing
        // value by its form.
        QCOMPARE(text(rows[2].at("uuid")), QStringLiteral("u-keep"));
        for (const auto &row : rows) {
            // Compared as JSON numbers, so a NULL left in one of the flags would fail here.
            JSON_COMPARE(row.at("is_deleted"), Json(0));
            JSON_COMPARE(row.at("is_synced"), Json(0));
        }
    }

    void upgradeFromVersionFourReplacesFts4() {
        buildFile("v4_fts4.sql");
        // Checks the starting point: if the script already made an fts5 table, the rest would
        // prove nothing.
        QVERIFY(cliValue("SELECT sql FROM sqlite_master WHERE name = 'fts_messages_v5';").contains("fts4"));
        DbService service;
        auto db = wait(service.database());
        const QString sql = text(db->queryValue("SELECT sql FROM sqlite_master WHERE name = 'fts_messages_v5'"));
        QVERIFY2(sql.contains("USING fts5"), qPrintable(sql));
        // The table is replaced, not converted, so it starts out empty.
        QCOMPARE(db->queryValue("SELECT count(*) FROM fts_messages_v5").get<qint64>(), 0);
        QCOMPARE(db->userVersion(), 10);
    }

    void upgradeFromVersionNineAddsDataDemo() {
        buildFile("v9.sql");
        DbService service;
        auto db = wait(service.database());
        // ALTER TABLE adds a column at the end, so data_demo follows updated_at here, while a
        // fresh file has it before note. Code that reads live_pages by column position would get
        // different values from the two kinds of file.
        QCOMPARE(columnsOf(*db, "live_pages"),
                 QStringLiteral("id,name,slug,icon,show_icon,html_code,data_define,note,created_at,updated_at,data_demo"));
        // The page that was in the old file is still there after the change.
        QCOMPARE(db->queryValue("SELECT count(*) FROM live_pages").get<qint64>(), 1);
    }

    void repairsDroppedTable_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QStringList>("indexes");
        QTest::newRow("kvdata") << "kvdata"
                                << QStringList({"idx_kvdata_category", "idx_kvdata_chat_category", "idx_kvdata_chat_id",
                                                "idx_kvdata_key"});
        QTest::newRow("mcp_servers") << "mcp_servers"
                                     << QStringList({"idx_mcp_servers_is_active", "idx_mcp_servers_name"});
        QTest::newRow("live_pages") << "live_pages" << QStringList({"idx_live_pages_name", "idx_live_pages_slug"});
    }
    void repairsDroppedTable() {
        QFETCH(QString, table);
        QFETCH(QStringList, indexes);
        // The file already has version 10, so no upgrade step can bring the table back; only the
        // repair made at each open can.
        buildCurrentFile();
        cliValue("DROP TABLE " + table + ";");
        // tbl_name covers the table and its indexes alike, so 0 means that both are gone before
        // the service opens the file.
        QCOMPARE(cliValue("SELECT count(*) FROM sqlite_master WHERE tbl_name = '" + table + "';"), QStringLiteral("0"));
        DbService service;
        auto db = wait(service.database());
        // A table that exists has at least one column, so a non-empty list means it was made
        // again.
        QVERIFY(!columnsOf(*db, table).isEmpty());
        QCOMPARE(indexesOf(*db, table), indexes);
        QCOMPARE(db->userVersion(), 10);
    }

    void newerFileOpensUnchanged() {
        buildCurrentFile();
        // One version above the known one, and with a table missing, to see both how the version
        // is treated and whether the repair still runs.
        cliValue("PRAGMA user_version = 11; DROP TABLE kvdata;");
        LogCapture log;
        DbService service;
        auto db = wait(service.database());
        QCOMPARE(log.count("DbService._onCreate"), 0);
        QCOMPARE(log.count("DbService._onUpgrade"), 0);
        // Counts all warnings of the open, so a further one from anywhere in it fails the test.
        QCOMPARE(log.countType(QtWarningMsg), 1);
        // The repair also works on a newer file, though the version is neither lowered nor
        // upgraded.
        QVERIFY(!columnsOf(*db, "kvdata").isEmpty());
        QCOMPARE(db->userVersion(), 11);
        wait(service.close());
        QCOMPARE(cliValue("PRAGMA user_version;"), QStringLiteral("11"));
    }

    void failedUpgradeRollsBackEverything() {
        buildFile("v1.sql");
        // Fails at the point where the uuids are filled in. The uuid column must have been added
        // by then, so the rollback has real work to undo.
        SqlConnection::setStatementHook([](const std::string &sql) {
            if (sql.rfind("UPDATE messages SET uuid", 0) == 0) throw SqlError("injected failure");
        });
        {
            DbService service;
            const auto failure = failureOf(service.database());
            QVERIFY(failure.has_value());
            QVERIFY2(failure->contains("injected failure"), qPrintable(*failure));
            // The instance keeps nothing; a second try fails the same way.
            QVERIFY(failureOf(service.database()).has_value());
        }
        // A failed open must not leave a connection behind, or the next service would join it with
        // the upgrade half done. It also frees the file for the checks by command line.
        QVERIFY(!SqlConnection::isOpen(dbPath()));
        QCOMPARE(cliValue("PRAGMA user_version;"), QStringLiteral("1"));
        // The added column and the tables of later versions are gone again along with the version
        // number, so the file is a complete version 1 file.
        QVERIFY(!cliValue("SELECT group_concat(name) FROM pragma_table_info('messages');").contains("uuid"));
        QCOMPARE(cliValue("SELECT count(*) FROM sqlite_master WHERE name = 'moments';"), QStringLiteral("0"));

        SqlConnection::setStatementHook({});
        // Without the hook the same file goes through the upgrade normally, which shows that the
        // failed tries did it no harm.
        DbService service;
        auto db = wait(service.database());
        QCOMPARE(db->userVersion(), 10);
        QCOMPARE(db->queryValue("SELECT count(*) FROM messages WHERE uuid IS NOT NULL").get<qint64>(), 3);
    }

    void instancesShareOneConnection() {
        DbService a;
        DbService b;
        auto first = wait(a.database());
        auto second = wait(b.database());
        // The same object, not just the same path, so a close by one instance is felt by the
        // other.
        QCOMPARE(first.get(), second.get());
    }

    void closeMakesOtherInstancesFail() {
        DbService a;
        DbService b;
        wait(a.database());
        // Gives b a handle of its own on the shared connection before a closes it. An instance
        // that had none would simply open the file below.
        wait(b.chats().appendChatMessage("c1", Json{{"role", "user"}, {"content", "kept"}}));
        wait(a.close());

        // Tried twice, because the first failure must not make b drop its handle and open again
        // without notice.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto failure = failureOf(b.chats().getChatMessagesCount("c1"));
            QVERIFY(failure.has_value());
            QCOMPARE(*failure, QStringLiteral("database is closed"));
        }
        // The closed instance opens again on its next use, and so does a new one.
        QCOMPARE(wait(a.chats().getChatMessagesCount("c1")), 1);
        // A new instance reads the message b wrote, so the close kept the data. The check after it
        // shows that b does not pick up the connection opened meanwhile.
        DbService c;
        const auto messages = wait(c.chats().getChatMessages("c1"));
        QCOMPARE(messages.size(), size_t(1));
        JSON_COMPARE(messages[0].at("content"), Json("kept"));
        // b still holds the closed handle.
        QVERIFY(failureOf(b.chats().getChatMessages("c1")).has_value());
    }

    void closeWithoutHandleDoesNothing() {
        DbService holder;
        auto db = wait(holder.database());
        // Never used, so it has no handle. Its close must not reach for the shared connection of
        // the holder.
        DbService idle;
        wait(idle.close());
        QVERIFY(!db->isClosed());
        QVERIFY(SqlConnection::isOpen(dbPath()));
    }

    void closeLeavesOnlyTheFile() {
        DbService service;
        for (int i = 0; i < 50; ++i)
            wait(service.chats().appendChatMessage("c1", Json{{"role", "user"}, {"content", "m" + std::to_string(i)}}));
        // In WAL mode new rows go to the -wal file first. Its presence here makes its absence
        // after the close mean something.
        QVERIFY(QFileInfo::exists(dbPath() + "-wal"));
        wait(service.close());
        QVERIFY(!QFileInfo::exists(dbPath() + "-wal"));
        // All 50 rows are in the main file, so the log was written back and not merely deleted.
        QCOMPARE(cliValue("SELECT count(*) FROM messages;"), QStringLiteral("50"));
    }

    void checkpointLetsTheOpenFileBeCopied() {
        DbService service;
        for (int i = 0; i < 20; ++i)
            wait(service.chats().appendChatMessage("c1", Json{{"role", "user"}, {"content", "m" + std::to_string(i)}}));
        // Only the main file is copied below, without its -wal. Without the checkpoint, rows that
        // are still only in the log would be missing from the copy.
        wait(service.checkpoint());
        const QString copy = DataRoot::documentsRoot() + "/copy.db";
        QVERIFY(QFile::copy(dbPath(), copy));
        bool ok = false;
        // Calls cli() directly, since cliValue() always reads the service's own file.
        QCOMPARE(cli(copy, "SELECT count(*) FROM messages;", &ok), QStringLiteral("20"));
        QVERIFY(ok);
        // The checkpoint is no close: the service goes on with the same open connection.
        QVERIFY(!wait(service.database())->isClosed());
    }

    // The schema class on its own opens the same file at the same version as the service,
    // shares its connection, and its close leaves the other holders with a closed handle.
    void schemaOnItsOwn() {
        // The service passes these on under its own name; both ways have to agree on the file, the
        // full text table and the version.
        QCOMPARE(DbSchema::getDatabasePath(), DbService::getDatabasePath());
        QCOMPARE(QString::fromUtf8(DbSchema::ftsTableStatement()), QString::fromUtf8(DbService::ftsTableStatement()));
        QCOMPARE(DbSchema::kSchemaVersion, DbService::kSchemaVersion);
        DbSchema schema;
        auto db = wait(schema.database());
        QVERIFY(QFileInfo(dbPath()).isFile());
        QCOMPARE(db->queryValue("PRAGMA user_version").get<qint64>(), 10);
        QCOMPARE(columnsOf(*db, "live_pages"),
                 QStringLiteral("id,name,slug,icon,show_icon,html_code,data_define,data_demo,note,created_at,updated_at"));
        DbService service;
        // This call also gives the service its handle. Without it the service would open the file
        // anew after the close, and the failure expected below would not come.
        QCOMPARE(wait(service.database()).get(), db.get());
        wait(schema.checkpoint());
        wait(schema.close());
        // db is the handle taken before the close. Holding it keeps the object alive but not the
        // connection open.
        QVERIFY(db->isClosed());
        QCOMPARE(*failureOf(service.chats().getChatMessagesCount("c1")), QStringLiteral("database is closed"));
        // The closed schema opens again on its next use.
        QVERIFY(!wait(schema.database())->isClosed());
    }
};

// The moc output for the class above is included last, as it needs the full class definition.
KOVRA_TEST_MAIN(TestDbSchema)
#include "tst_db_schema.moc"
