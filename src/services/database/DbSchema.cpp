// Opening, the version-10 schema, the upgrade steps and the checks of every open.

#include "services/database/DbSchema.h"
#include "core/Uuid.h"
#include "platform/DataRoot.h"
#include "services/database/DbSideIndexes.h"
#include "services/database/Sqlite.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <coroutine>
#include <cstring>
#include <sqlite3.h>
#include <utility>
#include <vector>

namespace {

// Opens the application's SQLite database on first use, brings its tables to the current version
// and keeps the connection for later callers of database(). The open is given three callbacks:
// onCreate builds a new file, onUpgrade takes an older one through the numbered steps in order,
// and onOpen adds or repairs what may still be lacking. The CREATE statements use IF NOT EXISTS,
// so these paths share them and may repeat them. A register of held files, counted by path, makes
// database() suspend its callers until the last hold on the file is gone.
const char *const kCreateChats = "CREATE TABLE IF NOT EXISTS chats ("
                                 "id TEXT PRIMARY KEY, title TEXT, created_at TEXT, updated_at TEXT, data TEXT)";

// A file older than version 8 gets uuid, is_deleted and is_synced from
// migrateMessagesAddUuidAndFlags instead, so a change to these columns belongs in both places.
// AUTOINCREMENT keeps the id of a deleted message from being given out again.
const char *const kCreateMessages =
    "CREATE TABLE IF NOT EXISTS messages ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, chat_id TEXT, role TEXT, content TEXT, timestamp TEXT, "
    "sender TEXT, sender_avatar TEXT, uuid TEXT, is_deleted INTEGER DEFAULT 0, is_synced INTEGER DEFAULT 0, "
    "FOREIGN KEY (chat_id) REFERENCES chats (id))";

// The tables stand before their indexes because runAll works from top to bottom. UNIQUE(moment_id,
// user_name) allows one like per user and moment. The ON DELETE CASCADE clauses act only on a
// connection where SQLite's foreign key enforcement is on.
const char *const kMomentsStatements[] = {
    "CREATE TABLE IF NOT EXISTS moments ("
    "id TEXT PRIMARY KEY, role_id TEXT NOT NULL, role_name TEXT NOT NULL, role_avatar TEXT, "
    "content TEXT NOT NULL, timestamp TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, "
    "related_chat_records TEXT)",
    "CREATE TABLE IF NOT EXISTS moment_images ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, moment_id TEXT NOT NULL, image_url TEXT NOT NULL, "
    "image_order INTEGER DEFAULT 0, created_at TEXT NOT NULL, "
    "FOREIGN KEY (moment_id) REFERENCES moments (id) ON DELETE CASCADE)",
    "CREATE TABLE IF NOT EXISTS moment_likes ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, moment_id TEXT NOT NULL, user_name TEXT NOT NULL, "
    "created_at TEXT NOT NULL, "
    "FOREIGN KEY (moment_id) REFERENCES moments (id) ON DELETE CASCADE, UNIQUE(moment_id, user_name))",
    "CREATE TABLE IF NOT EXISTS moment_comments ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, moment_id TEXT NOT NULL, user_name TEXT NOT NULL, "
    "content TEXT NOT NULL, created_at TEXT NOT NULL, "
    "FOREIGN KEY (moment_id) REFERENCES moments (id) ON DELETE CASCADE)",
    "CREATE INDEX IF NOT EXISTS idx_moments_role_id ON moments (role_id)",
    "CREATE INDEX IF NOT EXISTS idx_moments_timestamp ON moments (timestamp DESC)",
    "CREATE INDEX IF NOT EXISTS idx_moment_images_moment_id ON moment_images (moment_id)",
    "CREATE INDEX IF NOT EXISTS idx_moment_likes_moment_id ON moment_likes (moment_id)",
    "CREATE INDEX IF NOT EXISTS idx_moment_comments_moment_id ON moment_comments (moment_id)",
};

const char *const kMcpStatements[] = {
    "CREATE TABLE IF NOT EXISTS mcp_servers ("
    "id TEXT PRIMARY KEY, name TEXT NOT NULL, url TEXT NOT NULL, headers TEXT, "
    "is_active INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, updated_at TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS idx_mcp_servers_name ON mcp_servers (name)",
    "CREATE INDEX IF NOT EXISTS idx_mcp_servers_is_active ON mcp_servers (is_active)",
};

// The UNIQUE constraint carries the notebook's INSERT OR REPLACE: without it, setting an entry
// again would add a second row.
const char *const kKvDataStatements[] = {
    "CREATE TABLE IF NOT EXISTS kvdata ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, chat_id TEXT NOT NULL, category TEXT NOT NULL, key TEXT NOT NULL, "
    "value TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, UNIQUE(chat_id, category, key))",
    "CREATE INDEX IF NOT EXISTS idx_kvdata_chat_id ON kvdata (chat_id)",
    "CREATE INDEX IF NOT EXISTS idx_kvdata_category ON kvdata (category)",
    "CREATE INDEX IF NOT EXISTS idx_kvdata_key ON kvdata (key)",
    "CREATE INDEX IF NOT EXISTS idx_kvdata_chat_category ON kvdata (chat_id, category)",
};

// The times are integers here, unlike the text times of the other tables. Files that reached
// version 9 without data_demo get it in step 10.
const char *const kLivePagesStatements[] = {
    "CREATE TABLE IF NOT EXISTS live_pages ("
    "id TEXT PRIMARY KEY, name TEXT NOT NULL, slug TEXT NOT NULL UNIQUE, icon TEXT, "
    "show_icon INTEGER NOT NULL DEFAULT 1, html_code TEXT NOT NULL, data_define TEXT, data_demo TEXT, note TEXT, "
    "created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS idx_live_pages_slug ON live_pages (slug)",
    "CREATE INDEX IF NOT EXISTS idx_live_pages_name ON live_pages (name)",
};

// Two of these name uuid and is_deleted, so on an older file they can only be made after the
// migration has added those columns.
const char *const kMessageIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_messages_chat_id ON messages (chat_id)",
    "CREATE INDEX IF NOT EXISTS idx_messages_timestamp ON messages (timestamp)",
    "CREATE INDEX IF NOT EXISTS idx_messages_is_deleted ON messages (is_deleted)",
    "CREATE INDEX IF NOT EXISTS idx_messages_uuid ON messages (uuid)",
};

