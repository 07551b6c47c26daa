/*
 * Opens, configures and closes SQLite connections, runs their statements and turns SQLite's
 * failures into SqlError. Shared connections live in a registry keyed by absolute path, while
 * read-only, private and worker connections stay outside it and belong to whoever opened them. A
 * statement goes to the hook, is prepared or found in a cache by its text, has its values bound,
 * is stepped, and is reset when its scope ends. Transactions nest by depth: the outermost is a
 * real one, inner ones are savepoints. Commits land in the write-ahead log, and a commit hook
 * decides whether its pages move into the file at once or after a pause without commits. Closing a
 * shared connection first stops the worker on that file, then checkpoints, then leaves the
 * registry.
 */
#include "services/database/Sqlite.h"
#include "l10n/L.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <limits>
#include <sqlite3.h>
#include <string_view>

namespace {

// The limit is enforced by dropping the whole cache: with 64 texts cached, preparing another
// finalizes those 64 and keeps just the new one. A statement pointer obtained earlier is dead
// after that, which copyRows has to allow for.
constexpr size_t kMaxCachedStatements = 64;

// The map holds a strong reference, so a shared connection outlives its users until close() erases
// it. It has no lock of its own, which is why restartIdleCheckpointLater moves to the
// application's thread before reading it.
QHash<QString, SqlConnectionPtr> &registry() {
    static QHash<QString, SqlConnectionPtr> connections;
    return connections;
}

// Null until a worker registers, and null again once it is gone; close() and passiveCheckpoint()
// then do their work on the calling connection.
std::atomic<SqlFileWorker *> &fileWorker() {
    static std::atomic<SqlFileWorker *> worker{nullptr};
    return worker;
}

SqlConnection::StatementHook &statementHook() {
    static SqlConnection::StatementHook hook;
    return hook;
}

void runHook(const std::string &sql) {
    if (statementHook()) statementHook()(sql);
}

// Relative and absolute spellings of a path must give one key, or a file would get two shared
// connections. ":memory:" is kept as it is, since making it absolute would turn it into a file
// name in the current folder.
QString registryKey(const QString &path) {
    if (path == QLatin1String(":memory:")) return path;
    return QFileInfo(path).absoluteFilePath();
}

// A database that cannot be opened for writing (SQLite's "unable to open database file" or
// "attempt to write a readonly database", as in a read-only data folder): the error names the
// folder in place of SQLite's text, which is logged.
bool cannotWrite(int code) {
    // An extended code carries its primary code in the low byte: SQLITE_READONLY_DIRECTORY is
    // 1544, and 1544 & 0xff is 8, SQLITE_READONLY.
    const int primary = code & 0xff;
    return primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY || primary == SQLITE_PERM;
}

[[noreturn]] void throwOpenFailure(const QString &key, const QString &text, int code) {
    if (key != QLatin1String(":memory:") && cannotWrite(code)) {
        qWarning().noquote() << "SQLite - cannot open" << key << "for writing:" << text;
        const QString folder = QDir::toNativeSeparators(QFileInfo(key).absolutePath());
        // inWords marks the text as already meant for the user, so shownText returns it unchanged
        // instead of choosing a sentence by code.
        throw SqlError::inWords(L("数据文件夹无法写入：%1", "The data folder cannot be written: %1").arg(folder), code);
    }
    throw SqlError(text, code);
}

// Resets (and clears the bindings of) a cached statement when it leaves scope.
class StatementScope {
public:
    explicit StatementScope(sqlite3_stmt *stmt) : m_stmt(stmt) {}
    ~StatementScope() {
        // A statement left without a reset keeps its read transaction open, which holds back
        // checkpoints. Clearing the bindings frees the copied texts, which a cached statement
        // would otherwise keep until its next use.
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    StatementScope(const StatementScope &) = delete;
    StatementScope &operator=(const StatementScope &) = delete;

private:
    sqlite3_stmt *m_stmt;
};

// Takes the value in its stored type, without conversion. The statement must stand on a row.
Json columnValue(sqlite3_stmt *stmt, int i) {
    switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER: return Json(qint64(sqlite3_column_int64(stmt, i)));
    case SQLITE_FLOAT: return Json(sqlite3_column_double(stmt, i));
    case SQLITE_TEXT: {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, i));
        // The text is fetched before its length, the order SQLite asks for, since fetching may
        // convert the value. The explicit length keeps texts with embedded zero bytes whole.
        return Json(std::string(text, size_t(sqlite3_column_bytes(stmt, i))));
    }
    case SQLITE_BLOB: {
        const auto *bytes = static_cast<const std::uint8_t *>(sqlite3_column_blob(stmt, i));
        const int size = sqlite3_column_bytes(stmt, i);
        return Json::binary(std::vector<std::uint8_t>(bytes, bytes + size));
    }
    default: return Json(nullptr);
    }
}

// How long a statement waits for the other connection's write to end before it fails busy.
constexpr qint64 kBusyWaitMs = 5000;

// A steady clock, so that a change of the system time neither cuts short nor stretches the busy
// wait and the idle pause.
qint64 steadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Progress handler: a non-zero answer makes SQLite abort the running statement with
// SQLITE_INTERRUPT. Relaxed order is enough because no other data is read on the strength of the
// flag.
int stopRequested(void *flag) { return static_cast<const std::atomic<bool> *>(flag)->load(std::memory_order_relaxed); }

int &walPageBound() {
    static int bound = SqlConnection::kWalPageBound;
    return bound;
}

} // namespace

// The message is stored as UTF-8, and code that shows what() has to decode it as such. The code is
// kept whole, extended part included; comparisons mask it first.
SqlError::SqlError(const QString &message, int code) : std::runtime_error(message.toStdString()), m_code(code) {}

bool SqlError::isDiskFull() const { return (m_code & 0xff) == SQLITE_FULL; }

