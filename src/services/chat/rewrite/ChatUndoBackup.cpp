/*
 * Copies up to three files of a chat into a backup folder, tells whether the live ones have
 * changed since, and puts them back on request. Each operation first builds a FilePlan: planFiles
 * from the caller's selection, planKept from the backup paths recorded in the members. The plan's
 * jobs go by value to one worker task, and the outcome is matched to the plan by index. Only
 * createStateBackup records paths, so check and restore have files to work on only after it ran on
 * the same object. The notebook goes another way: it is compared and written as database rows.
 */
#include "services/chat/rewrite/ChatUndoBackup.h"

#include "core/Redact.h"
#include "core/SafePath.h"
#include "platform/DataRoot.h"
#include "services/chat/pipeline/ChatPipelineText.h"
#include "services/database/DbService.h"
#include "services/memory/MemoryService.h"
#include "services/storage/StorageFiles.h"
#include "services/storage/StorageService.h"

#include <QCoro/QCoroFuture>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <vector>

// The file work (copies and digests of possibly large books) runs off the event loop, one
// QtConcurrent task per operation over plain values.

namespace {

// Fixed names, so a new backup of a chat replaces the earlier copy. The book's own name is not
// kept here: a restore takes it from the chat record, which must still name the same book.
const QString kMemoryCopy = QStringLiteral("memory.json");
const QString kBookCopy = QStringLiteral("kb_content");
const QString kVectorCopy = QStringLiteral("kb_vector.json");
const QString kVectorSuffix = QStringLiteral(".vector.json");

QString errorText(const std::exception &e) { return redactSecrets(QString::fromUtf8(e.what())); }

QString bookName(const Json &chatRecord) { return ChatText::field(chatRecord, "memory_kb_file"); }

// The suffixed name is checked in its own right, as bookFilePath checks only the bare one. For a
// book "notes" the result is the book's path with ".vector.json" appended, so the side file lies
// beside the book.
std::optional<QString> vectorFilePath(const QString &name) {
    if (!isSafeFileName(name + kVectorSuffix)) return std::nullopt;
    const auto book = ChatUndoBackup::bookFilePath(name);
    if (!book) return std::nullopt;
    return *book + kVectorSuffix;
}

// An absent file counts as removed; only a failed removal throws.
void removeIfPresent(const QString &path) {
    if (QFileInfo::exists(path) && !QFile::remove(path))
        throw std::runtime_error(("cannot remove " + QFileInfo(path).fileName()).toStdString());
}

// An empty file still has a digest; none means there is nothing to compare (no regular file, or it
// could not be read).
std::optional<QString> digestOf(const QString &path) {
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file)) return std::nullopt;
    return QString::fromLatin1(hash.result().toHex());
}

// One store's file and its copy.
struct FileJob {
    // The plans fill these fields by position, as {live, copy} or {live, copy, existed, required},
    // so their order matters.
    QString live;
    QString copy;
    // Only jobs from planKept carry a meaningful value; backUp looks at the disk itself.
    bool existed = false;  // at backup time
    bool required = false; // a missing copy fails the restore
};

// Restoring would change the live file.
bool differs(const FileJob &job) {
    // With no file at backup time a restore deletes the live one, so its mere presence is a
    // change.
    if (!job.existed) return QFileInfo(job.live).isFile();
    const auto saved = digestOf(job.copy);
    // Without a readable copy there is nothing to put back, so this job reports no change.
    if (!saved) return false;
    const auto now = digestOf(job.live);
    // A live file that is gone or unreadable counts as changed, since its copy would be written
    // back.
    return !now || *now != *saved;
}

struct JobsOutcome {
    // Entry i belongs to jobs[i]. The list ends before a job that failed: if the second of three
    // fails, it holds one entry.
    std::vector<bool> done; // per job that ran: existed (backup) or acted (restore)
    QString failure;
};

// Exceptions are caught on the worker and returned as text, because one escaping through the
// future would lose the record of the jobs already done.
JobsOutcome backUp(std::vector<FileJob> jobs) {
    JobsOutcome out;
    try {
        for (const FileJob &job : jobs) {
            const bool existed = QFileInfo(job.live).isFile();
            // With no live file, a copy left by an earlier backup is removed, so the folder
            // matches the flag recorded for this one.
            if (existed) StorageFiles::copyAtomically(job.live, job.copy);
            else removeIfPresent(job.copy);
            out.done.push_back(existed);
        }
    } catch (const std::exception &e) {
        out.failure = QString::fromUtf8(e.what());
    }
    return out;
}