// The exact text "USING fts5" is what getFtsModule looks for.
const char *const kCreateFts = "CREATE VIRTUAL TABLE IF NOT EXISTS fts_messages_v5 USING fts5("
                               "chat_id, message_id, role, content, processed_content, timestamp)";

// Serves the per-chat reads that order by time (pages, count, newest message) without
// sorting all of a chat's rows; the row id follows implicitly.
const char *const kCreateChatTimeIndex =
    "CREATE INDEX IF NOT EXISTS idx_messages_chat_time ON messages (chat_id, is_deleted, timestamp)";

// Serves a page of a role's moments feed (newest first, ties by id) without sorting all of
// the role's moments.
const char *const kCreateRoleTimeIndex =
    "CREATE INDEX IF NOT EXISTS idx_moments_role_time ON moments (role_id, timestamp DESC, id DESC)";

// The only tables columnExists may name in its statement.
const char *const kKnownTables[] = {"chats",           "messages",    "moments", "moment_images", "moment_likes",
                                    "moment_comments", "mcp_servers", "kvdata",  "live_pages",    "fts_messages_v5"};

// The array's length is deduced, so a statement added to a list is run without a count to adjust.
// A statement that throws ends the run, and those after it are not tried.
template <size_t N>
void runAll(SqlConnection &db, const char *const (&statements)[N]) {
    for (const char *sql : statements) db.execute(sql);
}

// SQLite reports a duplicate column with its general error code, so only the message text tells it
// from other failures.
bool isDuplicateColumn(const std::exception &e) { return std::strstr(e.what(), "duplicate column name") != nullptr; }

} // namespace

// Worked out from the data root at each call and not cached. It only joins the path; initDatabase
// creates the folder.
QString DbSchema::getDatabasePath() {
    return QDir(DataRoot::documentsRoot()).filePath(QStringLiteral("database/kovra_chat.db"));
}