SqlError SqlError::inWords(const QString &message, int code) {
    SqlError error(message, code);
    error.m_inWords = true;
    return error;
}

// The sentence depends on the primary code alone: SQLITE_IOERR_SHORT_READ is 522, and 522 & 0xff
// is 10, so it reads as a disk error. The technical text stays in what().
QString SqlError::shownText() const {
    if (m_inWords) return QString::fromUtf8(what());
    switch (m_code & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return L("数据库无法读取：文件已损坏", "The database cannot be read: the file is damaged");
    case SQLITE_FULL: return L("数据库无法写入：磁盘已满", "The database cannot be written: the disk is full");
    case SQLITE_IOERR: return L("数据库无法读写：磁盘出错", "The database cannot be read or written: a disk error");
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return L("数据库正忙，请稍后再试", "The database is busy; try again in a moment");
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_PERM: return L("数据库无法打开", "The database cannot be opened");
    case SQLITE_CONSTRAINT: return L("数据库拒绝了这项更改", "The database refused this change");
    case SQLITE_MISUSE: return L("数据库已关闭或尚未打开", "The database is closed or not open");
    default: return L("数据库无法读取或写入", "The database cannot be read or written");
    }
}

// SQLite's text can contain the statement, so it goes to the log and the user gets shownText.
// otherPrefix is put before the messages of other exceptions and is not used for an SqlError.
QString shownFailureText(const std::exception &error, const QString &otherPrefix) {
    const auto *sql = dynamic_cast<const SqlError *>(&error);
    if (!sql) return otherPrefix + QString::fromUtf8(error.what());
    qWarning().noquote() << "Database failure:" << error.what();
    return sql->shownText();
}

SqlValue SqlValue::fromJson(const Json &value) {
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: return {};
    case Json::value_t::boolean: return SqlValue(value.get<bool>());
    case Json::value_t::number_integer: return SqlValue(value.get<qint64>());
    case Json::value_t::number_unsigned: {
        const auto v = value.get<std::uint64_t>();
        // SQLite integers are signed 64-bit. A larger value is stored as a floating-point number
        // and loses its last digits: 18446744073709551615 becomes about 1.8446744073709552e19.
        if (v > std::uint64_t(std::numeric_limits<qint64>::max())) return SqlValue(double(v));
        return SqlValue(qint64(v));
    }
    case Json::value_t::number_float: return SqlValue(value.get<double>());
    case Json::value_t::string: return SqlValue(value.get<std::string>());
    // Arrays and objects are stored as their compact JSON text, such as {"a":1}. A binary value
    // ends here too and becomes text, not a blob.
    default: return SqlValue(value.dump());
    }
}

// Nothing runs yet: the statements wait here in order until commitBatch executes them in one
// transaction.
void SqlBatch::add(std::string sql, SqlArgs args) {
    m_items.emplace_back();
    m_items.back().sql = std::move(sql);
    m_items.back().args = std::move(args);
}

void SqlConnection::setStatementHook(StatementHook hook) { statementHook() = std::move(hook); }

void SqlConnection::setFileWorker(SqlFileWorker *worker) { fileWorker().store(worker); }

// Zero or a negative number restores the default bound. The setting applies to all connections of
// the process.
void SqlConnection::setWalPageBound(int pages) { walPageBound() = pages > 0 ? pages : kWalPageBound; }

// The path is stored in the form the opener made of it. For shared and worker connections this is
// the registry key, by which close() and restartIdleCheckpointLater find the shared entry again.
SqlConnection::SqlConnection(QString path) : m_path(std::move(path)) {}

// Releases the handle without the checkpoint and the stopping of worker tasks that close() does,
// as those can throw.
SqlConnection::~SqlConnection() { closeHandle(); }

bool SqlConnection::isOpen(const QString &path) { return registry().contains(registryKey(path)); }

// Returns the shared connection of the file, opening it on first use. A failure at any step
// releases the handle and leaves no registry entry, so a later call starts afresh.
SqlConnectionPtr SqlConnection::open(const QString &path, const SqlOpenOptions &options) {
    const QString key = registryKey(path);
    // For a file already open the options are ignored: no version check and no onOpen call happen
    // a second time.
    if (auto it = registry().find(key); it != registry().end()) return it.value();

    SqlConnectionPtr conn(new SqlConnection(key));
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(key.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
        // SQLite hands back a handle even when opening fails, and it must be closed; the message
        // is read from it first. Closing null, as after running out of memory, does nothing.
        sqlite3_close_v2(db);
        throwOpenFailure(key, QStringLiteral("cannot open database %1: %2").arg(key, message), rc);
    }
    conn->m_db = db;
    try {
        conn->configureHandle();
        // A QTimer needs an event loop on its thread. Without one the connection gets no timer,
        // and onWalCommit then checkpoints at each commit instead.
        if (QAbstractEventDispatcher::instance()) {
            conn->m_idleCheckpoint = std::make_unique<QTimer>();
            conn->m_idleCheckpoint->setSingleShot(true);
            conn->m_idleCheckpoint->setInterval(kIdleCheckpointMs);
            // The connection owns the timer, so a raw pointer is valid whenever it fires. A shared
            // pointer in the lambda would form a cycle and keep the connection alive for good.
            SqlConnection *raw = conn.get();
            QObject::connect(conn->m_idleCheckpoint.get(), &QTimer::timeout, [raw] { raw->passiveCheckpoint(); });
        }
        // The order matters: onOpen runs on a schema that has already been created or upgraded.
        // With version 0 the stored version is not looked at.
        if (options.version > 0) conn->runVersioned(options);
        if (options.onOpen) options.onOpen(*conn);
    } catch (const SqlError &e) {
        conn->closeHandle();
        // SQLite may open a write-protected file read-only without an error, and the failure then
        // shows at the first write. Sending it through throwOpenFailure gives it the same folder
        // message as a failed open.
        throwOpenFailure(key, QString::fromUtf8(e.what()), e.code());
    } catch (...) {
        conn->closeHandle();
        throw;
    }
    // Registered last, so a connection that is half set up is not handed out. The callbacks above
    // must use the connection they are given: open() on the same path would not find it yet.
    registry().insert(key, conn);
    return conn;
}

