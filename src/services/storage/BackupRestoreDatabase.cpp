#include "services/storage/BackupRestoreDatabase.h"

#include "core/Redact.h"
#include "core/SafePath.h"
#include "services/database/DbPageCache.h"
#include "services/database/DbSchema.h"
#include "services/database/DbService.h"
#include "services/database/DbSideIndexes.h"
#include "services/database/SqlWorker.h"
#include "services/database/Sqlite.h"
#include "services/storage/ApiKeySplit.h"
#include "services/storage/BackupArchive.h"
#include "services/storage/BackupRestoreMerge.h"
#include "services/storage/McpServerStore.h"
#include "services/storage/RestoreJournal.h"
#include "services/storage/StorageDatabase.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace BackupRestoreMerge;

// The tables an archive's rows may reach; names in statements come from this list only.
const char *const kMomentTables[] = {"moments", "moment_comments", "moment_likes", "moment_images"};
const char *const kMomentChildren[] = {"moment_comments", "moment_likes", "moment_images"};

std::string quoted(const QString &identifier) {
    QString q = identifier;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return ("\"" + q + "\"").toStdString();
}

bool hasTable(SqlConnection &db, const char *table) {
    return !db.query("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", {table}).empty();
}

// The columns of one local table; empty when there is no such table.
std::set<std::string> columnsOf(SqlConnection &db, const char *table) {
    std::set<std::string> out;
    for (const SqlRow &column : db.query("PRAGMA table_info(" + quoted(QString::fromLatin1(table)) + ")"))
        if (column.contains("name") && column.at("name").is_string()) out.insert(column.at("name").get<std::string>());
    return out;
}

// An archived column the local table lacks: noted once ("<table>.<column>"), left out. The
// worker's tasks note them; the event loop logs each new one (noteDropped).
void dropped(QStringList &labels, const char *table, const std::string &name) {
    const QString label = QString::fromLatin1(table) + QLatin1Char('.') + QString::fromStdString(name);
    if (!labels.contains(label)) labels << label;
}

void noteDropped(BackupRestoreDatabase::Report &report, const QStringList &labels) {
    for (const QString &label : labels) {
        if (report.droppedColumns.contains(label)) continue;
        report.droppedColumns << label;
        qWarning().noquote() << "BackupRestore - archived column" << label.left(120)
                             << "is not in the local table; dropped";
    }
}

// Inserts archived rows into one local table by the local table's own columns. The statement
// is built once for each set of columns (every row of one archived table has the same).
class RowWriter {
public:
    RowWriter(SqlConnection &local, const char *table, QStringList &dropped)
        : m_local(local), m_table(table), m_dropped(dropped), m_columns(columnsOf(local, table)) {}

    bool exists() const { return !m_columns.empty(); }

    // `withoutId`: the local database assigns the row id. `replace`: a conflicting row goes.
    void insert(const Json &row, bool withoutId, bool replace) {
        m_names.clear();
        m_args.clear();
        for (const auto &[key, value] : row.items()) {
            if (withoutId && key == "id") continue;
            if (!m_columns.contains(key)) {
                dropped(m_dropped, m_table, key);
                continue;
            }
            m_names.push_back(key);
            m_args.push_back(SqlValue::fromJson(value));
        }
        if (m_names.empty()) return;
        if (m_names != m_lastNames || replace != m_lastReplace || m_sql.empty()) {
            m_sql = replace ? "INSERT OR REPLACE INTO " : "INSERT INTO ";
            m_sql += quoted(QString::fromLatin1(m_table)) + " (";
            for (size_t i = 0; i < m_names.size(); ++i)
                m_sql += (i ? ", " : "") + quoted(QString::fromStdString(m_names[i]));
            m_sql += ") VALUES (";
            for (size_t i = 0; i < m_names.size(); ++i) m_sql += i ? ", ?" : "?";
            m_sql += ")";
            m_lastNames = m_names;
            m_lastReplace = replace;
        }
        m_local.execute(m_sql, m_args);
    }

private:
    SqlConnection &m_local;
    const char *m_table;
    QStringList &m_dropped;
    std::set<std::string> m_columns;
    std::vector<std::string> m_names, m_lastNames;
    SqlArgs m_args;
    std::string m_sql;
    bool m_lastReplace = false;
};