namespace {

// The files a worker task holds (see DbSchema::onWorkerHoldingFile), and the coroutines that
// wait in database() for them; the event loop's alone.
struct FileHolds {
    QHash<QString, int> held; // by absolute path: the holds alive
    // Each waiter is kept with the path it waits for, so a release wakes only the waiters of its
    // own file.
    std::vector<std::pair<QString, std::coroutine_handle<>>> waiting;
};

FileHolds &fileHolds() {
    static FileHolds holds;
    return holds;
}

// Awaiting this suspends only while the key is held. The coroutine's handle then stays in the
// waiting list until the destructor of the last FileHold for that key resumes it.
struct UntilReleased {
    QString key;
    bool await_ready() const noexcept { return !fileHolds().held.contains(key); }
    void await_suspend(std::coroutine_handle<> waiter) { fileHolds().waiting.emplace_back(key, waiter); }
    void await_resume() const noexcept {}
};

} // namespace

// The absolute path is the key, so a relative and an absolute spelling of one file count together.
// Indexing the hash creates a missing entry as 0, which makes the first hold 1.
DbSchema::FileHold::FileHold(const QString &path) : m_key(QFileInfo(path).absoluteFilePath()) {
    ++fileHolds().held[m_key];
}

DbSchema::FileHold::~FileHold() {
    FileHolds &holds = fileHolds();
    // With two holds alive, the first release brings the count from 2 to 1 and wakes nobody; the
    // second reaches 0 and goes on.
    if (--holds.held[m_key] > 0) return;
    // The entry must go before the waiters run: they test for the key's presence, not its count,
    // so a leftover 0 would send them back to waiting.
    holds.held.remove(m_key);
    // Resumed here, so that their statements run before the holder goes on (and perhaps
    // holds the file again).
    std::vector<std::coroutine_handle<>> released;
    // The handles leave the list before the first one is resumed, because a resumed coroutine may
    // wait again and append to the list while it is being walked.
    std::erase_if(holds.waiting, [&](const std::pair<QString, std::coroutine_handle<>> &waiter) {
        if (waiter.first != m_key) return false;
        released.push_back(waiter.second);
        return true;
    });
    for (std::coroutine_handle<> waiter : released) waiter.resume();
}

QCoro::Task<SqlConnectionPtr> DbSchema::database() {
    // With no file held, the usual case, the path is not even worked out. Otherwise the loop below
    // tests again after each wake-up, since an earlier waiter or the holder may have taken a new
    // hold.
    if (!fileHolds().held.isEmpty()) {
        const QString key = QFileInfo(getDatabasePath()).absoluteFilePath();
        while (fileHolds().held.contains(key)) co_await UntilReleased{key};
    }
    // When the open throws, m_db stays empty and the next call tries again.
    if (!m_db) m_db = initDatabase();
    // A copy: GCC 12 moves from a member named in co_return.
    SqlConnectionPtr db = m_db;
    co_return db;
}

QCoro::Task<QString> DbSchema::openedPath() {
    SqlConnectionPtr db = co_await database();
    // A connection another holder closed fails here as its own statements would; the worker
    // never opens the file behind its back.
    if (db->isClosed()) throw SqlError(QStringLiteral("database is closed"), SQLITE_MISUSE);
    // The path comes from the open connection and is not worked out anew, so it names the file
    // actually in use.
    co_return db->path();
}

// The member is emptied before the connection is closed, so a later database() opens a new one
// even if close() throws. Copies of the pointer handed out earlier then refer to a closed
// connection. Without an open connection nothing happens.
QCoro::Task<> DbSchema::close() {
    if (!m_db) co_return;
    SqlConnectionPtr db = std::move(m_db);
    m_db.reset();
    db->close();
    qDebug() << "DbService.close - 数据库已关闭";
}

// Forgets a connection that was closed through another copy of the pointer, since database() would
// otherwise keep returning it. True means that the next database() opens the file anew; an open
// connection is left alone.
bool DbSchema::dropClosedConnection() {
    if (!m_db || !m_db->isClosed()) return false;
    m_db.reset();
    return true;
}

// Goes through database(), so it opens the file if that has not happened yet and waits while the
// file is held.
QCoro::Task<> DbSchema::checkpoint() {
    auto db = co_await database();
    db->checkpoint();
}

