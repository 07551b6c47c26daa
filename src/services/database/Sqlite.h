#pragma once
// The small SQLite layer every database service shares: one connection per file path
// (opened with a schema version and create / upgrade / open callbacks), prepared statements
// with bound values only, synchronous transactions (savepoints when nested) and batches.
// Everything runs on the event loop, except the database worker's own connections
// (SqlWorker); a transaction body is a plain synchronous block.

#include "core/Json.h"
#include "services/database/SqlFwd.h"

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

struct sqlite3;
class QTimer;
struct sqlite3_backup;
struct sqlite3_stmt;

// Any failure of the layer or of SQLite. The text names what failed, never a bound value;
// it is SQLite's own (with the code and the statement) unless made with inWords.
class SqlError : public std::runtime_error {
public:
    explicit SqlError(const QString &message, int code = 1);
    // A failure whose message is already in words for the user (the folder that cannot be
    // written); SQLite's own text was logged where it came.
    static SqlError inWords(const QString &message, int code);
    int code() const { return m_code; }
    // SQLite found no room to write (SQLITE_FULL: the disk or the file's size limit).
    bool isDiskFull() const;
    // What a screen shows: the message made with inWords, else what the failure means for
    // the user, by its code, in the language in effect ("The database cannot be read: the
    // file is damaged"), never SQLite's text or the statement.
    QString shownText() const;

private:
    int m_code;
    bool m_inWords = false;
};

// The text a screen shows for a failure: a database failure as SqlError::shownText gives it,
// its SQLite text and statement written to the log alone; any other failure its own text
// after `otherPrefix` (the "Exception: " of screens that show one).
QString shownFailureText(const std::exception &error, const QString &otherPrefix = {});

// One bound value: NULL, integer, real or text.
class SqlValue {
public:
    SqlValue() = default;
    SqlValue(std::nullptr_t) {}
    SqlValue(int v) : m_value(qint64(v)) {}
    SqlValue(qint64 v) : m_value(v) {}
    SqlValue(bool v) : m_value(qint64(v ? 1 : 0)) {}
    SqlValue(double v) : m_value(v) {}
    SqlValue(const char *v) : m_value(std::string(v)) {}
    SqlValue(std::string v) : m_value(std::move(v)) {}
    SqlValue(const QString &v) : m_value(v.toStdString()) {}
    // null, booleans (as 0 / 1), numbers and text; arrays and objects are bound as their
    // compact JSON text.
    static SqlValue fromJson(const Json &value);

    using Storage = std::variant<std::monostate, qint64, double, std::string>;
    const Storage &storage() const { return m_value; }

private:
    Storage m_value;
};

using SqlArgs = std::vector<SqlValue>;
// A result row: column name -> value (integer, real, text or null) in column order.
using SqlRow = Json;

// Statements collected to run together (in one transaction, results not collected).
class SqlBatch {
public:
    void add(std::string sql, SqlArgs args = {});
    bool empty() const { return m_items.empty(); }
    size_t size() const { return m_items.size(); }

private:
    friend class SqlConnection;
    struct Item {
        std::string sql;
        SqlArgs args;
    };
    std::vector<Item> m_items;
};

// How a versioned open brings a file to its schema version. The callbacks that change the
// schema run in one transaction together with the new user version.
struct SqlOpenOptions {
    int version = 0;
    std::function<void(SqlConnection &, int version)> onCreate;                     // user version 0
    std::function<void(SqlConnection &, int oldVersion, int newVersion)> onUpgrade; // below version
    // A file of a newer schema: no schema change, the user version stays; may only log.
    std::function<void(SqlConnection &, int fileVersion, int version)> onNewerVersion;
    std::function<void(SqlConnection &)> onOpen; // after every successful open, outside the transaction
};

// A copy of a database being made in steps (SQLite's online backup), so that the event loop
// keeps running between them. Writes through the source connection between steps are
// carried into the copy; a write through another connection makes the copy start over.
// The source connection must outlive it.
class SqlBackup {
public:
    ~SqlBackup();
    SqlBackup(const SqlBackup &) = delete;
    SqlBackup &operator=(const SqlBackup &) = delete;