namespace {

// The name may be a percent-encoded URI, so errors show the separate readable path. SQLite's
// message is copied out before the failed handle is closed.
sqlite3 *openHandle(const QByteArray &name, int flags, const QString &shown) {
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(name.constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
        sqlite3_close_v2(db);
        throw SqlError(QStringLiteral("cannot open database %1: %2").arg(shown, message), rc);
    }
    sqlite3_extended_result_codes(db, 1);
    return db;
}

} // namespace

// Opens a file for reading alone and gives the caller sole ownership. With immutable=1 SQLite
// takes no locks and does not notice changes, so the file must not be written while this
// connection is open. configureHandle is left out, because switching the journal mode can write to
// the file.
SqlConnectionPtr SqlConnection::openReadOnly(const QString &path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (!QFileInfo(absolute).isFile())
        throw SqlError(QStringLiteral("cannot open database %1: no such file").arg(absolute), SQLITE_CANTOPEN);
    // Encoding keeps characters of the path from being read as URI syntax: "a?b.db" becomes
    // "a%3Fb.db", where a bare "?" would begin the parameters. Slashes are left as separators.
    const QByteArray uri = "file:" + QUrl::toPercentEncoding(absolute, "/") + "?mode=ro&immutable=1";
    SqlConnectionPtr conn(new SqlConnection(absolute));
    conn->m_db = openHandle(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, absolute);
    sqlite3 *db = conn->m_db;
    const std::pair<int, int> settings[] = {
        {SQLITE_DBCONFIG_DEFENSIVE, 1},
        {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
        {SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0},
        {SQLITE_DBCONFIG_ENABLE_TRIGGER, 0},
        {SQLITE_DBCONFIG_ENABLE_VIEW, 0},
    };
    // Each setting has to be accepted. If SQLite refuses one, the open fails rather than going on
    // with triggers, views or extension loading still enabled.
    for (const auto &[option, value] : settings) {
        if (sqlite3_db_config(db, option, value, nullptr) != SQLITE_OK) {
            conn->closeHandle();
            throw SqlError(QStringLiteral("cannot secure the connection to %1").arg(absolute));
        }
    }
    try {
        conn->runControl("PRAGMA trusted_schema=OFF");
        conn->runControl("PRAGMA query_only=ON");
    } catch (...) {
        conn->closeHandle();
        throw;
    }
    return conn;
}

// Set-up shared by registered and worker connections. The busy handler and the commit hook receive
// this object's address, so it must outlive the handle; closeHandle in the destructor sees to
// that.
void SqlConnection::configureHandle() {
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_handler(m_db, &SqlConnection::onBusy, this);
    runControl("PRAGMA journal_mode=WAL");
    // In WAL mode NORMAL syncs at checkpoints, not at each commit. A power failure may lose the
    // latest commits, but the file stays consistent.
    runControl("PRAGMA synchronous=NORMAL");
    runControl("PRAGMA foreign_keys=OFF");
    // Our own commit hook replaces the automatic checkpoint (see onWalCommit).
    sqlite3_wal_hook(m_db, &SqlConnection::onWalCommit, this);
}

// Waits in steps of a millisecond (SQLite's own time-out sleeps up to 100 ms a step): a write
// of the event loop behind a worker's transaction goes on as soon as that one commits.
int SqlConnection::onBusy(void *self, int attempts) {
    // Returning 1 makes SQLite try the lock again; returning 0 lets the statement fail with
    // SQLITE_BUSY.
    auto *conn = static_cast<SqlConnection *>(self);
    const qint64 now = steadyMs();
    // SQLite counts attempts from 0 for each new wait, so the start time is taken anew. For a wait
    // begun at 1000 ms, an attempt at 5999 still sleeps and one at 6000 gives up.
    if (attempts == 0) conn->m_busySinceMs = now;
    if (now - conn->m_busySinceMs >= kBusyWaitMs) return 0;
    // A stopped worker task gives up its wait at once.
    if (const std::atomic<bool> *stop = conn->m_stopFlag.load(); stop && stop->load()) return 0;
    sqlite3_sleep(1);
    return 1;
}

// Opens the worker's own connection, outside the registry and without an idle timer. The create
// flag is absent, so a file that has gone missing is an error and not a new empty database.
SqlConnectionPtr SqlConnection::openBeside(const QString &path) {
    const QString key = registryKey(path);
    SqlConnectionPtr conn(new SqlConnection(key));
    // Keeps passiveCheckpoint from handing the job to the worker: the worker's queued checkpoint
    // runs on this very connection and would otherwise queue itself again instead of doing it.
    conn->m_beside = true;
    conn->m_db = openHandle(key.toUtf8(), SQLITE_OPEN_READWRITE, key);
    try {
        conn->configureHandle();
    } catch (...) {
        conn->closeHandle();
        throw;
    }
    return conn;
}

// Makes no checkpoint. When close() stops the worker, the shared connection checkpoints right
// afterwards.
void SqlConnection::closeBeside() { closeHandle(); }

// Just the raw pointer is kept, so the caller must hold the flag alive until it passes null.
// submit() does so by clearing it before the task releases its flag.
void SqlConnection::setStopFlag(const std::atomic<bool> *stop) {
    requireOpen();
    m_stopFlag.store(stop);
    // SQLite asks the handler about every 1000 steps of its virtual machine, so even one long
    // statement ends soon after a stop. The busy handler checks the flag separately, since no
    // steps run while waiting for a lock.
    if (stop) sqlite3_progress_handler(m_db, 1000, &stopRequested, const_cast<std::atomic<bool> *>(stop));
    else sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
}

SqlConnectionPtr SqlConnection::openPrivate(const QString &path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    SqlConnectionPtr conn(new SqlConnection(absolute));
    conn->m_db = openHandle(absolute.toUtf8(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, absolute);
    sqlite3_busy_timeout(conn->m_db, 5000);
    return conn;
}

// Starts a copy that the caller advances with SqlBackup::step. An earlier file at the target is
// deleted first.
std::unique_ptr<SqlBackup> SqlConnection::backupTo(const QString &target) {
    requireOpen();
    QFile::remove(target);
    std::unique_ptr<SqlBackup> job(new SqlBackup());
    // The job owns the target handle from here on, so its destructor closes it if a later step
    // throws.
    job->m_target = openHandle(target.toUtf8(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, target);
    // A scratch copy: no journal and no syncing at each step's commit.
    sqlite3_exec(job->m_target, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    // The copy reads through this connection's handle, which has to stay open until the job is
    // done. SQLite reports a failure to start on the target handle, hence the message taken from
    // there.
    job->m_backup = sqlite3_backup_init(job->m_target, "main", m_db, "main");
    if (!job->m_backup)
        throw SqlError(QStringLiteral("cannot start the copy: %1").arg(QString::fromUtf8(sqlite3_errmsg(job->m_target))));
    return job;
}

SqlBackup::~SqlBackup() {
    // The backup must be finished before its target handle is closed. After a complete copy both
    // pointers are null and nothing is left to do here.
    if (m_backup) sqlite3_backup_finish(m_backup);
    if (m_target) sqlite3_close_v2(m_target);
}

// Copies up to the given number of pages and answers whether the copy is complete. For 250 pages
// in steps of 100, two calls answer false and the third copies the last 50 and answers true.
bool SqlBackup::step(int pages) {
    if (m_done) return true;
    // Busy and locked are not failures: the caller steps again later. Between steps the source may
    // be written; changes through the same connection are carried into the copy, while those of
    // another connection make SQLite start the copy over.
    const int rc = sqlite3_backup_step(m_backup, pages);
    if (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED) return false;
    if (rc != SQLITE_DONE)
        throw SqlError(QStringLiteral("copying the database failed: %1").arg(QString::fromUtf8(sqlite3_errstr(rc))), rc);
    // Finished here rather than in the destructor so that an error can be reported. Each pointer
    // is cleared at once, otherwise the destructor would release it a second time after a throw.
    const int finish = sqlite3_backup_finish(m_backup);
    m_backup = nullptr;
    const int close = sqlite3_close_v2(m_target);
    m_target = nullptr;
    if (finish != SQLITE_OK || close != SQLITE_OK)
        throw SqlError(
            QStringLiteral("finishing the database copy failed: %1").arg(QString::fromUtf8(sqlite3_errstr(finish))),
            finish);
    m_done = true;
    return true;
}

// SQLite refreshes both numbers during a step. Once the copy is complete both answer 0, so a
// progress display must not divide by the total without checking it.
int SqlBackup::remainingPages() const { return m_backup ? sqlite3_backup_remaining(m_backup) : 0; }
int SqlBackup::totalPages() const { return m_backup ? sqlite3_backup_pagecount(m_backup) : 0; }

void SqlConnection::runVersioned(const SqlOpenOptions &options) {
    const int current = userVersion();
    if (current == options.version) return;
    // A file written with a higher version keeps its number and its schema. The callback decides
    // what to do, for instance by throwing to refuse the open.
    if (current > options.version) {
        if (options.onNewerVersion) options.onNewerVersion(*this, current, options.version);
        return;
    }
    // The schema change and the new number commit together. If a callback throws, both roll back
    // and the next open tries again from the old version.
    transaction([&] {
        // A new file has user_version 0. An upgrade is one call for the whole span: with 3 stored
        // and 5 wanted, onUpgrade receives 3 and 5 and has to cover both steps.
        if (current == 0) {
            if (options.onCreate) options.onCreate(*this, options.version);
        } else if (options.onUpgrade) {
            options.onUpgrade(*this, current, options.version);
        }
        // The version is our own integer, never outside data.
        runControl("PRAGMA user_version = " + std::to_string(options.version));
    });
}

// Runs after each commit that wrote to the log; pages is the length of the whole log, not of this
// commit.
int SqlConnection::onWalCommit(void *self, sqlite3 *, const char *, int pages) {
    auto *conn = static_cast<SqlConnection *>(self);
    conn->m_walPages = pages;
    if (conn->m_beside) conn->m_lastCommitMs = steadyMs();
    // A long log, or a connection without any timer to wait for, is checkpointed at once. With the
    // bound set to 100, a commit that leaves 40 pages just restarts the pause, and one that leaves
    // 100 moves them now. Starting a running timer begins its interval again, so steady writing
    // postpones the checkpoint until the bound is reached.
    if (pages >= walPageBound() || (!conn->m_idleCheckpoint && !conn->m_beside)) conn->passiveCheckpoint();
    else if (conn->m_idleCheckpoint) conn->m_idleCheckpoint->start();
    // A worker's commit is a write of the file too: the pause before the checkpoint counts
    // from it, so the pages of a bulk write are not moved right after it, ahead of the task
    // (a search) that follows it.
    else if (conn->m_beside) restartIdleCheckpointLater(conn->m_path);
    // A failed checkpoint must not surface here: an error code would make the statement report
    // failure although its transaction is committed.
    return SQLITE_OK;
}

// onWalCommit sets the time for worker connections alone; 0 means no commit so far and answers
// false.
bool SqlConnection::committedLately() const {
    return m_lastCommitMs > 0 && steadyMs() - m_lastCommitMs < kIdleCheckpointMs;
}

void SqlConnection::restartIdleCheckpointLater(const QString &path) {
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) return;
    // The registry and the timers are used on the application's thread, while this may be called
    // on the worker. The path travels instead of a pointer, because the connection can be closed
    // before the call arrives; it is looked up again there.
    QMetaObject::invokeMethod(
        app,
        [path] {
            const auto it = registry().constFind(path);
            if (it != registry().constEnd() && it.value()->m_idleCheckpoint && !it.value()->isClosed())
                it.value()->m_idleCheckpoint->start();
        },
        Qt::QueuedConnection);
}

bool SqlConnection::idleCheckpointPending() const { return m_idleCheckpoint && m_idleCheckpoint->isActive(); }

// Moves logged pages into the file without waiting for readers or writers. It may be called at any
// time, also on a closed connection.
void SqlConnection::passiveCheckpoint() {
    if (m_idleCheckpoint) m_idleCheckpoint->stop();
    if (!m_db) return;
    // A file the database worker writes is checkpointed there: moving a bulk write's pages
    // into the file (and syncing it) would hold the window.
    SqlFileWorker *worker = m_beside ? nullptr : fileWorker().load();
    // The worker has accepted the job but not necessarily run it. The count is set to 0 in
    // advance, and the next commit on this connection replaces it with the real length.
    if (worker && worker->checkpointOnWorker(m_path)) {
        m_walPages = 0;
        return;
    }
    // SQLite fills in the length of the log and how much of it has reached the file: 120 and 90
    // leave 30 pages. Outside WAL mode both are -1, which gives 0.
    int log = 0, done = 0;
    const int rc = sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &done);
    // Pages a reader still holds stay for the next commit's checkpoint.
    if (rc == SQLITE_OK) m_walPages = std::max(0, log - done);
}

// Can be called repeatedly; after the first call there is no handle left to release.
void SqlConnection::closeHandle() {
    if (m_idleCheckpoint) m_idleCheckpoint->stop();
    if (!m_db) return;
    // Statements go before the handle. sqlite3_close_v2 would otherwise keep the connection half
    // alive, with its file open, until the last one is finalized.
    for (auto &entry : m_cache) sqlite3_finalize(entry.second);
    m_cache.clear();
    sqlite3_close_v2(m_db);
    m_db = nullptr;
    // Closing rolls back a transaction still open, so the depth starts again at 0.
    m_depth = 0;
}

// Ends the connection for all its holders: the object stays valid for those with a pointer, but
// its statements then throw "database is closed". A second call does nothing.
void SqlConnection::close() {
    if (!m_db) return;
    if (m_depth > 0) throw SqlError(QStringLiteral("cannot close the database inside a transaction"));
    // The worker's tasks on this file stop (rolled back) and its connection goes first, so
    // that the checkpoint below takes every page and nothing writes the file afterwards.
    if (SqlFileWorker *worker = m_beside ? nullptr : fileWorker().load()) worker->closeFile(m_path);
    try {
        // A failed checkpoint does not stop the closing. Committed pages stay in the log, and
        // SQLite reads them from there at the next open.
        checkpoint();
    } catch (const SqlError &e) {
        qWarning().noquote() << "SqlConnection.close - checkpoint failed:" << e.what();
    }
    closeHandle();
    auto it = registry().find(m_path);
    // A private or read-only connection to the same path must not remove the shared one's entry,
    // hence the comparison with this. The erase may drop the last reference and destroy this
    // object, so nothing may follow it.
    if (it != registry().end() && it.value().get() == this) registry().erase(it);
}

void SqlConnection::checkpoint() {
    requireOpen();
    // TRUNCATE, unlike the passive form, waits through the busy handler for readers and writers
    // and then cuts the log to zero length. The first column of its row is 1 when it could not
    // finish.
    const auto rows = query("PRAGMA wal_checkpoint(TRUNCATE)");
    if (!rows.empty() && rows.front().begin()->is_number_integer() && rows.front().begin()->get<qint64>() != 0)
        throw SqlError(QStringLiteral("checkpoint could not complete (database busy)"), SQLITE_BUSY);
    if (m_idleCheckpoint) m_idleCheckpoint->stop();
    m_walPages = 0;
}

// SQLITE_MISUSE is the code that shownText words as a closed or unopened database.
void SqlConnection::requireOpen() const {
    if (!m_db) throw SqlError(QStringLiteral("database is closed"), SQLITE_MISUSE);
}

// Must be called before another SQLite call on this handle, which could replace the message. The
// statement is flattened to one line and cut at 200 characters.
SqlError SqlConnection::errorFor(int rc, const std::string &sql) const {
    const QString message = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(rc));
    QString text = QStringLiteral("%1 (code %2)").arg(message).arg(rc);
    if (!sql.empty()) text += QStringLiteral(", sql: ") + QString::fromStdString(sql).simplified().left(200);
    return SqlError(text, rc);
}

// Returns the cached statement for this exact text, compiled on first use. Equal texts share one
// statement, so a text must not be run again while its rows are still being read: the inner run
// would reset the outer one.
sqlite3_stmt *SqlConnection::prepare(const std::string &sql) {
    requireOpen();
    if (auto it = m_cache.find(sql); it != m_cache.end()) return it->second;
    sqlite3_stmt *stmt = nullptr;
    // Just the first statement of the text is compiled and whatever follows is ignored; several
    // statements at once belong in executeScript.
    const int rc = sqlite3_prepare_v3(m_db, sql.c_str(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) throw errorFor(rc, sql);
    // Blank text or a lone comment compiles without an error but yields no statement.
    if (!stmt) throw SqlError(QStringLiteral("empty statement"), SQLITE_MISUSE);
    // The new statement is not in the cache yet, so it survives the flush.
    if (m_cache.size() >= kMaxCachedStatements) {
        for (auto &entry : m_cache) sqlite3_finalize(entry.second);
        m_cache.clear();
    }
    m_cache.emplace(sql, stmt);
    return stmt;
}

void SqlConnection::bindAll(sqlite3_stmt *stmt, const SqlArgs &args, const std::string &sql) {
    const int expected = sqlite3_bind_parameter_count(stmt);
    // A parameter without a value would silently count as NULL, so a mismatch is an error before
    // anything runs.
    if (expected != int(args.size()))
        throw SqlError(QStringLiteral("statement expects %1 values, %2 given, sql: %3")
                           .arg(expected)
                           .arg(args.size())
                           .arg(QString::fromStdString(sql).simplified().left(200)),
                       SQLITE_RANGE);
    // SQLite numbers parameters from 1: args[0] goes to parameter 1. Texts are copied by SQLite
    // (SQLITE_TRANSIENT), so the arguments need not outlive this call.
    for (int i = 0; i < int(args.size()); ++i) {
        int rc = SQLITE_OK;
        std::visit(
            [&](const auto &v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::monostate>) rc = sqlite3_bind_null(stmt, i + 1);
                else if constexpr (std::is_same_v<T, qint64>) rc = sqlite3_bind_int64(stmt, i + 1, v);
                else if constexpr (std::is_same_v<T, double>) rc = sqlite3_bind_double(stmt, i + 1, v);
                else rc = sqlite3_bind_text64(stmt, i + 1, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            },
            args[size_t(i)].storage());
        if (rc != SQLITE_OK) throw errorFor(rc, sql);
    }
}

int SqlConnection::execute(const std::string &sql, const SqlArgs &args) {
    runHook(sql);
    sqlite3_stmt *stmt = prepare(sql);
    StatementScope scope(stmt);
    bindAll(stmt, args, sql);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) throw errorFor(rc, sql);
    // Counts the rows changed directly by the latest INSERT, UPDATE or DELETE, not those changed
    // by triggers. After a statement of another kind it still shows the earlier number.
    return sqlite3_changes(m_db);
}

qint64 SqlConnection::insert(const std::string &sql, const SqlArgs &args) {
    execute(sql, args);
    // The id belongs to the last successful insert on this connection. If an INSERT OR IGNORE adds
    // nothing, that is the id of an earlier row.
    return sqlite3_last_insert_rowid(m_db);
}

// Reads the whole result into memory, one JSON object per row. Large results are better walked
// with forEachRow.
std::vector<SqlRow> SqlConnection::query(const std::string &sql, const SqlArgs &args) {
    std::vector<SqlRow> rows;
    std::vector<std::string> names;
    forEachRow(sql, args, [&](sqlite3_stmt *stmt) {
        const int columns = sqlite3_column_count(stmt);
        // The column names are the same for each row, so they are read once, on the first.
        if (names.empty())
            for (int i = 0; i < columns; ++i) names.emplace_back(sqlite3_column_name(stmt, i));
        SqlRow row = Json::object();
        // Room for every column at once: a row is built field by field, often thousands a read.
        row.get_ref<Json::object_t &>().reserve(size_t(columns));
        // Fields are keyed by column name. Two columns of one name collapse into a single field
        // holding the later value, so a join selecting two ids needs aliases.
        for (int i = 0; i < columns; ++i) row[names[size_t(i)]] = columnValue(stmt, i);
        rows.push_back(std::move(row));
    });
    return rows;
}

// The body reads the columns from the statement itself; text and blob pointers taken there end
// with the next step. If the body throws, the scope still resets the statement. The body must not
// prepare so many new texts on this connection that the cache is flushed, since that would
// finalize the statement being read.
void SqlConnection::forEachRow(const std::string &sql, const SqlArgs &args,
                               const std::function<void(sqlite3_stmt *)> &body) {
    runHook(sql);
    sqlite3_stmt *stmt = prepare(sql);
    StatementScope scope(stmt);
    bindAll(stmt, args, sql);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) body(stmt);
    if (rc != SQLITE_DONE) throw errorFor(rc, sql);
}