SqlConnectionPtr DbSchema::initDatabase() {
    const QString path = getDatabasePath();
    const QString folder = QFileInfo(path).absolutePath();
    // SQLite can create the file but not its folder. mkpath makes missing parents too and succeeds
    // when the folder already exists.
    if (!QDir().mkpath(folder)) {
        qWarning().noquote() << "DbService._initDatabase - 无法创建数据库目录:" << folder;
        throw SqlError(QStringLiteral("cannot create the database folder %1").arg(folder));
    }
    SqlOpenOptions options;
    options.version = kSchemaVersion;
    options.onCreate = &DbSchema::onCreate;
    options.onUpgrade = &DbSchema::onUpgrade;
    // The handler only logs, so a file of a higher version is neither refused nor changed by it.
    options.onNewerVersion = [](SqlConnection &, int fileVersion, int version) {
        qWarning().noquote()
            << QStringLiteral("DbService._initDatabase - 数据库版本 %1 高于 %2，按原样打开").arg(fileVersion).arg(version);
    };
    options.onOpen = &DbSchema::onOpen;
    try {
        return SqlConnection::open(path, options);
    } catch (const std::exception &e) {
        qWarning().noquote() << "DbService._initDatabase - 打开数据库失败:" << e.what();
        throw;
    }
}

// Lists what a file of the given version must already contain, because onOpen does not make these
// tables when they are missing. Version 0 gives none, version 1 gives chats and messages, and
// version 2 or later adds the four moments tables.
QStringList DbSchema::tablesNotMadeOnOpen(int fileVersion) {
    if (fileVersion == 0) return {};
    QStringList tables{QStringLiteral("chats"), QStringLiteral("messages")};
    if (fileVersion >= 2)
        tables << QStringLiteral("moments") << QStringLiteral("moment_images") << QStringLiteral("moment_likes")
               << QStringLiteral("moment_comments");
    return tables;
}

// Versions 3, 5 and 10 have no line here: the columns they add to older files are already in the
// CREATE statements, and the full-text table is made in its current form at once.
void DbSchema::onCreate(SqlConnection &db, int version) {
    qDebug().noquote() << "DbService._onCreate - 创建数据库: " + QString::number(version);
    db.execute(kCreateChats);
    db.execute(kCreateMessages);
    if (version >= 2) createMomentsTablesAndIndexes(db);
    if (version >= 4) {
        createFTSTable(db);
        ensureFtsCompatibility(db);
    }
    if (version >= 6) createMcpServerTable(db);
    if (version >= 7) createKvDataTable(db);
    if (version >= 8) postCreateMessagesIndexes(db);
    if (version >= 9) createLivePagesTable(db);
}

// Later steps build on earlier ones, so they must stay in ascending order, and a new one goes at
// the end.
void DbSchema::onUpgrade(SqlConnection &db, int oldVersion, int newVersion) {
    qDebug().noquote() << QStringLiteral("DbService._onUpgrade - 数据库升级: %1 -> %2").arg(oldVersion).arg(newVersion);
    // A step runs when its number lies above the old version and not above the new one: from 7 to
    // 10, steps 8, 9 and 10 run and step 7 does not.
    auto step = [&](int k) { return oldVersion < k && newVersion >= k; };
    if (step(2)) createMomentsTablesAndIndexes(db);
    if (step(3)) addRelatedChatRecordsField(db);
    if (step(4)) {
        createFTSTable(db);
        ensureFtsCompatibility(db);
    }
    if (step(5)) updateFTSTable(db);
    if (step(6)) createMcpServerTable(db);
    if (step(7)) createKvDataTable(db);
    if (step(8)) {
        // The columns come first, since the indexes made next name uuid and is_deleted.
        migrateMessagesAddUuidAndFlags(db);
        postCreateMessagesIndexes(db);
    }
    if (step(9)) createLivePagesTable(db);
    // A file from before version 9 got the column with the table in step 9, so this step finds it
    // there and does nothing.
    if (step(10)) addLivePageDataDemoField(db);
}

// The page cache is set first, so that the checks and index builds below already work with it. The
// full-text check and the performance indexes log their failures and let the open go on, while a
// table that checkMissingTables cannot make throws out of here.
void DbSchema::onOpen(SqlConnection &db) {
    DbPageCache::apply(db);
    checkMissingTables(db);
    ensureFtsCompatibility(db);
    createPerformanceIndexes(db);
    DbSideIndexes::ensure(db);
    try {
        // The replies in progress (DbChats::appendExchange): made at every open, so a file of an
        // older version gains it without a schema step.
        db.execute("CREATE TABLE IF NOT EXISTS replies_in_progress ("
                   "reply_id INTEGER PRIMARY KEY, chat_id TEXT NOT NULL, user_id INTEGER)");
    } catch (const std::exception &e) {
        // A file that cannot take the table (a full disk) still opens; a send then fails.
        qWarning().noquote() << "DbService._onOpen - the table of replies in progress cannot be made:" << e.what();
    }
}