// Copies a chat's archived messages into the local table, new ids in time order: the archived
// columns the local table also has (names as the local table spells them), the id left out,
// values as stored, row by row between the two connections with no conversion.
class MessageCopy {
public:
    MessageCopy(SqlConnection &archive, SqlConnection &local, QStringList &droppedColumns)
        : m_archive(archive), m_local(local) {
        const std::set<std::string> columns = columnsOf(local, "messages");
        std::string names;
        for (const std::string &name : archivedColumns(archive)) {
            if (name == "id") continue;
            const auto it = columns.find(name);
            if (it == columns.end()) {
                dropped(droppedColumns, "messages", name);
                continue;
            }
            m_columns.push_back(*it);
            names += (names.empty() ? "" : ", ") + quoted(QString::fromStdString(*it));
        }
        if (m_columns.empty()) throw std::runtime_error("the archived messages have no column the local table has");
        const auto timestamp = std::find(m_columns.begin(), m_columns.end(), std::string("timestamp"));
        if (timestamp != m_columns.end()) m_timestamp = int(timestamp - m_columns.begin());
        m_inTimeOrder = "SELECT " + names + " FROM messages WHERE chat_id = ? ORDER BY timestamp ASC, id ASC";
        m_inRowOrder = "SELECT " + names + " FROM messages WHERE chat_id = ? ORDER BY id ASC";
    }

    // Messages are stored as they come, so the archive's row order is nearly always their time
    // order: the copy reads the chat in row order through its index, and gives up (-1, the
    // caller rolls back) at the first message older than the one before. Sorting whole rows
    // by time instead spills a long chat's texts into temporary files and reads them back, so
    // only such a chat is copied in time order.
    qint64 copy(const QString &chatId, bool inRowOrder) {
        if (inRowOrder && m_timestamp >= 0)
            return m_local.copyRows(m_archive, m_inRowOrder, {chatId}, "messages", m_columns, m_timestamp);
        return m_local.copyRows(m_archive, m_inTimeOrder, {chatId}, "messages", m_columns);
    }

private:
    // In the archived table's order; a missing table fails like any unreadable archive.
    static std::vector<std::string> archivedColumns(SqlConnection &archive) {
        if (!hasTable(archive, "messages")) throw std::runtime_error("the archived database has no messages table");
        std::vector<std::string> out;
        for (const SqlRow &column : archive.query("PRAGMA table_info(messages)"))
            if (column.contains("name") && column.at("name").is_string())
                out.push_back(column.at("name").get<std::string>());
        return out;
    }

    SqlConnection &m_archive;
    SqlConnection &m_local;
    std::vector<std::string> m_columns;
    std::string m_inTimeOrder, m_inRowOrder;
    int m_timestamp = -1; // in m_columns; without it every chat is copied in time order
};

// The chat row as it may be stored: the keys of its API copy go to the secure store. None
// when its data cannot be read as a chat record.
QCoro::Task<std::optional<Json>> storableChatRow(Json row, QString chatId) {
    std::optional<Json> out;
    const Json &data = row.contains("data") ? row.at("data") : Json();
    if (!data.is_string()) {
        out = std::move(row);
        co_return out;
    }
    std::optional<Json> record = parse(QByteArray::fromStdString(data.get<std::string>()));
    if (!record || !record->is_object()) co_return out;
    (*record)["id"] = chatId.toStdString();
    record->erase("messages");
    Json blanked = co_await ApiKeySplit::blankedForStore(*record);
    row["data"] = dumpJson(blanked).toStdString();
    out = std::move(row);
    co_return out;
}