// The leading :: picks the free function above; without it the member would call itself.
Json SqlConnection::columnValue(sqlite3_stmt *stmt, int column) { return ::columnValue(stmt, column); }

// Null stands both for no row and for a stored NULL, so a caller that must tell them apart needs
// query(). The whole result is read, which suits statements yielding one row.
Json SqlConnection::queryValue(const std::string &sql, const SqlArgs &args) {
    const auto rows = query(sql, args);
    if (rows.empty() || rows.front().empty()) return nullptr;
    return *rows.front().begin();
}

namespace {

// Identifiers cannot be bound as parameters, so names are quoted into the text with inner quotes
// doubled: a"b becomes "a""b".
std::string quotedIdentifier(const std::string &name) {
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

} // namespace

namespace {

// SQLite's order of two values under the binary collation: NULL, numbers, texts, blobs.
int compareStored(int typeA, sqlite3_int64 intA, double realA, std::string_view bytesA, int typeB, sqlite3_int64 intB,
                  double realB, std::string_view bytesB) {
    auto rank = [](int type) {
        switch (type) {
        case SQLITE_NULL: return 0;
        case SQLITE_INTEGER:
        case SQLITE_FLOAT: return 1;
        case SQLITE_TEXT: return 2;
        default: return 3;
        }
    };
    // Values of different kinds are ordered by kind alone: the number 900 comes before the text
    // "1".
    if (rank(typeA) != rank(typeB)) return rank(typeA) < rank(typeB) ? -1 : 1;
    switch (rank(typeA)) {
    case 0: return 0;
    case 1: {
        if (typeA == SQLITE_INTEGER && typeB == SQLITE_INTEGER) return intA < intB ? -1 : intA > intB ? 1 : 0;
        // Exact for every 64-bit integer.
        const long double a = typeA == SQLITE_INTEGER ? static_cast<long double>(intA) : realA;
        const long double b = typeB == SQLITE_INTEGER ? static_cast<long double>(intB) : realB;
        return a < b ? -1 : a > b ? 1 : 0;
    }
    default: {
        // Compares bytes as unsigned values, and where one is the beginning of the other the
        // shorter comes first: "ab" before "abc".
        const int c = bytesA.compare(bytesB);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    }
}

} // namespace

// Copies the rows of a select on another connection into a table here and returns their number.
// With ascendingColumn at 0 or above it returns -1 as soon as that column falls below the previous
// row's value. It opens no transaction: batches inserted before a -1 or an exception stay unless
// the caller's transaction rolls them back.
qint64 SqlConnection::copyRows(SqlConnection &source, const std::string &select, const SqlArgs &selectArgs,
                               const std::string &table, const std::vector<std::string> &columns, int ascendingColumn) {
    if (&source == this) throw SqlError(QStringLiteral("copyRows needs two connections"), SQLITE_MISUSE);
    if (columns.empty()) throw SqlError(QStringLiteral("copyRows needs at least one column"), SQLITE_MISUSE);
    requireOpen();
    const int width = int(columns.size());
    if (ascendingColumn >= width)
        throw SqlError(QStringLiteral("copyRows: no column %1").arg(ascendingColumn), SQLITE_RANGE);
    // The argument -1 asks for the limit without changing it.
    const int variables = sqlite3_limit(m_db, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
    // Each value takes one parameter: with a limit of 999 and 12 columns at most 83 rows fit a
    // statement. At least one row is kept, so that a table too wide for the limit fails when
    // prepared and not by a division further down.
    const int perStatement = std::max(1, std::min(kCopyRowsPerStatement, variables / width));

    std::string head = "INSERT INTO " + quotedIdentifier(table) + " (";
    std::string group = "(";
    for (int i = 0; i < width; ++i) {
        head += (i ? ", " : "") + quotedIdentifier(columns[size_t(i)]);
        group += i ? ", ?" : "?";
    }
    head += ") VALUES ";
    group += ")";
    std::string single = head + group;
    std::string batch = head;
    // For two columns and three rows this gives VALUES (?, ?), (?, ?), (?, ?). The hook is shown
    // just the one-row form.
    for (int r = 0; r < perStatement; ++r) batch += (r ? ", " : "") + group;

    runHook(select);
    runHook(single);
    sqlite3_stmt *from = source.prepare(select);
    StatementScope fromScope(from);
    source.bindAll(from, selectArgs, select);
    if (sqlite3_column_count(from) != width)
        throw SqlError(
            QStringLiteral("copyRows: the select yields %1 columns for %2 names").arg(sqlite3_column_count(from)).arg(width),
            SQLITE_RANGE);
    // Both kept in the cache; preparing the second may empty a full cache, the first then
    // comes again.
    sqlite3_stmt *one = prepare(single);
    sqlite3_stmt *many = prepare(batch);
    if (!m_cache.contains(single)) one = prepare(single);
    // With one row per statement both texts are equal and both pointers name the same statement;
    // resetting it twice does no harm.
    StatementScope oneScope(one), manyScope(many);
    // Rows wait until a batch is full: numbers as they are, texts and blobs as bytes in one
    // buffer that the statement reads in place (no allocation or copy of a value per row);
    // the last few go one by one, in order.
    struct Held {
        int type;
        sqlite3_int64 integer;
        double real;
        // A position and not a pointer, because the buffer may move in memory as more rows are
        // added.
        size_t offset;
        int bytes;
    };
    std::vector<Held> held;
    held.reserve(size_t(perStatement * width));
    std::string bytes;
    // Binds a run of held values, starting at index first, and executes the statement. The texts
    // are bound in place (SQLITE_STATIC), so the buffer must not change until the step is over;
    // the caller clears it after this returns.
    auto flush = [&](sqlite3_stmt *stmt, const std::string &sql, size_t first, int rows) {
        for (int i = 0; i < rows * width; ++i) {
            const Held &v = held[first + size_t(i)];
            const char *data = bytes.data() + v.offset;
            int bound;
            switch (v.type) {
            case SQLITE_INTEGER: bound = sqlite3_bind_int64(stmt, i + 1, v.integer); break;
            case SQLITE_FLOAT: bound = sqlite3_bind_double(stmt, i + 1, v.real); break;
            case SQLITE_TEXT: bound = sqlite3_bind_text(stmt, i + 1, data, v.bytes, SQLITE_STATIC); break;
            // A null pointer would bind NULL: an empty blob stays a blob.
            case SQLITE_BLOB:
                bound = v.bytes ? sqlite3_bind_blob(stmt, i + 1, data, v.bytes, SQLITE_STATIC)
                                : sqlite3_bind_zeroblob(stmt, i + 1, 0);
                break;
            default: bound = sqlite3_bind_null(stmt, i + 1);
            }
            if (bound != SQLITE_OK) throw errorFor(bound, sql);
        }
        const int rc = sqlite3_step(stmt);
        sqlite3_reset(stmt);
        if (rc != SQLITE_DONE) throw errorFor(rc, sql);
    };

    // The previous row's value of the ascending column.
    Held last{SQLITE_NULL, 0, 0, 0, 0};
    // A copy of its own, because the shared buffer is emptied after each batch while the next row
    // still has to be compared.
    std::string lastBytes;
    bool first = true;

    qint64 copied = 0;
    int rc;
    while ((rc = sqlite3_step(from)) == SQLITE_ROW) {
        const size_t rowStart = held.size();
        for (int i = 0; i < width; ++i) {
            // The type is asked before the value, as reading a value may convert it. The offset is
            // the buffer's size before appending: "ab" and "cde" in an empty buffer get offsets 0
            // and 2.
            Held v{sqlite3_column_type(from, i), 0, 0, bytes.size(), 0};
            const void *data = nullptr;
            switch (v.type) {
            case SQLITE_INTEGER: v.integer = sqlite3_column_int64(from, i); break;
            case SQLITE_FLOAT: v.real = sqlite3_column_double(from, i); break;
            case SQLITE_TEXT: data = sqlite3_column_text(from, i); break;
            case SQLITE_BLOB: data = sqlite3_column_blob(from, i); break;
            default: break;
            }
            if (v.type == SQLITE_TEXT || v.type == SQLITE_BLOB) {
                v.bytes = sqlite3_column_bytes(from, i);
                // SQLite returns null for an empty blob, which is fine. For a text, or a blob with
                // a length, null means that memory ran out.
                if (!data && (v.type == SQLITE_TEXT || v.bytes > 0))
                    throw SqlError(QStringLiteral("copyRows: out of memory"), SQLITE_NOMEM);
                if (v.bytes > 0) bytes.append(static_cast<const char *>(data), size_t(v.bytes));
            }
            held.push_back(v);
        }
        if (ascendingColumn >= 0) {
            const Held &v = held[rowStart + size_t(ascendingColumn)];
            const std::string_view now(bytes.data() + v.offset, size_t(v.bytes));
            // Equal neighbours pass: 5, 5, 7 is accepted, while 5, 7, 6 ends the copy at 6.
            if (!first && compareStored(v.type, v.integer, v.real, now, last.type, last.integer, last.real, lastBytes) < 0)
                return -1;
            first = false;
            last = v;
            lastBytes.assign(now);
        }
        if (int(held.size()) == perStatement * width) {
            flush(many, batch, 0, perStatement);
            held.clear();
            bytes.clear();
        }
        ++copied;
    }
    // A failed read is reported before the remaining rows are written.
    if (rc != SQLITE_DONE) throw source.errorFor(rc, select);
    // With 3 columns, 4 rows a batch and 10 rows in the source, two batches have gone out and 6
    // values remain; they are inserted at offsets 0 and 3.
    for (size_t at = 0; at < held.size(); at += size_t(width)) flush(one, single, at, 1);
    return copied;
}

// Runs several statements separated by semicolons, without parameters or the cache. It opens no
// transaction, so when one fails the earlier ones stay in effect unless the caller wrapped them.
void SqlConnection::executeScript(const std::string &sql) {
    runHook(sql);
    requireOpen();
    char *error = nullptr;
    const int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const QString message = error ? QString::fromUtf8(error) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_free(error);
        throw SqlError(QStringLiteral("%1 (code %2), sql: %3")
                           .arg(message)
                           .arg(rc)
                           .arg(QString::fromStdString(sql).simplified().left(200)),
                       rc);
    }
}

// For the connection's own commands, which the statement hook does not see and which take no room
// in the statement cache.
void SqlConnection::runControl(const std::string &sql) {
    requireOpen();
    char *error = nullptr;
    const int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const QString message = error ? QString::fromUtf8(error) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_free(error);
        throw SqlError(QStringLiteral("%1 (code %2), sql: %3").arg(message).arg(rc).arg(QString::fromStdString(sql)), rc);
    }
}

void SqlConnection::beginBlock() {
    // IMMEDIATE takes the write lock at the start, so waiting for the other connection happens
    // here and not at a write halfway through. Savepoints are named by depth: the first nested
    // block is kovra_sp_1, the one inside it kovra_sp_2.
    runControl(m_depth == 0 ? std::string("BEGIN IMMEDIATE") : "SAVEPOINT kovra_sp_" + std::to_string(m_depth));
    // Raised after the command succeeded: a BEGIN that fails leaves no block to roll back.
    ++m_depth;
}

void SqlConnection::commitBlock() {
    const int level = m_depth - 1;
    try {
        // RELEASE merely folds the inner changes into the outer block; nothing is durable before
        // the outermost COMMIT.
        runControl(level == 0 ? std::string("COMMIT") : "RELEASE kovra_sp_" + std::to_string(level));
    } catch (...) {
        // rollbackBlock lowers the depth itself, so it must still be unchanged here. When this
        // method throws, the block has already been undone.
        rollbackBlock();
        throw;
    }
    m_depth = level;
}

void SqlConnection::rollbackBlock() {
    const int level = m_depth - 1;
    // Lowered first, so that the depth is right even if the rollback fails or the handle is
    // already closed.
    m_depth = level;
    if (!m_db) return;
    try {
        if (level == 0) {
            // After some errors, such as a full disk, SQLite has already rolled back by itself,
            // and a second ROLLBACK would fail.
            if (!sqlite3_get_autocommit(m_db)) runControl("ROLLBACK");
        } else {
            const std::string name = "kovra_sp_" + std::to_string(level);
            // ROLLBACK TO undoes the changes but leaves the savepoint in place; the RELEASE
            // removes it.
            runControl("ROLLBACK TO " + name);
            runControl("RELEASE " + name);
        }
    } catch (const SqlError &e) {
        // Logged and not thrown, so that the error which caused the rollback is the one the caller
        // sees.
        qWarning().noquote() << "SqlConnection.transaction - rollback failed:" << e.what();
    }
}

// Either the whole batch takes effect or none of it. Called inside a transaction it becomes a
// savepoint and commits with the outer block.
void SqlConnection::commitBatch(const SqlBatch &batch) {
    transaction([&] {
        for (const auto &item : batch.m_items) execute(item.sql, item.args);
    });
}

int SqlConnection::userVersion() {
    const Json value = queryValue("PRAGMA user_version");
    return value.is_number_integer() ? int(value.get<qint64>()) : 0;
}