// Covers a file whose version number is current although a table is absent, which the upgrade
// steps would pass over.
void DbSchema::checkMissingTables(SqlConnection &db) {
    if (!tableExists(db, "mcp_servers")) {
        qDebug() << "DbService._checkMissingTables - 补建表: mcp_servers";
        createMcpServerTable(db);
    }
    if (!tableExists(db, "kvdata")) {
        qDebug() << "DbService._checkMissingTables - 补建表: kvdata";
        createKvDataTable(db);
    }
    if (!tableExists(db, "live_pages")) {
        qDebug() << "DbService._checkMissingTables - 补建表: live_pages";
        createLivePagesTable(db);
    }
}

// The type filter keeps an index or view of the same name from counting; a virtual table such as
// the full-text one is listed as a table too.
bool DbSchema::tableExists(SqlConnection &db, const char *table) {
    return !db.query("SELECT name FROM sqlite_master WHERE type='table' AND name=?", {table}).empty();
}

bool DbSchema::columnExists(SqlConnection &db, const char *table, const char *column) {
    bool known = false;
    for (const char *name : kKnownTables) known = known || std::strcmp(name, table) == 0;
    if (!known) throw SqlError(QStringLiteral("unknown table %1").arg(QString::fromUtf8(table)));
    // The table name is one of the fixed names above, never outside data.
    for (const auto &row : db.query(std::string("PRAGMA table_info(") + table + ")")) {
        const auto it = row.find("name");
        if (it != row.end() && it->is_string() && it->get_ref<const std::string &>() == column) return true;
    }
    return false;
}

// Reads the CREATE statement that SQLite keeps for the table. A missing table and one made with
// another module both give nullopt, so callers handle them alike.
std::optional<QString> DbSchema::getFtsModule(SqlConnection &db) {
    const auto rows = db.query("SELECT sql FROM sqlite_master WHERE type='table' AND name=?", {"fts_messages_v5"});
    if (rows.empty()) return std::nullopt;
    const Json &sql = rows.front()["sql"];
    if (!sql.is_string()) return std::nullopt;
    if (sql.get_ref<const std::string &>().find("USING fts5") == std::string::npos) return std::nullopt;
    return QStringLiteral("fts5");
}

void DbSchema::ensureFtsCompatibility(SqlConnection &db) {
    try {
        // An empty optional never equals the text, so a missing table takes the rebuild path as
        // well.
        if (getFtsModule(db) == QStringLiteral("fts5")) return;
        qDebug() << "DbService._ensureFtsCompatibility - 重建全文索引表 fts_messages_v5";
        // Both statements or neither: a failed create keeps the old table.
        db.transaction([&] {
            db.execute("DROP TABLE IF EXISTS fts_messages_v5");
            db.execute(kCreateFts);
        });
    } catch (const std::exception &e) {
        // The error stops here, so the database still opens when the full-text table cannot be
        // rebuilt.
        qWarning().noquote() << "DbService._ensureFtsCompatibility - 全文索引表检查失败:" << e.what();
    }
}

const char *DbSchema::ftsTableStatement() { return kCreateFts; }

void DbSchema::createFTSTable(SqlConnection &db) { db.execute(kCreateFts); }

// Unlike ensureFtsCompatibility, this drops the table even when it already uses fts5, so its
// columns become those of kCreateFts. The new table starts empty; no rows are copied over.
void DbSchema::updateFTSTable(SqlConnection &db) {
    if (tableExists(db, "fts_messages_v5")) db.execute("DROP TABLE fts_messages_v5");
    db.execute(kCreateFts);
    ensureFtsCompatibility(db);
}

void DbSchema::createMomentsTablesAndIndexes(SqlConnection &db) { runAll(db, kMomentsStatements); }

// A file coming from version 1 already has this column, because step 2 has just created moments
// with it. The duplicate-column error is therefore expected and passed over, while others are
// thrown on.
void DbSchema::addRelatedChatRecordsField(SqlConnection &db) {
    try {
        db.execute("ALTER TABLE moments ADD COLUMN related_chat_records TEXT");
    } catch (const SqlError &e) {
        if (!isDuplicateColumn(e)) throw;
    }
}