// Writes the WAL of the local database into its file on a worker with a connection of its own
// (a checkpoint after a large import takes a few hundred milliseconds), so that the close
// that follows has little left to do. Failures only cost that time: the close checkpoints.
QCoro::Task<> checkpointLater(QString path) {
    const QString failure = co_await QtConcurrent::run([path]() -> QString {
        try {
            // Outside the registry, closed by its release (no registry access off the event loop).
            SqlConnectionPtr worker = SqlConnection::openPrivate(path);
            worker->query("PRAGMA wal_checkpoint(TRUNCATE)");
            return {};
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
    });
    if (!failure.isEmpty())
        qWarning().noquote() << "BackupRestore - checkpoint on a worker failed:" << failure.left(200);
}

// Lets the event loop run between chats (each chat is one transaction).
QCoro::Task<> nextTurn() {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await timer;
}

// The archived database as the worker's tasks read it: opened by the first of them and used by
// them alone, one after another on the worker's thread; the step closes it once they are done.
struct ArchiveOnWorker {
    explicit ArchiveOnWorker(QString path) : path(std::move(path)) {}
    SqlConnection &get() {
        if (!db) db = SqlConnection::openReadOnly(path);
        return *db;
    }
    const QString path;
    SqlConnectionPtr db;
};
using WorkerArchive = std::shared_ptr<ArchiveOnWorker>;

// What a task of the worker writes: the count it reports and the archived columns it left out.
struct Written {
    int rows = 0;
    QStringList dropped;
};

// Every statement of a chat's copy journals the pages it changes (the message triggers may
// abort it): in memory, not in a temporary file. The worker's connection closes with the step.
void journalInMemory(SqlConnection &local) { local.execute("PRAGMA temp_store = MEMORY"); }

// A fresh installation takes the archive's other tables whole, each in one transaction.
Written copyWholeTables(SqlConnection &local, SqlConnection &archive, QStringList dropped) {
    journalInMemory(local);
    for (const char *table : {"moments", "moment_comments", "moment_likes", "moment_images", "kvdata", "live_pages"}) {
        if (!hasTable(archive, table)) continue;
        RowWriter writer(local, table, dropped);
        const auto rows = archive.query(std::string("SELECT * FROM ") + table);
        local.transaction([&] {
            for (const SqlRow &row : rows) writer.insert(row, false, true);
        });
    }
    return {0, std::move(dropped)};
}

// One chat absent locally, with all its messages, as one transaction with its search indexing
// deferred; a chat whose row order is not its time order is imported again in time order.
Written importChat(SqlConnection &local, SqlConnection &archive, const QString &chatId, const Json &row,
                   QStringList dropped) {
    journalInMemory(local);
    RowWriter chatWriter(local, "chats", dropped);
    MessageCopy messageCopy(archive, local, dropped);
    struct OutOfOrder {};
    auto attempt = [&](bool inRowOrder) {
        local.transaction([&] {
            const bool deferred = DbSideIndexes::beginDeferred(local);
            chatWriter.insert(row, false, true);
            if (messageCopy.copy(chatId, inRowOrder) < 0) throw OutOfOrder{};
            if (deferred) DbSideIndexes::endDeferred(local);
        });
    };
    try {
        attempt(true);
    } catch (const OutOfOrder &) {
        attempt(false);
    }
    return {1, std::move(dropped)};
}

// Archived moments replace the local moments of their ids together with their children.
Written replaceMoments(SqlConnection &local, SqlConnection &archive, QStringList dropped) {
    journalInMemory(local);
    std::vector<std::vector<SqlRow>> archivedRows;
    for (const char *table : kMomentTables)
        archivedRows.push_back(hasTable(archive, table) ? archive.query(std::string("SELECT * FROM ") + table)
                                                        : std::vector<SqlRow>());
    RowWriter momentWriter(local, "moments", dropped);
    std::vector<std::unique_ptr<RowWriter>> childWriters;
    for (const char *table : kMomentChildren)
        childWriters.push_back(std::make_unique<RowWriter>(local, table, dropped));
    int moments = 0;
    local.transaction([&] {
        // A restored moment comes whole: its local children go, the archived ones come with new
        // ids (an archived child id may belong to another local moment).
        for (const SqlRow &moment : archivedRows[0]) {
            momentWriter.insert(moment, false, true);
            for (const char *table : kMomentChildren)
                local.execute(std::string("DELETE FROM ") + table + " WHERE moment_id = ?",
                              {SqlValue::fromJson(moment.value("id", Json()))});
            ++moments;
        }
        for (size_t i = 0; i < childWriters.size(); ++i)
            for (const SqlRow &child : archivedRows[i + 1]) childWriters[i]->insert(child, true, true);
    });
    return {moments, std::move(dropped)};
}

// Archived notebook rows replace local rows of the same (chat, category, key); `ids` narrows
// when `narrowing`.
Written replaceKvRows(SqlConnection &local, SqlConnection &archive, bool narrowing, const QStringList &ids,
                      QStringList dropped) {
    journalInMemory(local);
    const auto rows = archive.query("SELECT * FROM kvdata");
    RowWriter writer(local, "kvdata", dropped);
    int written = 0;
    local.transaction([&] {
        for (const SqlRow &row : rows) {
            if (narrowing && !ids.contains(idText(row.value("id", Json(""))))) continue;
            // Without its archived id: that id may name an unrelated local row.
            writer.insert(row, true, true);
            ++written;
        }
    });
    return {written, std::move(dropped)};
}

// Runs one write of the step on the database worker, holding the file (the event loop's
// database users wait for it rather than block in SQLite's busy handler); its dropped columns
// are noted in the report.
template <class Write>
QCoro::Task<int> writeOnWorker(QString path, WorkerArchive archive, BackupRestoreDatabase::Report &report, Write write) {
    const Written written = co_await DbSchema::onWorkerHoldingFile<Written>(
        std::move(path), [archive = std::move(archive), write = std::move(write)](
                             SqlConnection &local, const SqlWorker::Job &) { return write(local, archive->get()); });
    noteDropped(report, written.dropped);
    co_return written.rows;
}

// Waits for the tasks the event loop gave the worker meanwhile (a bulk store of a chat opened
// during the restore) and closes the shared connection, holding the file so that no new task
// reaches the worker between the two: the close would stop it.
QCoro::Task<> closeWhenIdle(SqlConnectionPtr local) {
    const QString path = local->path();
    const DbSchema::FileHold hold(path);
    try {
        co_await SqlWorker::run<void>(path, &DbPageCache::apply, [](SqlConnection &, const SqlWorker::Job &) {});
    } catch (const std::exception &e) {
        qWarning().noquote() << "BackupRestore - waiting for the database worker failed:" << e.what();
    }
    local->close();
}

} // namespace