    // Copies up to `pages` more pages; true once the copy is complete (the target is then
    // closed). Throws SqlError on failure.
    bool step(int pages);
    int remainingPages() const;
    int totalPages() const;

private:
    friend class SqlConnection;
    SqlBackup() = default;
    sqlite3 *m_target = nullptr;
    sqlite3_backup *m_backup = nullptr;
    bool m_done = false;
};

// The database worker's part in the life of a shared connection, set by the worker when it
// starts (SqlWorker): closing a file first stops the worker's tasks on it and closes its
// connection there; a passive checkpoint of a file the worker writes runs there.
class SqlFileWorker {
public:
    virtual ~SqlFileWorker() = default;
    // Stops the file's tasks and closes the worker's connection to it (waits for that).
    virtual void closeFile(const QString &path) = 0;
    // Queues a passive checkpoint of the file on the worker's connection; false when the
    // worker has none (checkpoint it here).
    virtual bool checkpointOnWorker(const QString &path) = 0;
};

class SqlConnection {
public:
    ~SqlConnection();
    SqlConnection(const SqlConnection &) = delete;
    SqlConnection &operator=(const SqlConnection &) = delete;

    // The connection already open for this path, or a new one (WAL journal,
    // synchronous=NORMAL, foreign keys off). A failed open keeps nothing open; one that cannot
    // write (a read-only data folder) fails with "The data folder cannot be written: " and the
    // folder, SQLite's own text only logged. The WAL is not
    // checkpointed inside a commit (that syncs the disk in the middle of a write): a passive
    // checkpoint runs once writes pause, and inline only when the WAL passes a bound.
    static SqlConnectionPtr open(const QString &path, const SqlOpenOptions &options = {});
    // True when the registry holds an open connection for the path.
    static bool isOpen(const QString &path);
    // A connection of its own, outside the registry, that can only read: for databases from
    // outside (a backup archive's copy). Defensive mode, trusted_schema off, no extensions,
    // no triggers or views run; the file is opened immutable, so nothing is written beside it.
    static SqlConnectionPtr openReadOnly(const QString &path);
    // A read-write connection of its own, outside the registry, in the file's own journal
    // mode (a staged copy that is changed off the event loop).
    static SqlConnectionPtr openPrivate(const QString &path);

    // The database worker's connection to a file the registry holds open, used by the
    // worker's thread alone: the same journal, synchronous mode and busy handling as the
    // shared one, no schema step, no idle timer (it checkpoints only at the WAL bound; the
    // shared connection's idle checkpoint takes the rest). Not listed in the registry;
    // closeBeside ends it.
    static SqlConnectionPtr openBeside(const QString &path);
    // Closes a connection of openBeside (no checkpoint: the shared connection does that).
    void closeBeside();
    // While set and true, every statement of this connection is interrupted (SQLITE_INTERRUPT)
    // and the open transaction rolls back: a worker task whose file closes.
    void setStopFlag(const std::atomic<bool> *stop);

    // Starts copying this database into a new file at `target` (replaced), a scratch copy
    // written without journal or syncs; see SqlBackup.
    std::unique_ptr<SqlBackup> backupTo(const QString &target);

    QString path() const { return m_path; }
    bool isClosed() const { return m_db == nullptr; }
    // Checkpoints the WAL into the file, closes the handle and leaves the registry. Every
    // later statement on this object fails with "database is closed". Closing twice does
    // nothing.
    void close();
    // PRAGMA wal_checkpoint(TRUNCATE): the file alone holds every committed row.
    void checkpoint();
    // WAL pages written since the last checkpoint that moved them all into the file.
    int pendingWalPages() const { return m_walPages; }
    // True while a checkpoint waits for writes to pause.
    bool idleCheckpointPending() const;

    // Pages the WAL may hold before a commit checkpoints it inline.
    static constexpr int kWalPageBound = 8192;
    // Quiet time after the last commit before the passive checkpoint.
    static constexpr int kIdleCheckpointMs = 750;
    // For tests: another bound; 0 restores kWalPageBound.
    static void setWalPageBound(int pages);

