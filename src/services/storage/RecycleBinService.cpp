/*
 * Keeps deleted conversations and roles as one JSON file each and gives them back on request.
 * Deleting goes through write, which stamps the record with a time and a type; list later filters
 * on that type and adds each file's path, which callers hand back to restore, read or delete. Such
 * a path passes checkedPath before its file is read or removed, and conversationOf and roleOf
 * strip the bookkeeping keys again. No list is held in memory: the folder is the only state, so
 * each call sees the files as they are.
 */
#include "services/storage/RecycleBinService.h"
#include "services/storage/StorageFiles.h"

#include "core/SafePath.h"
#include "core/TimeText.h"
#include "platform/Clock.h"
#include "platform/DataRoot.h"
#include "utils/files/FileNameUtils.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <stdexcept>

namespace {

// Logs and throws, so a failed check ends the calling method; inside a coroutine the exception
// reaches whoever awaits the task.
[[noreturn]] void fail(const QString &message) {
    qWarning().noquote() << "RecycleBinService -" << message;
    throw std::runtime_error(message.toStdString());
}

// The id as text whatever its JSON type: "a1" gives a1 and the number 42 gives 42. A missing or
// null id, or a map that is no object, gives an empty text, which callers take as "no id".
QString idText(const Json &map) {
    const auto it = map.find("id");
    if (it == map.end() || it->is_null()) return {};
    if (it->is_string()) return toQString(it->get<std::string>());
    return toQString(it->dump());
}

} // namespace

RecycleBinService &RecycleBinService::instance() {
    static RecycleBinService service;
    return service;
}

// The documents root can change between runs of a test, so the folder is resolved each time.
QString RecycleBinService::folder() { return DataRoot::documentsRoot() + QStringLiteral("/recycle_bin"); }

void RecycleBinService::ensureInitialized() {
    // mkpath also succeeds when the folder is already there, so this can run before every write
    // and path check.
    if (!QDir().mkpath(folder())) fail(QStringLiteral("Cannot create the recycle bin folder"));
}

QString RecycleBinService::write(const Json &map, const QString &prefix, const char *type) {
    ensureInitialized();
    // Works on a copy, so the caller's record gets no bookkeeping keys; anything but an object is
    // stored as an object holding these two keys alone.
    Json copy = map.is_object() ? map : Json::object();
    copy["deleted_at"] = Clock::nowText().toStdString();
    copy["type"] = type;
    QString id = idText(map);
    // The whole name is tested with thirteen zeros in place of the milliseconds, so prefix and
    // suffix count too. Only the id in the file name is replaced; the record keeps its own.
    if (!isSafeFileName(prefix + id + QStringLiteral("_0000000000000.json"))) id = FileNameUtils::sanitizeFileName(id);
    qint64 ms = Clock::nowMillis();
    QString path;
    do {
        // Deleting the same id twice within one millisecond must not overwrite the first copy: if
        // a1_1700000000000.json exists, a1_1700000000001.json is tried next. The `deleted_at` text
        // is not moved along.
        path = safeChildPath(folder(), prefix + id + QLatin1Char('_') + QString::number(ms++) + QStringLiteral(".json"));
    } while (QFileInfo::exists(path));
    StorageFiles::writeAtomically(path, dumpJson(copy).toUtf8()); // a short write fails, never a partial copy
    return path;
}

QCoro::Task<QString> RecycleBinService::moveToRecycleBin(Json record) {
    const QString path = write(record, QString(), "conversation");
    co_return path;
}

QCoro::Task<QString> RecycleBinService::moveRoleToRecycleBin(Json role) {
    const QString path = write(role, QStringLiteral("role_"), "role");
    co_return path;
}

// A file that cannot be read or parsed is logged and skipped, so one broken file does not hide the
// others. An exception during the scan or the sort gives an empty list instead of a partial one.
std::vector<Json> RecycleBinService::list(const char *type) {
    std::vector<Json> out;
    QDir dir(folder());
    if (!dir.exists()) return out;
    try {
        // Name order gives the stable sort below a fixed starting order, so entries with equal
        // times come out the same way on each call.
        const auto entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo &info : entries) {
            if (!info.filePath().endsWith(QStringLiteral(".json"))) continue;
            QFile file(info.filePath());
            QString error;
            std::optional<Json> parsed;
            if (file.open(QIODevice::ReadOnly)) parsed = parseJson(QString::fromUtf8(file.readAll()), &error);
            else error = file.errorString();
            if (!parsed || !parsed->is_object()) {
                qWarning().noquote() << "RecycleBinService - skipping unreadable file" << info.fileName() << ":" << error;
                continue;
            }
            Json entry = std::move(*parsed);
            // Files without a type, or with the other one, are left out without a warning.
            if (!entry.contains("type") || entry["type"] != type) continue;
            if (!entry.contains("deleted_at"))
                entry["deleted_at"] = TimeText::fromDateTime(info.lastModified()).toStdString();
            // Added in memory only; the file on disk does not gain this key here.
            entry["file_path"] = info.filePath().toStdString();
            out.push_back(std::move(entry));
        }
        const auto timeOf = [](const Json &e) -> std::optional<qint64> {
            const auto it = e.find("deleted_at");
            if (it == e.end() || !it->is_string()) return std::nullopt;
            return TimeText::toEpochMicros(toQString(it->get<std::string>()));
        };
        // Entries with a time come first, newest on top. Two without one compare as equal, which
        // keeps the ordering valid for the sort: times 5, none, 9 become 9, 5, none.
        std::stable_sort(out.begin(), out.end(), [&](const Json &a, const Json &b) {
            const auto ta = timeOf(a), tb = timeOf(b);
            if (ta && tb) return *ta > *tb;
            return ta.has_value() && !tb.has_value();
        });
    } catch (const std::exception &e) {
        qWarning().noquote() << "RecycleBinService - listing failed:" << e.what();
        return {};
    }
    return out;
}