// Rethrows after logging, so the create, upgrade or open that needs the table fails with it. The
// key-value and live page tables are handled the same way.
void DbSchema::createMcpServerTable(SqlConnection &db) {
    try {
        runAll(db, kMcpStatements);
    } catch (const std::exception &e) {
        qWarning().noquote() << "DbService._createMcpServerTable - 创建失败:" << e.what();
        throw;
    }
}

void DbSchema::createKvDataTable(SqlConnection &db) {
    try {
        runAll(db, kKvDataStatements);
    } catch (const std::exception &e) {
        qWarning().noquote() << "DbService._createKvDataTable - 创建失败:" << e.what();
        throw;
    }
}

void DbSchema::createLivePagesTable(SqlConnection &db) {
    try {
        runAll(db, kLivePagesStatements);
    } catch (const std::exception &e) {
        qWarning().noquote() << "DbService._createLivePagesTable - 创建失败:" << e.what();
        throw;
    }
}

// Each column is looked up before it is added, so the migration can run on a file that already has
// some of them.
void DbSchema::migrateMessagesAddUuidAndFlags(SqlConnection &db) {
    try {
        if (!columnExists(db, "messages", "uuid")) db.execute("ALTER TABLE messages ADD COLUMN uuid TEXT");
        if (!columnExists(db, "messages", "is_deleted"))
            db.execute("ALTER TABLE messages ADD COLUMN is_deleted INTEGER DEFAULT 0");
        if (!columnExists(db, "messages", "is_synced"))
            db.execute("ALTER TABLE messages ADD COLUMN is_synced INTEGER DEFAULT 0");

        // A freshly added uuid column is NULL in the existing rows, so a first run picks every
        // message. Those given an id no longer match, and a repeated run leaves their ids as they
        // are.
        const auto rows = db.query("SELECT id FROM messages WHERE uuid IS NULL OR uuid = ?", {""});
        // The updates are gathered and committed together, so a long history does not need a
        // commit for each message.
        SqlBatch batch;
        for (const auto &row : rows)
            batch.add("UPDATE messages SET uuid = ?, is_deleted = 0, is_synced = 0 WHERE id = ?",
                      {uuidV4(), SqlValue::fromJson(row["id"])});
        db.commitBatch(batch);

        // The batch set the flags only on messages that had no uuid. The others may still hold
        // NULL, which a condition such as is_deleted = 0 does not match.
        db.execute("UPDATE messages SET is_deleted = 0 WHERE is_deleted IS NULL");
        db.execute("UPDATE messages SET is_synced = 0 WHERE is_synced IS NULL");
        qDebug().noquote()
            << QStringLiteral("DbService._migrateMessagesAddUuidAndFlags - 已为 %1 条消息生成 UUID").arg(rows.size());
    } catch (const std::exception &e) {
        qWarning().noquote() << "DbService._migrateMessagesAddUuidAndFlags - 迁移失败:" << e.what();
        throw;
    }
}

// Failures are logged and not thrown: these indexes are not unique, so without them reads are
// slower but give the same rows.
void DbSchema::postCreateMessagesIndexes(SqlConnection &db) {
    try {
        runAll(db, kMessageIndexes);
    } catch (const std::exception &e) {
        qWarning().noquote() << "DbService._postCreateMessagesIndexes - 创建消息索引失败:" << e.what();
    }
}

void DbSchema::addLivePageDataDemoField(SqlConnection &db) {
    if (columnExists(db, "live_pages", "data_demo")) return;
    try {
        db.execute("ALTER TABLE live_pages ADD COLUMN data_demo TEXT");
    } catch (const SqlError &e) {
        // A duplicate column means that the wanted state is already reached; other errors, such as
        // a missing table, go to the caller.
        if (!isDuplicateColumn(e)) throw;
    }
}

// Runs at every open, so older files gain these indexes without a schema step; once they exist, IF
// NOT EXISTS makes it a cheap check. If the first cannot be made, the second is not tried until
// the next open.
void DbSchema::createPerformanceIndexes(SqlConnection &db) {
    try {
        db.execute(kCreateChatTimeIndex);
        db.execute(kCreateRoleTimeIndex);
    } catch (const std::exception &e) {
        qWarning().noquote() << "DbService._createPerformanceIndexes - 创建索引失败:" << e.what();
    }
}