    // Runs one statement; returns the number of changed rows.
    int execute(const std::string &sql, const SqlArgs &args = {});
    // Runs an INSERT; returns the new row id.
    qint64 insert(const std::string &sql, const SqlArgs &args = {});
    std::vector<SqlRow> query(const std::string &sql, const SqlArgs &args = {});
    // The rows one at a time, no row built: body reads each through the statement (SQLite's
    // sqlite3_column_* calls, or columnValue), which stays valid only during that call. For
    // large reads that keep a few values of each row.
    void forEachRow(const std::string &sql, const SqlArgs &args, const std::function<void(sqlite3_stmt *)> &body);
    // A column of the current row as query() gives it.
    static Json columnValue(sqlite3_stmt *stmt, int column);
    // The first column of the first row, or null.
    Json queryValue(const std::string &sql, const SqlArgs &args = {});
    // Runs statement text without values (schema statements, possibly several).
    void executeScript(const std::string &sql);

    // Copies the rows `select` yields on `source` (another connection, such as an archive's
    // read-only one) into `columns` of `table` here: each row's values, in the select's column
    // order, as stored (integers, reals, texts and blobs bit for bit, no conversion), rows
    // inserted in the order the select yields them. The select must yield one column for
    // each name; names are quoted identifiers, never values. Rows go in several to a
    // statement (a statement with triggers journals every page it changes, once per
    // statement). Returns the rows copied; run it inside a transaction to make the copy one
    // unit. With `ascendingColumn` (an index into `columns`), the copy stops at the first row
    // whose value there sorts before the previous row's (SQLite's order, binary collation)
    // and returns -1; the rows before it are already inserted: roll the transaction back.
    qint64 copyRows(SqlConnection &source, const std::string &select, const SqlArgs &selectArgs,
                    const std::string &table, const std::vector<std::string> &columns, int ascendingColumn = -1);
    // Rows a statement of copyRows inserts at most.
    static constexpr int kCopyRowsPerStatement = 64;

    // Runs body inside a transaction (BEGIN IMMEDIATE), or a savepoint when one is already
    // open. An exception rolls back the block and propagates. The body must be synchronous.
    template <class Body>
    void transaction(Body &&body) {
        static_assert(std::is_void_v<std::invoke_result_t<Body &>>,
                      "a transaction body is a synchronous block returning nothing");
        beginBlock();
        try {
            body();
        } catch (...) {
            rollbackBlock();
            throw;
        }
        commitBlock();
    }
    bool inTransaction() const { return m_depth > 0; }

    // Runs every statement of the batch in one transaction (or savepoint).
    void commitBatch(const SqlBatch &batch);

    int userVersion();

    // For tests: called with the text of every statement before it runs; a hook that
    // throws makes that statement fail. An empty hook removes it.
    using StatementHook = std::function<void(const std::string &sql)>;
    static void setStatementHook(StatementHook hook);

    // The database worker of every shared connection (null: none has started yet).
    static void setFileWorker(SqlFileWorker *worker);

private:
    explicit SqlConnection(QString path);
    sqlite3_stmt *prepare(const std::string &sql);
    void bindAll(sqlite3_stmt *stmt, const SqlArgs &args, const std::string &sql);
    void runControl(const std::string &sql);
    SqlError errorFor(int rc, const std::string &sql) const;
    void requireOpen() const;
    void beginBlock();
    void commitBlock();
    void rollbackBlock();
    void runVersioned(const SqlOpenOptions &options);
    void closeHandle();
    static int onWalCommit(void *self, sqlite3 *db, const char *name, int pages);
    static int onBusy(void *self, int attempts);
    void configureHandle();
    void passiveCheckpoint();
    // True when this connection committed within the last kIdleCheckpointMs (a worker's).
    bool committedLately() const;
    // Starts the idle checkpoint of the shared connection of the path again, on the event loop.
    static void restartIdleCheckpointLater(const QString &path);
    friend class SqlWorker; // checkpoints a file on its own connection

    QString m_path;
    sqlite3 *m_db = nullptr;
    int m_depth = 0;
    int m_walPages = 0;
    bool m_beside = false;                                      // a worker connection (openBeside)
    qint64 m_busySinceMs = 0;                                   // when the current wait for a lock began
    qint64 m_lastCommitMs = 0;                                  // a worker connection's last commit
    std::atomic<const std::atomic<bool> *> m_stopFlag{nullptr}; // see setStopFlag
    std::unique_ptr<QTimer> m_idleCheckpoint;
    std::unordered_map<std::string, sqlite3_stmt *> m_cache; // prepared statements by text
};
