// Event books: one compact JSON file per book in <documents>/eventbooks, named by its id.
// The operations never throw; they log and report false, so a screen can tell the user.
#include "services/storage/EventBookStore.h"

#include "core/OutsideJson.h"
#include "core/SafePath.h"
#include "l10n/L.h"
#include "platform/DataRoot.h"
#include "services/storage/StorageFiles.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

namespace {

// The keys of a book's meta object. They can also stand at the top level of a book, and both the
// reading and the saving side go through this list to bring them together.
const char *const kMetaKeys[] = {"name", "author", "author_link", "desp"};

QString folder() { return DataRoot::documentsRoot() + QStringLiteral("/eventbooks"); }

QString what(const std::exception &e) { return QString::fromUtf8(e.what()); }

// <folder>/<id>.json; an id that is not one safe file name by itself is refused.
QString bookPath(const QString &id) {
    // Called only for its check, which throws for a bad id. Testing the name with the ending alone
    // would not do: the id ".." would turn into "...json", an ordinary file name.
    safeChildPath(folder(), id);
    return safeChildPath(folder(), id + QStringLiteral(".json"));
}

Json defaultFor(const char *key) {
    // Converts to std::string so that the characters are compared, not the pointers. Only the name
    // has a visible default; the other keys get an empty text.
    if (std::string(key) == "name") return L("未命名事件书", "Unnamed Event Book").toStdString();
    return "";
}

// A value of the book's top level, or none when absent or null.
const Json *topLevel(const Json &book, const char *key) {
    const auto it = book.find(key);
    // The pointer leads into the book itself, so it is valid only until that value is changed or
    // removed.
    return it == book.end() || it->is_null() ? nullptr : &*it;
}

Json metaFromFlatKeys(const Json &book) {
    Json meta = Json::object();
    // A flat book {"name": "A"} gives a meta with the name "A" and empty texts for the other three
    // keys.
    for (const char *key : kMetaKeys) {
        const Json *value = topLevel(book, key);
        meta[key] = value ? *value : defaultFor(key);
    }
    return meta;
}

// The file object of a book; fills the book's meta and events in place.
Json fileObject(Json &book) {
    if (!book.is_object()) throw std::invalid_argument("the event book is not an object");
    const auto id = book.find("id");
    if (id == book.end() || !id->is_string()) throw std::invalid_argument("the event book id is not a text");
    auto meta = book.find("meta");
    if (meta == book.end() || meta->is_null()) {
        book["meta"] = metaFromFlatKeys(book);
    } else {
        if (!meta->is_object()) throw std::invalid_argument("the event book meta is not an object");
        Json &m = *meta;
        for (const char *key : kMetaKeys) {
            // A key that is present stays even when its value is null. Only absent ones are taken
            // from the top level or, failing that, from the defaults.
            if (m.contains(key)) continue;
            const Json *value = topLevel(book, key);
            m[key] = value ? *value : defaultFor(key);
        }
    }
    if (!book.contains("events") || book["events"].is_null()) book["events"] = Json::array();
    // The file gets these three keys and nothing else, so any further top-level keys stay in the
    // caller's book but are not stored.
    Json file = Json::object();
    file["id"] = book["id"];
    file["meta"] = book["meta"];
    file["events"] = book["events"];
    return file;
}

bool save(Json &book) {
    try {
        // Fills the caller's book before anything is written, so the added meta and events remain
        // in it even when a later step fails and false is returned.
        Json file = fileObject(book);
        const QString path = bookPath(toQString(file["id"].get<std::string>()));
        StorageFiles::ensureFolder(folder());
        StorageFiles::writeAtomically(path, dumpJson(file).toUtf8());
        return true;
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("保存事件书失败: ") + what(e);
        return false;
    }
}

} // namespace

QCoro::Task<bool> EventBookStore::saveEventBook(Json &book) { co_return save(book); }

// Does the same as saving: the file is written whole under the book's id, and a book that has no
// file yet gets one.
QCoro::Task<bool> EventBookStore::updateEventBook(Json &book) { co_return save(book); }

QCoro::Task<std::vector<Json>> EventBookStore::getEventBooks() {
    std::vector<Json> out;
    try {
        StorageFiles::ensureFolder(folder());
        for (const QFileInfo &info : QDir(folder()).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
            // The ending is compared with case, so "a.JSON" is passed over.
            if (!info.filePath().endsWith(QStringLiteral(".json"))) continue;
            // Each file has its own try block, so an unreadable one is logged and left out while
            // the others are still listed.
            try {
                QString error;
                const auto parsed = parseOutsideJson(QString::fromUtf8(StorageFiles::readAll(info.filePath())),
                                                     OutsideJson::kMaxTextBytes, &error);
                if (!parsed) throw std::runtime_error((info.filePath() + QStringLiteral(": ") + error).toStdString());
                if (!parsed->is_object()) throw std::runtime_error((info.filePath() + ": not an object").toStdString());
                const Json &stored = *parsed;
                Json book = Json::object();
                const auto id = stored.find("id");
                // A file without a text id is listed under its file name, so it can be deleted.
                book["id"] = id != stored.end() && id->is_string() ? *id : Json(info.fileName().chopped(5).toStdString());
                const auto meta = stored.find("meta");
                // A stored meta is handed out as it is, without filling in absent keys; that
                // happens at the next save. Listing does not rewrite any file.
                book["meta"] = meta != stored.end() && !meta->is_null() ? *meta : metaFromFlatKeys(stored);
                const auto events = stored.find("events");
                book["events"] = events != stored.end() && !events->is_null() ? *events : Json::array();
                out.push_back(std::move(book));
            } catch (const std::exception &e) {
                qWarning().noquote() << QStringLiteral("读取事件书文件失败: ") + what(e);
            }
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("获取事件书列表失败: ") + what(e);
        co_return std::vector<Json>{};
    }
    co_return out;
}

QCoro::Task<bool> EventBookStore::deleteEventBook(QString id) {
    try {
        const QString path = bookPath(id);
        // A book whose file is already gone counts as deleted and gives true.
        if (QFileInfo::exists(path) && !QFile::remove(path))
            throw std::runtime_error(("Cannot delete " + path).toStdString());
        co_return true;
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("删除事件书失败: ") + what(e);
        co_return false;
    }
}

QCoro::Task<bool> EventBookStore::clearEventBooks() {
    try {
        QDir dir(folder());
        // Removes the folder with everything in it, not only the book files. It is then created
        // anew, so a successful clear leaves an empty folder behind.
        if (dir.exists() && !dir.removeRecursively())
            throw std::runtime_error(("Cannot delete " + folder()).toStdString());
        StorageFiles::ensureFolder(folder());
        co_return true;
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("清空事件书失败: ") + what(e);
        co_return false;
    }
}