QString BackupRestoreDatabase::damage(const QString &archivedDatabase) {
    try {
        SqlConnectionPtr db = SqlConnection::openReadOnly(archivedDatabase);
        QString finding;
        try {
            const std::vector<SqlRow> rows = db->query("PRAGMA quick_check");
            const Json first = rows.empty() || !rows.front().is_object() || rows.front().empty()
                                   ? Json()
                                   : rows.front().begin().value();
            if (!first.is_string()) finding = QStringLiteral("the check gave no answer");
            else if (first.get<std::string>() != "ok")
                finding = QString::fromStdString(first.get<std::string>()).left(200);
        } catch (...) {
            db->close();
            throw;
        }
        db->close();
        return finding;
    } catch (const std::exception &e) {
        // SQLite's own words, without the code and statement the wrapper adds.
        const QString text = QString::fromUtf8(e.what()).section(QStringLiteral(" (code "), 0, 0).left(200);
        return text.isEmpty() ? QStringLiteral("unreadable") : text;
    }
}

QCoro::Task<BackupRestoreDatabase::Report> BackupRestoreDatabase::merge(QString stagingFolder, Json sections, Json items) {
    m_progress = Report();
    Report &report = m_progress;
    auto chosen = [&](const char *key) {
        auto it = sections.find(key);
        return it != sections.end() && it->is_boolean() && it->get<bool>();
    };
    const bool chats = chosen("chats"), moments = chosen("momentsConfigs"), kvdata = chosen("kvdata");
    const QString archived = stagingFolder + QStringLiteral("/database/kovra_chat.db");
    if (!QFileInfo(archived).isFile() || !(chats || moments || kvdata)) co_return report;

    const QString workFolder = BackupArchive::workFolder(QStringLiteral("temp_db"));
    SqlConnectionPtr archive;
    WorkerArchive onWorkerArchive;
    SqlConnectionPtr local;
    std::exception_ptr failure;
    std::vector<SqlRow> mcpRows;
    const QString copy = workFolder + QStringLiteral("/backup_kovra_chat.db");
    bool moved = false;
    try {
        co_await BackupArchive::resetFolderLater(workFolder);
        // The working copy: the staged file itself, moved within the temporary root (the staging
        // folder goes after this step; copying hundreds of megabytes takes seconds), or a copy
        // made off the event loop where it cannot move.
        moved = QFile::rename(archived, copy);
        if (!moved && !co_await BackupArchive::copyFileLater(archived, copy))
            throw std::runtime_error("cannot copy the archived database");
        archive = SqlConnection::openReadOnly(copy);
        onWorkerArchive = std::make_shared<ArchiveOnWorker>(copy);

        // Chats to import: the chosen ones, or every archived chat when no item map narrows.
        QStringList chatIds;
        if (chats) {
            const Json *map = items.is_object() && items.contains("chats") ? &items.at("chats") : nullptr;
            if (narrows(map)) {
                for (const QString &id : chosenIds(*map)) chatIds << id;
            } else if (hasTable(*archive, "chats")) {
                for (const SqlRow &row : archive->query("SELECT id FROM chats"))
                    if (row.at("id").is_string()) chatIds << QString::fromStdString(row.at("id").get<std::string>());
            }
        }
        if (!chatIds.isEmpty() || moments || kvdata) {
            DbService &service = m_database.service();
            const QString path = DbService::getDatabasePath();
            const bool localExisted = QFileInfo::exists(path);
            // A missing database is made with our own schema; the archive's schema never becomes ours.
            co_await service.database();
            co_await service.close();
            // The shared connection of the step (the event loop's database users take it
            // meanwhile), closed at its end; every write of the step runs on the database
            // worker, whose connection to the file opens beside it.
            local = SqlConnection::open(path);
            DbPageCache::apply(*local);
            report.merged = true;

            if (!localExisted) {
                // Stored after the merge through the facade, so that their headers go to the
                // secure store and never into the database file.
                if (hasTable(*archive, "mcp_servers")) mcpRows = archive->query("SELECT * FROM mcp_servers");
                co_await writeOnWorker(path, onWorkerArchive, report,
                                       [known = report.droppedColumns](SqlConnection &target, SqlConnection &source) {
                                           return copyWholeTables(target, source, known);
                                       });
            }

            for (const QString &chatId : chatIds) {
                if (!local->query("SELECT 1 FROM chats WHERE id = ?", {chatId}).empty()) {
                    ++report.skippedChats;
                    continue;
                }
                const auto rows = archive->query("SELECT * FROM chats WHERE id = ?", {chatId});
                if (rows.empty()) continue;
                std::optional<Json> row = co_await storableChatRow(rows.front(), chatId);
                if (!row) {
                    qWarning().noquote() << "BackupRestore - archived chat" << chatId.left(80)
                                         << "has no readable record; skipped";
                    continue;
                }
                co_await writeOnWorker(path, onWorkerArchive, report,
                                       [chatId, record = std::move(*row),
                                        known = report.droppedColumns](SqlConnection &target, SqlConnection &source) {
                                           return importChat(target, source, chatId, record, known);
                                       });
                report.importedChats << chatId;
                RestoreJournal::passStep(QString::fromLatin1(RestoreJournal::kDatabase));
                co_await nextTurn();
            }

            if (moments && hasTable(*archive, "moments")) {
                report.moments = co_await writeOnWorker(
                    path, onWorkerArchive, report,
                    [known = report.droppedColumns](SqlConnection &target, SqlConnection &source) {
                        return replaceMoments(target, source, known);
                    });
            }

            if (kvdata && hasTable(*archive, "kvdata")) {
                const Json *map = items.is_object() && items.contains("kvdata") ? &items.at("kvdata") : nullptr;
                // A present map narrows, even when every value is false.
                const bool narrowing = map && map->is_object() && !map->empty();
                const QStringList ids = narrowing ? chosenIds(*map) : QStringList();
                report.kvRows = co_await writeOnWorker(
                    path, onWorkerArchive, report,
                    [narrowing, ids, known = report.droppedColumns](SqlConnection &target, SqlConnection &source) {
                        return replaceKvRows(target, source, narrowing, ids, known);
                    });
            }
        }
        if (local) co_await checkpointLater(local->path());
    } catch (...) {
        failure = std::current_exception();
    }
    if (local && !local->isClosed()) co_await closeWhenIdle(local);
    // The worker's tasks are over: its reader of the archive closes here.
    if (onWorkerArchive && onWorkerArchive->db) onWorkerArchive->db->close();
    onWorkerArchive.reset();
    if (archive) archive->close();
    archive.reset();
    // A failed restore keeps its staging folder as it was.
    if (failure && moved && !QFile::rename(copy, archived))
        qWarning().noquote() << "BackupRestore - the archived database could not go back to the staging folder";
    // Gone at once for callers; the copy's hundreds of megabytes are deleted on a worker.
    BackupArchive::discardFolder(workFolder);
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &e) {
            qWarning().noquote() << "选择性恢复聊天记录时出错: " + redactSecrets(QString::fromUtf8(e.what()));
        }
        std::rethrow_exception(failure);
    }
    for (Json &server : mcpRows) {
        if (!server.is_object() || !server.contains("id") || !server.at("id").is_string()) {
            qWarning().noquote() << "BackupRestore - an archived MCP server has no text id; skipped";
            continue;
        }
        co_await m_mcpServers.insertMcpServer(std::move(server));
        ++report.mcpServers;
    }
    co_return report;
}
