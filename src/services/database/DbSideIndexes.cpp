#include "services/database/DbSideIndexes.h"

#include "core/FireAndForget.h"
#include "services/database/DbPageCache.h"
#include "services/database/SqlWorker.h"
#include "services/database/Sqlite.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QTimer>
#include <vector>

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

// Inserted texts are indexed at once, or only marked while a bulk write defers them; a changed
// text loses its entry at its first change and is marked, so a reply streamed in hundreds of
// writes is indexed once, later.
const char *const kTrigramTriggers[] = {
    "CREATE TRIGGER IF NOT EXISTS message_trigrams_ai AFTER INSERT ON messages "
    "WHEN NOT EXISTS (SELECT 1 FROM message_trigrams_deferring) BEGIN "
    "INSERT INTO message_trigrams (rowid, content) VALUES (new.id, new.content); END",

    "CREATE TRIGGER IF NOT EXISTS message_trigrams_ai_deferred AFTER INSERT ON messages "
    "WHEN EXISTS (SELECT 1 FROM message_trigrams_deferring) BEGIN "
    "INSERT OR IGNORE INTO message_trigrams_stale (id) VALUES (new.id); END",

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

// One row per bulk write in progress; only ever present inside that write's transaction.
const char *const kCreateDeferring = "CREATE TABLE IF NOT EXISTS message_trigrams_deferring (id INTEGER PRIMARY KEY)";

// Marked texts indexed per statement of a slice.
constexpr int kRowsPerStatement = 32;
// A slice's length (a write of the event loop waits for one slice at most), and the pause
// after it, in which such a write takes the lock.
constexpr int kSliceMs = 20;
constexpr int kPauseMs = 5;
// Before a job's first slice: the reads that follow a bulk write (opening the chat) go first.
constexpr int kFirstSliceDelayMs = 50;

// Connections with an indexing job on the event loop.
std::vector<std::weak_ptr<SqlConnection>> &runningJobs() {
    static std::vector<std::weak_ptr<SqlConnection>> jobs;
    return jobs;
}

bool sameConnection(const std::weak_ptr<SqlConnection> &a, const std::weak_ptr<SqlConnection> &b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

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
    if (exists(db, "message_trigrams") && exists(db, "message_trigrams_au")) {
        const bool deferred = exists(db, "message_trigrams_ai_deferred");
        if (deferred && exists(db, "message_trigrams_stale") && exists(db, "message_trigrams_deferring")) {
            // A bulk write's mark never outlives its transaction; a file from elsewhere may differ.
            if (db.queryValue("SELECT EXISTS (SELECT 1 FROM message_trigrams_deferring)").get<qint64>())
                db.execute("DELETE FROM message_trigrams_deferring");
            return;
        }
        if (!deferred) {
            // An index kept by a build that indexed every insert at once: the insert trigger changes.
            db.transaction([&] {
                db.execute("CREATE TABLE IF NOT EXISTS message_trigrams_stale (id INTEGER PRIMARY KEY)");
                db.execute(kCreateDeferring);
                db.execute("DROP TRIGGER IF EXISTS message_trigrams_ai");
                for (const char *sql : kTrigramTriggers) db.execute(sql);
            });
            return;
        }
        // This build's index without a table of its marks (which its triggers name, so every
        // write of a message would fail): which entries are stale is lost, it is built again.
    }
    qDebug() << "DbService - indexing message texts for search";
    db.transaction([&] {
        db.execute("DROP TABLE IF EXISTS message_trigrams");
        db.execute("DROP TABLE IF EXISTS message_trigrams_stale");
        db.execute("DROP TABLE IF EXISTS message_trigrams_deferring");
        db.execute("CREATE VIRTUAL TABLE message_trigrams USING fts5(content, content='messages', "
                   "content_rowid='id', tokenize='trigram')");
        db.execute("CREATE TABLE message_trigrams_stale (id INTEGER PRIMARY KEY)");
        db.execute(kCreateDeferring);
        db.execute("INSERT INTO message_trigrams (message_trigrams) VALUES ('rebuild')");
        for (const char *sql : kTrigramTriggers) db.execute(sql);
    });
}

void DbSideIndexes::drop(SqlConnection &db) {
    db.transaction([&] {
        for (const char *trigger : {"message_counts_ai", "message_counts_ad", "message_counts_au", "message_trigrams_ai",
                                    "message_trigrams_ai_deferred", "message_trigrams_ad", "message_trigrams_au"})
            db.execute(std::string("DROP TRIGGER IF EXISTS ") + trigger);
        for (const char *table :
             {"message_counts", "message_trigrams", "message_trigrams_stale", "message_trigrams_deferring"})
            db.execute(std::string("DROP TABLE IF EXISTS ") + table);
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

namespace {
bool hasWildcards(const QString &keyword) {
    return keyword.contains(QLatin1Char('%')) || keyword.contains(QLatin1Char('_'));
}
} // namespace

const char *DbSideIndexes::indexedCondition(const QString &keyword) {
    if (hasWildcards(keyword)) return "id IN (SELECT rowid FROM message_trigrams WHERE content LIKE ?)";
    return "id IN (SELECT rowid FROM message_trigrams WHERE message_trigrams MATCH ?)";
}

QString DbSideIndexes::candidateArgument(const QString &keyword) {
    if (hasWildcards(keyword)) return QLatin1Char('%') + keyword + QLatin1Char('%');
    // One quoted string of the query language: the whole keyword, quotes doubled.
    QString phrase = keyword;
    phrase.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + phrase + QLatin1Char('"');
}

bool DbSideIndexes::beginDeferred(SqlConnection &db) {
    try {
        db.execute("INSERT INTO message_trigrams_deferring DEFAULT VALUES");
        return true;
    } catch (const SqlError &e) {
        qWarning().noquote() << "DbService - bulk write indexed at once:" << e.what();
        return false;
    }
}

void DbSideIndexes::endDeferred(SqlConnection &db) {
    db.execute("DELETE FROM message_trigrams_deferring WHERE id = (SELECT MAX(id) FROM message_trigrams_deferring)");
}

bool DbSideIndexes::hasMarked(SqlConnection &db) {
    return db.queryValue("SELECT EXISTS (SELECT 1 FROM message_trigrams_stale)").get<qint64>() != 0;
}

bool DbSideIndexes::indexMarked(SqlConnection &db, int budgetMs) {
    QElapsedTimer timer;
    timer.start();
    bool left = false;
    const SqlArgs rows{qint64(kRowsPerStatement)};
    db.transaction([&] {
        do {
            db.execute("INSERT INTO message_trigrams (rowid, content) SELECT id, content FROM messages "
                       "WHERE id IN (SELECT id FROM message_trigrams_stale ORDER BY id LIMIT ?)",
                       rows);
            db.execute("DELETE FROM message_trigrams_stale "
                       "WHERE id IN (SELECT id FROM message_trigrams_stale ORDER BY id LIMIT ?)",
                       rows);
            left = hasMarked(db);
        } while (left && timer.elapsed() < budgetMs);
    });
    return left;
}

void DbSideIndexes::indexMarkedLater(const SqlConnectionPtr &db) {
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || !db || db->isClosed()) return;
    auto &jobs = runningJobs();
    std::erase_if(jobs, [](const std::weak_ptr<SqlConnection> &job) { return job.expired(); });
    const std::weak_ptr<SqlConnection> weak = db;
    for (const auto &job : jobs)
        if (sameConnection(job, weak)) return;
    jobs.push_back(weak);
    QTimer::singleShot(kFirstSliceDelayMs, app, [weak] { fireAndForget(indexStep(weak)); });
}

QCoro::Task<> DbSideIndexes::indexStep(std::weak_ptr<SqlConnection> weak) {
    bool again = false;
    QString path;
    if (const SqlConnectionPtr db = weak.lock(); db && !db->isClosed()) path = db->path();
    if (!path.isEmpty()) {
        try {
            again = co_await SqlWorker::run<bool>(
                path, &DbPageCache::apply,
                [](SqlConnection &db, const SqlWorker::Job &) { return indexMarked(db, kSliceMs); });
        } catch (const std::exception &e) {
            // The marked texts stay readable by searches; the next search starts a new job.
            // A connection closed meanwhile stopped the slice on purpose.
            const SqlConnectionPtr db = weak.lock();
            if (db && !db->isClosed()) qWarning().noquote() << "DbService - indexing marked texts stopped:" << e.what();
            again = false;
        }
    }
    if (const SqlConnectionPtr db = weak.lock(); !db || db->isClosed()) again = false;
    QCoreApplication *app = QCoreApplication::instance();
    if (!again || !app) {
        std::erase_if(runningJobs(), [&](const std::weak_ptr<SqlConnection> &job) {
            return job.expired() || sameConnection(job, weak);
        });
        co_return;
    }
    QTimer::singleShot(kPauseMs, app, [weak] { fireAndForget(indexStep(weak)); });
}
