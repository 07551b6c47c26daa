#include "services/database/DbSideIndexes.h"

#include "services/database/Sqlite.h"

#include <QDebug>

namespace {

const char *const kCountTriggers[] = {
    "CREATE TRIGGER IF NOT EXISTS message_counts_ai AFTER INSERT ON messages "
    "WHEN new.chat_id IS NOT NULL AND new.is_deleted = 0 BEGIN "
    "INSERT INTO message_counts (chat_id, live, live_user) VALUES (new.chat_id, 1, new.role IS 'user') "
    "ON CONFLICT (chat_id) DO UPDATE SET live = live + 1, live_user = live_user + (new.role IS 'user'); END",

    "CREATE TRIGGER IF NOT EXISTS message_counts_ad AFTER DELETE ON messages "
    "WHEN old.chat_id IS NOT NULL AND old.is_deleted = 0 BEGIN "
    "UPDATE message_counts SET live = live - 1, live_user = live_user - (old.role IS 'user') "
    "WHERE chat_id = old.chat_id; END",

    "CREATE TRIGGER IF NOT EXISTS message_counts_au AFTER UPDATE OF chat_id, role, is_deleted ON messages BEGIN "
    "UPDATE message_counts SET live = live - 1, live_user = live_user - (old.role IS 'user') "
    "WHERE old.chat_id IS NOT NULL AND old.is_deleted = 0 AND chat_id = old.chat_id; "
    "INSERT INTO message_counts (chat_id, live, live_user) "
    "SELECT new.chat_id, 1, new.role IS 'user' WHERE new.chat_id IS NOT NULL AND new.is_deleted = 0 "
    "ON CONFLICT (chat_id) DO UPDATE SET live = live + 1, live_user = live_user + (new.role IS 'user'); END",
};

// Inserted texts are indexed at once; a changed text loses its entry at its first change and
// is marked, so a reply streamed in hundreds of writes is indexed once, before a search.
const char *const kTrigramTriggers[] = {
    "CREATE TRIGGER IF NOT EXISTS message_trigrams_ai AFTER INSERT ON messages BEGIN "
    "INSERT INTO message_trigrams (rowid, content) VALUES (new.id, new.content); END",

    "CREATE TRIGGER IF NOT EXISTS message_trigrams_ad AFTER DELETE ON messages BEGIN "
    "INSERT INTO message_trigrams (message_trigrams, rowid, content) "
    "SELECT 'delete', old.id, old.content WHERE NOT EXISTS (SELECT 1 FROM message_trigrams_stale WHERE id = old.id); "
    "DELETE FROM message_trigrams_stale WHERE id = old.id; END",

    "CREATE TRIGGER IF NOT EXISTS message_trigrams_au AFTER UPDATE OF content ON messages "
    "WHEN new.content IS NOT old.content AND NOT EXISTS (SELECT 1 FROM message_trigrams_stale WHERE id = old.id) "
    "BEGIN "
    "INSERT INTO message_trigrams (message_trigrams, rowid, content) VALUES ('delete', old.id, old.content); "
    "INSERT INTO message_trigrams_stale (id) VALUES (old.id); END",
};

} // namespace

bool DbSideIndexes::exists(SqlConnection &db, const char *name) {
    return !db.query("SELECT name FROM sqlite_master WHERE name = ?", {name}).empty();
}

void DbSideIndexes::ensure(SqlConnection &db) {
    try {
        ensureCounts(db);
        ensureTrigrams(db);
    } catch (const std::exception &e) {
        // Without them the reads fall back to scanning (see liveCount and searchable).
        qWarning().noquote() << "DbService - cannot create the side indexes:" << e.what();
    }
}

void DbSideIndexes::ensureCounts(SqlConnection &db) {
    if (exists(db, "message_counts") && exists(db, "message_counts_au")) return;
    db.transaction([&] {
        db.execute("DROP TABLE IF EXISTS message_counts");
        db.execute("CREATE TABLE message_counts (chat_id TEXT PRIMARY KEY, live INTEGER NOT NULL, "
                   "live_user INTEGER NOT NULL) WITHOUT ROWID");
        db.execute("INSERT INTO message_counts (chat_id, live, live_user) "
                   "SELECT chat_id, COUNT(*), SUM(role IS 'user') FROM messages "
                   "WHERE chat_id IS NOT NULL AND is_deleted = 0 GROUP BY chat_id");
        for (const char *sql : kCountTriggers) db.execute(sql);
    });
}

void DbSideIndexes::ensureTrigrams(SqlConnection &db) {
    if (exists(db, "message_trigrams") && exists(db, "message_trigrams_au")) return;
    qDebug() << "DbService - indexing message texts for search";
    db.transaction([&] {
        db.execute("DROP TABLE IF EXISTS message_trigrams");
        db.execute("DROP TABLE IF EXISTS message_trigrams_stale");
        db.execute("CREATE VIRTUAL TABLE message_trigrams USING fts5(content, content='messages', "
                   "content_rowid='id', tokenize='trigram')");
        db.execute("CREATE TABLE message_trigrams_stale (id INTEGER PRIMARY KEY)");
        db.execute("INSERT INTO message_trigrams (message_trigrams) VALUES ('rebuild')");
        for (const char *sql : kTrigramTriggers) db.execute(sql);
    });
}

qint64 DbSideIndexes::liveCount(SqlConnection &db, const QString &chatId) {
    const Json v = db.queryValue("SELECT live FROM message_counts WHERE chat_id = ?", {chatId});
    return v.is_number_integer() ? v.get<qint64>() : 0;
}

qint64 DbSideIndexes::liveUserCount(SqlConnection &db, const QString &chatId) {
    const Json v = db.queryValue("SELECT live_user FROM message_counts WHERE chat_id = ?", {chatId});
    return v.is_number_integer() ? v.get<qint64>() : 0;
}

bool DbSideIndexes::searchable(const QString &keyword) { return keyword.toUcs4().size() >= 3; }

void DbSideIndexes::refresh(SqlConnection &db) {
    if (!db.queryValue("SELECT EXISTS (SELECT 1 FROM message_trigrams_stale)").get<qint64>()) return;
    db.transaction([&] {
        db.execute("INSERT INTO message_trigrams (rowid, content) SELECT m.id, m.content FROM messages m "
                   "JOIN message_trigrams_stale s ON s.id = m.id");
        db.execute("DELETE FROM message_trigrams_stale");
    });
}

const char *DbSideIndexes::candidateCondition() {
    return "id IN (SELECT rowid FROM message_trigrams WHERE content LIKE ?)";
}