// Stops at the first failure; jobs already carried out are not rolled back.
JobsOutcome restore(std::vector<FileJob> jobs) {
    JobsOutcome out;
    try {
        for (const FileJob &job : jobs) {
            if (job.existed) {
                if (!QFileInfo(job.copy).isFile()) {
                    if (job.required)
                        throw std::runtime_error(("backup copy missing: " + QFileInfo(job.copy).fileName()).toStdString());
                    // The skipped job still gets an entry, or the results after it would be
                    // matched to the wrong fields.
                    out.done.push_back(false);
                    continue;
                }
                StorageFiles::copyAtomically(job.copy, job.live);
            } else {
                // The file did not exist at backup time, so undoing means deleting it. This counts
                // as acted even if it is already gone.
                removeIfPresent(job.live);
            }
            out.done.push_back(true);
        }
    } catch (const std::exception &e) {
        out.failure = QString::fromUtf8(e.what());
    }
    return out;
}

} // namespace

ChatUndoBackup::ChatUndoBackup(QString chatId) : m_chatId(std::move(chatId)) {}

std::optional<QString> ChatUndoBackup::memoryFilePath(const QString &chatId) {
    if (!isSafeFileName(chatId)) return std::nullopt;
    try {
        return MemoryService::_getMemoryFilePath(chatId);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

std::optional<QString> ChatUndoBackup::bookFilePath(const QString &name) {
    if (!isSafeFileName(name)) return std::nullopt;
    // An exception from either call becomes none, so callers have a single failure case to test.
    try {
        return safeChildPath(StorageService::getVectorBookDirectory(), name);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

QString ChatUndoBackup::getUndoBackupDir() const {
    // deleteUndoStateBackup builds the same path by itself; the two must stay in step.
    const QString root = DataRoot::temporaryRoot() + QStringLiteral("/kovra_undo");
    const QString dir = safeChildPath(root, m_chatId);
    if (!DataRoot::ensurePrivateFolder(dir)) throw std::runtime_error("cannot create the undo backup folder");
    return dir;
}

QCoro::Task<std::optional<QString>> ChatUndoBackup::digestFileIfExists(QString path) {
    const QString target = path;
    // The path is captured by value, so the worker has its own copy.
    const std::optional<QString> digest = co_await QtConcurrent::run([target] { return digestOf(target); });
    co_return digest;
}

// Coroutine bodies here stay flat (no co_return inside try blocks or nested scopes with
// containers, no conditionals in awaited calls): GCC 12 destroys such locals twice.

struct ChatUndoBackup::FilePlan {
    // Parallel to fields: each job pushed here needs its field pushed too.
    std::vector<FileJob> jobs;
    // Which field each job belongs to: 0 memory, 1 book text, 2 vector side file.
    std::vector<int> fields;
    // Set only by planFiles, and already redacted for logging.
    QString error;
};

ChatUndoBackup::FilePlan ChatUndoBackup::planFiles(const Json &chatRecord, bool knowledgeBook, bool vectorFile,
                                                   bool memory) const {
    FilePlan plan;
    try {
        // Returns before getUndoBackupDir, so an empty selection creates no folder.
        if (!memory && !knowledgeBook && !vectorFile) return plan;
        const QString dir = getUndoBackupDir();
        if (memory) {
            const auto live = memoryFilePath(m_chatId);
            if (!live) throw std::runtime_error("the chat id is not a safe file name");
            plan.jobs.push_back({*live, dir + QLatin1Char('/') + kMemoryCopy});
            plan.fields.push_back(0);
        }
        const QString name = bookName(chatRecord);
        if (name.isEmpty() || !(knowledgeBook || vectorFile)) return plan;
        const auto book = bookFilePath(name);
        const auto vectors = vectorFilePath(name);
        // Both names must be usable even when only one part is selected, so a book's text and
        // vectors are never split by an unsafe name.
        if (!book || !vectors) {
            qDebug().noquote() << "Undo backup: the memory book name is not a safe file name; left out";
            return plan;
        }
        if (knowledgeBook) {
            plan.jobs.push_back({*book, dir + QLatin1Char('/') + kBookCopy});
            plan.fields.push_back(1);
        }
        if (vectorFile) {
            plan.jobs.push_back({*vectors, dir + QLatin1Char('/') + kVectorCopy});
            plan.fields.push_back(2);
        }
    } catch (const std::exception &e) {
        plan.error = errorText(e);
    }
    return plan;
}

ChatUndoBackup::FilePlan ChatUndoBackup::planKept(const Json &chatRecord) const {
    FilePlan plan;
    // A set path, not the existed flag, marks a part as backed up. With the path set and the flag
    // false, the job deletes the live file.
    if (m_memoryBackupPath) {
        if (const auto live = memoryFilePath(m_chatId)) {
            // The memory copy is optional: if it has vanished, this job is skipped. The book's two
            // jobs below are required, and a missing copy fails the whole restore.
            plan.jobs.push_back({*live, *m_memoryBackupPath, m_memoryExisted, false});
            plan.fields.push_back(0);
        }
    }
    const QString name = bookName(chatRecord);
    if (name.isEmpty() || !(m_kbBackupPath || m_kbVectorBackupPath)) return plan;
    const auto book = bookFilePath(name);
    const auto vectors = vectorFilePath(name);
    if (!book || !vectors) {
        qDebug().noquote() << "Undo restore: the memory book name is not a safe file name; left out";
        return plan;
    }
    if (m_kbBackupPath) {
        plan.jobs.push_back({*book, *m_kbBackupPath, m_kbExisted, true});
        plan.fields.push_back(1);
    }
    if (m_kbVectorBackupPath) {
        plan.jobs.push_back({*vectors, *m_kbVectorBackupPath, m_kbVectorExisted, true});
        plan.fields.push_back(2);
    }
    return plan;
}

QCoro::Task<> ChatUndoBackup::createStateBackup(Json chatRecord, bool knowledgeBook, bool vectorFile, bool memory) {
    const FilePlan plan = planFiles(chatRecord, knowledgeBook, vectorFile, memory);
    if (!plan.error.isEmpty()) qDebug().noquote() << QStringLiteral("Error creating state backup: ") + plan.error;
    if (plan.jobs.empty()) co_return;
    QFuture<JobsOutcome> running = QtConcurrent::run(backUp, plan.jobs);
    const JobsOutcome outcome = co_await running;
    // Only finished jobs are recorded. A part that failed or was not selected keeps what an
    // earlier backup recorded.
    for (size_t i = 0; i < outcome.done.size(); ++i) {
        const QString &copy = plan.jobs[i].copy;
        const bool existed = outcome.done[i];
        switch (plan.fields[i]) {
        case 0:
            // Recorded even when no file existed, since planKept needs the path to plan the
            // deletion.
            m_memoryBackupPath = copy;
            m_memoryExisted = existed;
            break;
        case 1:
            m_kbBackupPath = copy;
            m_kbExisted = existed;
            break;
        default:
            m_kbVectorBackupPath = copy;
            m_kbVectorExisted = existed;
            break;
        }
    }
    if (!outcome.failure.isEmpty())
        qDebug().noquote() << QStringLiteral("Error creating state backup: ") + redactSecrets(outcome.failure);
}

// Database exceptions escape to the callers, which catch them. Rows without a key are skipped, and
// of rows with the same key the last wins.
QCoro::Task<Json> ChatUndoBackup::currentNotebook(QString chatId) {
    DbService db;
    const std::vector<Json> rows = co_await db.getKvDataByCategory(chatId, QStringLiteral("character"));
    Json current = Json::object();
    for (const Json &row : rows) {
        const QString key = ChatText::field(row, "key");
        if (!key.isEmpty()) current[fromQString(key)] = fromQString(ChatText::field(row, "value"));
    }
    co_return current;
}

bool ChatUndoBackup::sameNotebook(const Json &snapshot, const Json &current) {
    // Equal sizes plus every snapshot key found below prove equal key sets: {a, b} against {a, c}
    // fails on b.
    if (!snapshot.is_object() || snapshot.size() != current.size()) return false;
    for (auto it = snapshot.begin(); it != snapshot.end(); ++it) {
        const auto found = current.find(it.key());
        // Compared as text, because the current values were read as text and a restore writes the
        // snapshot's values through textOf.
        if (found == current.end() || ChatText::textOf(*found) != ChatText::textOf(it.value())) return false;
    }
    return true;
}

QCoro::Task<bool> ChatUndoBackup::hasRestorableStateBackup(Json chatRecord, std::optional<Json> notebookSnapshot) {
    const FilePlan plan = planKept(chatRecord);
    bool changed = false;
    if (!plan.jobs.empty()) {
        QFuture<bool> running = QtConcurrent::run(
            [](std::vector<FileJob> checks) {
                for (const FileJob &job : checks)
                    if (differs(job)) return true;
                return false;
            },
            plan.jobs);
        changed = co_await running;
    }
    // A changed file already settles the answer, so the database is not read.
    if (changed || !notebookSnapshot) co_return changed;
    std::optional<Json> current;
    try {
        current = co_await currentNotebook(m_chatId);
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("Error in restore state backup prompt: ") + errorText(e);
    }
    // If the read failed, current is empty and the notebook counts as unchanged.
    co_return current && !sameNotebook(*notebookSnapshot, *current);
}

QCoro::Task<ChatUndoBackup::RestoreResult> ChatUndoBackup::restoreStateBackup(Json chatRecord,
                                                                              std::optional<Json> notebookSnapshot) {
    RestoreResult result;
    const FilePlan plan = planKept(chatRecord);
    if (!plan.jobs.empty()) {
        QFuture<JobsOutcome> running = QtConcurrent::run(restore, plan.jobs);
        const JobsOutcome outcome = co_await running;
        if (!outcome.failure.isEmpty()) {
            qDebug().noquote() << QStringLiteral("Error restoring state backup: ") + redactSecrets(outcome.failure);
            // Leaves before the notebook is touched, so a failed file restore never goes on to the
            // database.
            co_return RestoreResult{};
        }
        for (size_t i = 0; i < outcome.done.size(); ++i) {
            if (!outcome.done[i]) continue;
            // Book text and vector file share one flag; either sets it.
            if (plan.fields[i] == 0) result.memoryRestored = true;
            else result.knowledgeRestored = true;
        }
    }
    if (!notebookSnapshot || !notebookSnapshot->is_object()) co_return result;
    QString failure;
    try {
        const Json current = co_await currentNotebook(m_chatId);
        // An unchanged notebook is not rewritten, and notebookRestored stays false.
        if (!sameNotebook(*notebookSnapshot, current)) {
            DbService db;
            const QString category = QStringLiteral("character");
            // Writing the snapshot's rows would not remove keys added since. With snapshot {a} and
            // current {a, b}, b is deleted and a written again.
            QStringList gone;
            for (auto it = current.begin(); it != current.end(); ++it)
                if (!notebookSnapshot->contains(it.key())) gone << toQString(it.key());
            for (const QString &key : std::as_const(gone)) co_await db.deleteKvDataByKey(m_chatId, category, key);
            QList<std::pair<QString, QString>> rows;
            for (auto it = notebookSnapshot->begin(); it != notebookSnapshot->end(); ++it)
                rows.append({toQString(it.key()), ChatText::textOf(it.value())});
            for (const auto &row : std::as_const(rows))
                co_await db.setKvData(m_chatId, category, row.first, row.second);
            result.notebookRestored = true;
        }
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    // The text is carried out of the try block so that the co_return can stand outside it.
    if (!failure.isEmpty()) {
        qDebug().noquote() << QStringLiteral("Error restoring state backup: ") + failure;
        co_return RestoreResult{};
    }
    co_return result;
}

QCoro::Task<> ChatUndoBackup::deleteUndoStateBackup() {
    try {
        for (const auto &path : {m_memoryBackupPath, m_kbBackupPath, m_kbVectorBackupPath})
            if (path) removeIfPresent(*path);
        if (isSafeFileName(m_chatId)) {
            // getUndoBackupDir is not used here because it would create the folder about to be
            // removed.
            const QString dir = safeChildPath(DataRoot::temporaryRoot() + QStringLiteral("/kovra_undo"), m_chatId);
            if (QFileInfo(dir).isDir() && !QDir(dir).removeRecursively())
                throw std::runtime_error("cannot remove the undo backup folder");
        }
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("Error deleting undo state backup: ") + errorText(e);
    }
    // Outside the try block, so the state is forgotten even when deleting failed.
    resetUndoBackupState();
    co_return;
}

// Each path is cleared with its flag; afterwards hasAnyBackup is false and planKept yields no
// jobs.
void ChatUndoBackup::resetUndoBackupState() {
    m_memoryBackupPath.reset();
    m_memoryExisted = false;
    m_kbBackupPath.reset();
    m_kbExisted = false;
    m_kbVectorBackupPath.reset();
    m_kbVectorExisted = false;
}