QCoro::Task<std::vector<Json>> RecycleBinService::getDeletedConversations() {
    auto out = list("conversation");
    co_return out;
}

QCoro::Task<std::vector<Json>> RecycleBinService::getDeletedRoles() {
    auto out = list("role");
    co_return out;
}

// Turns a caller's path into an absolute one, or throws. A file that does not exist passes, so
// callers that need it must test for that themselves.
QString RecycleBinService::checkedPath(const QString &filePath) {
    // The folder has to exist first: canonicalFilePath is empty for a missing path, and two empty
    // results would compare as equal below.
    ensureInitialized();
    const QFileInfo info(filePath);
    const QString binDir = QFileInfo(folder()).canonicalFilePath();
    // The parent folders are compared in canonical form, so links and ".." parts are resolved
    // before the comparison, and a file in a subfolder of the bin is refused.
    if (!filePath.endsWith(QStringLiteral(".json")) || QFileInfo(info.absolutePath()).canonicalFilePath() != binDir ||
        info.fileName().isEmpty() || (info.exists() && !info.isFile()))
        fail(QStringLiteral("Not a recycle bin file: ") + filePath);
    return info.absoluteFilePath();
}

Json RecycleBinService::readFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("Cannot read ") + path + QStringLiteral(": ") + file.errorString());
    QString error;
    auto parsed = parseJson(QString::fromUtf8(file.readAll()), &error);
    if (!parsed || !parsed->is_object())
        fail(QStringLiteral("Broken recycle bin file ") + path + QStringLiteral(": ") + error);
    return *parsed;
}

// Shared by restoring and reading; sets *path to the checked path so that the restore can remove
// the file afterwards.
Json RecycleBinService::conversationOf(const QString &filePath, QString *path) {
    if (!QFileInfo::exists(filePath)) fail(QStringLiteral("Recycle bin file not found: ") + filePath);
    *path = checkedPath(filePath);
    Json record = readFile(*path);
    record.erase("deleted_at");
    record.erase("file_path");
    record.erase("type");
    const QString id = idText(record);
    // A record without an id gets the current milliseconds as one, so reading the same file twice
    // can give two different ids.
    if (id.isEmpty()) record["id"] = QString::number(Clock::nowMillis()).toStdString();
    record["updated_at"] = Clock::nowText().toStdString();
    return record;
}

// As conversationOf, but builds a new object in which every value is text, and sets no
// `updated_at`.
Json RecycleBinService::roleOf(const QString &filePath, QString *path) {
    if (!QFileInfo::exists(filePath)) fail(QStringLiteral("Recycle bin file not found: ") + filePath);
    *path = checkedPath(filePath);
    const Json stored = readFile(*path);
    Json role = Json::object();
    for (const auto &item : stored.items()) {
        if (item.key() == "deleted_at" || item.key() == "file_path" || item.key() == "type") continue;
        // Texts are copied as they are and other values become their JSON text: 0.7 turns into
        // "0.7" and true into "true".
        role[item.key()] = item.value().is_string() ? item.value().get<std::string>() : item.value().dump();
    }
    if (idText(role).isEmpty()) role["id"] = QString::number(Clock::nowMillis()).toStdString();
    return role;
}

QCoro::Task<Json> RecycleBinService::restoreConversation(QString filePath) {
    QString path;
    Json record = conversationOf(filePath, &path);
    // The file goes only after the record was read in full. From here on the returned record is
    // the only copy; if the removal fails, the caller gets the exception and no record.
    if (!QFile::remove(path)) fail(QStringLiteral("Cannot delete ") + path);
    co_return record;
}

QCoro::Task<Json> RecycleBinService::restoreRole(QString filePath) {
    QString path;
    Json role = roleOf(filePath, &path);
    if (!QFile::remove(path)) fail(QStringLiteral("Cannot delete ") + path);
    co_return role;
}

QCoro::Task<Json> RecycleBinService::readConversation(QString filePath) {
    QString path;
    Json record = conversationOf(filePath, &path);
    co_return record;
}

QCoro::Task<Json> RecycleBinService::readRole(QString filePath) {
    QString path;
    Json role = roleOf(filePath, &path);
    co_return role;
}

QCoro::Task<> RecycleBinService::deletePermanently(QString filePath) {
    const QString path = checkedPath(filePath);
    // A file that is already gone counts as deleted, so repeating the call does no harm.
    if (QFileInfo::exists(path) && !QFile::remove(path)) fail(QStringLiteral("Cannot delete ") + path);
    co_return;
}

QCoro::Task<> RecycleBinService::emptyRecycleBin() {
    QDir dir(folder());
    if (!dir.exists()) co_return;
    // Removes every plain file, hidden ones and those without ".json" included, but no subfolders.
    // The first failure throws and leaves the remaining files in place.
    for (const QFileInfo &info : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
        if (!QFile::remove(info.filePath())) fail(QStringLiteral("Cannot delete ") + info.filePath());
}
