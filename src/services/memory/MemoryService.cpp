/*
 * Keeps each chat's memories as one JSON array in a file named by the chat id. Each change loads
 * the whole list, edits it in memory and writes the whole list back through writeItems(); nothing
 * is cached between calls. Memories are identified by their text and sorted by their order value.
 * The helpers throw, while the coroutines catch and log, so callers see an empty or unchanged
 * result instead of an exception. The changing methods have no co_await between load and write, so
 * they do not suspend halfway through an edit.
 */
#include "services/memory/MemoryService.h"

#include "core/SafePath.h"
#include "l10n/GlobalLocalizationService.h"
#include "platform/Clock.h"
#include "services/storage/StorageFiles.h"
#include "utils/files/PathUtils.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <algorithm>
#include <stdexcept>

namespace {

// Stable, so memories with equal order keep their sequence in the list.
void sortByOrder(std::vector<MemoryItem> &items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const MemoryItem &a, const MemoryItem &b) { return a.order < b.order; });
}

void logFailure(const char *operation, const std::exception &e) {
    qWarning().noquote() << QStringLiteral("MemoryService.%1 failed:").arg(QLatin1String(operation)) << e.what();
}

QStringList contentsOf(const std::vector<MemoryItem> &items, bool enabledOnly) {
    QStringList out;
    for (const MemoryItem &item : items)
        if (!enabledOnly || item.enabled) out << item.content;
    return out;
}

} // namespace

// The id becomes part of a path, so one that is not a plain file name is refused with
// SafePathError before any file is touched.
QString MemoryService::_getMemoryFilePath(const QString &chatId) {
    if (!isSafeFileName(chatId)) throw SafePathError(QStringLiteral("chat id is not a safe file name"));
    return safeChildPath(PathUtils::documentsPath() + QStringLiteral("/memories"), chatId + QStringLiteral(".json"));
}

QString MemoryService::timeSuffix() {
    const QDateTime now = Clock::now();
    const QLocale c = QLocale::c(); // ASCII digits in every language
    // The Chinese form stops at the hour; the other one includes minutes, as in "2030/01/02
    // 15:04".
    if (T::current().isChinese())
        return QStringLiteral(" ( 记录于现实世界时间：") + c.toString(now, QStringLiteral("yyyy年MM月dd日HH点")) +
               QStringLiteral(")");
    return QStringLiteral(" ( Recorded at real world time: ") + c.toString(now, QStringLiteral("yyyy/MM/dd HH:mm")) +
           QStringLiteral(")");
}

// A missing file is an empty list, not an error; whatever cannot be parsed throws. The first
// element decides the format: a string means the older list of plain texts, and then each element
// must be a string.
std::vector<MemoryItem> MemoryService::readItems(const QString &path, bool *legacy) {
    *legacy = false;
    std::vector<MemoryItem> items;
    if (!QFileInfo::exists(path)) return items;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.toStdString());
    QString error;
    const auto json = parseJson(file.readAll().toStdString(), &error);
    if (!json) throw std::runtime_error("not JSON: " + error.toStdString());
    if (!json->is_array()) throw std::invalid_argument("not a list");
    if (!json->empty() && json->front().is_string()) {
        *legacy = true;
        qint64 order = 0;
        for (const Json &element : *json) {
            if (!element.is_string()) throw std::invalid_argument("legacy list holds a non-string");
            // Plain texts carry no order, so their position supplies it: the first gets 0, the
            // next 1, and all are enabled.
            items.push_back(MemoryItem{toQString(element.get<std::string>()), true, order++});
        }
        return items;
    }
    for (const Json &element : *json) items.push_back(MemoryItem::fromJson(element));
    sortByOrder(items);
    return items;
}

// An unreadable file reads as empty and stays where it is; writeItems() moves it aside at the next
// write. The path is built outside the try, so an unsafe id reaches the caller instead of passing
// for an empty chat.
std::vector<MemoryItem> MemoryService::loadItems(const QString &chatId) {
    const QString path = _getMemoryFilePath(chatId);
    bool legacy = false;
    std::vector<MemoryItem> items;
    try {
        items = readItems(path, &legacy);
    } catch (const SafePathError &) {
        throw;
    } catch (const std::exception &e) {
        qWarning().noquote() << "MemoryService.getMemoryItems - unreadable memory file, read as empty:" << e.what();
        return {};
    }
    // Converts the older format on first load. This stands outside the try, so a failed write is
    // not mistaken for an unreadable file.
    if (legacy) writeItems(chatId, items);
    return items;
}

// Replaces the whole file. Order values are stored as given, not renumbered, so gaps left by
// deletions remain.
void MemoryService::writeItems(const QString &chatId, std::vector<MemoryItem> items) {
    const QString path = _getMemoryFilePath(chatId);
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) throw std::runtime_error("cannot create the memories folder");
    // A file that does not read as a memory list is kept aside rather than overwritten.
    if (QFileInfo::exists(path)) {
        bool legacy = false;
        bool readable = true;
        try {
            // Read only to learn whether it parses; the items are discarded.
            readItems(path, &legacy);
        } catch (const std::exception &) {
            readable = false;
        }
        if (!readable) {
            // The time in milliseconds keeps copies apart: "a.json" becomes "a.json.corrupt-" plus
            // the time. If the rename fails, the throw leaves the old file in place and nothing is
            // written.
            const QString aside = path + QStringLiteral(".corrupt-%1").arg(Clock::nowMillis());
            if (!QFile::rename(path, aside)) throw std::runtime_error("cannot move the unreadable memory file aside");
            qWarning().noquote() << "MemoryService - unreadable memory file moved to" << QFileInfo(aside).fileName();
        }
    }
    sortByOrder(items);
    Json list = Json::array();
    for (const MemoryItem &item : items) list.push_back(item.toJson());
    const std::string text = list.dump();
    // Written atomically, so an interrupted write does not leave half a list behind.
    StorageFiles::writeAtomically(path, QByteArray(text.data(), qsizetype(text.size())));
}

// Appends the texts as new, enabled memories and trims the list to the limit. "update" tells
// whether one of the texts was already stored; the text is appended even then. A failure before
// the write returns false and leaves the list as it was.
QCoro::Task<Json> MemoryService::saveMemory(QString chatId, QStringList texts, bool addTime,
                                            std::optional<int> maxMemories) {
    Json result = Json::object();
    result["update"] = false;
    std::vector<MemoryItem> items;
    bool update = false;
    try {
        items = loadItems(chatId);
        // Compared before the new items are added, since afterwards each text could match itself.
        // The time suffix is not part of the comparison.
        for (const QString &t : texts)
            if (std::any_of(items.begin(), items.end(), [&](const MemoryItem &m) { return m.content == t; }))
                update = true;
        const QString suffix = addTime ? timeSuffix() : QString();
        qint64 next = 0;
        // One above the highest order, not the count, because deletions leave gaps: orders 0, 2
        // and 5 give 6. An empty list starts at 0.
        for (const MemoryItem &m : items) next = std::max(next, m.order + 1);
        for (const QString &t : texts) items.push_back(MemoryItem{t + suffix, true, next++});
        const int limit = maxMemories.value_or(kDefaultMaxMemories);
        // Must come before the conversion to size_t, where a negative limit would turn into a huge
        // one.
        if (limit < 0) throw std::invalid_argument("memory limit is negative");
        if (items.size() > size_t(limit)) {
            sortByOrder(items);
            // Sorted ascending, the lowest orders go first: seven items under a limit of 5 lose
            // the first two. A limit of 0 empties the list.
            items.erase(items.begin(), items.begin() + qsizetype(items.size() - size_t(limit)));
        }
    } catch (const std::exception &e) {
        logFailure("saveMemory", e);
        co_return result;
    }
    // A failed write is logged; the answer still reports the flag.
    try {
        writeItems(chatId, std::move(items));
    } catch (const std::exception &e) {
        logFailure("saveMemory", e);
    }
    result["update"] = update;
    co_return result;
}

// Errors end here in a log line and an empty list, so the two methods below need no handling of
// their own.
QCoro::Task<std::vector<MemoryItem>> MemoryService::getMemoryItems(QString chatId) {
    std::vector<MemoryItem> items;
    try {
        items = loadItems(chatId);
    } catch (const std::exception &e) {
        logFailure("getMemoryItems", e);
        items.clear();
    }
    co_return items;
}

QCoro::Task<QStringList> MemoryService::getEnabledMemories(QString chatId) {
    const std::vector<MemoryItem> items = co_await getMemoryItems(chatId);
    co_return contentsOf(items, true);
}

QCoro::Task<QStringList> MemoryService::getMemories(QString chatId) {
    const std::vector<MemoryItem> items = co_await getMemoryItems(chatId);
    co_return contentsOf(items, false);
}

// Removes every memory with this text, and the others keep their order values. The list is written
// back even when nothing matched.
QCoro::Task<> MemoryService::deleteMemory(QString chatId, QString text) {
    try {
        std::vector<MemoryItem> items = loadItems(chatId);
        std::erase_if(items, [&](const MemoryItem &m) { return m.content == text; });
        writeItems(chatId, std::move(items));
    } catch (const std::exception &e) {
        logFailure("deleteMemory", e);
    }
    co_return;
}

// Changes only the first memory with the old text and keeps its order and enabled flag. Without a
// match nothing is written.
QCoro::Task<> MemoryService::updateMemory(QString chatId, QString oldText, QString newText) {
    try {
        std::vector<MemoryItem> items = loadItems(chatId);
        const auto it = std::find_if(items.begin(), items.end(),
                                     [&](const MemoryItem &m) { return m.content == oldText; });
        if (it != items.end()) {
            *it = it->copyWith(newText);
            writeItems(chatId, std::move(items));
        }
    } catch (const std::exception &e) {
        logFailure("updateMemory", e);
    }
    co_return;
}

// Like updateMemory(), it touches the first match only and skips the write when there is none.
QCoro::Task<> MemoryService::updateMemoryEnabled(QString chatId, QString text, bool enabled) {
    try {
        std::vector<MemoryItem> items = loadItems(chatId);
        const auto it = std::find_if(items.begin(), items.end(), [&](const MemoryItem &m) { return m.content == text; });
        if (it != items.end()) {
            *it = it->copyWith(std::nullopt, enabled);
            writeItems(chatId, std::move(items));
        }
    } catch (const std::exception &e) {
        logFailure("updateMemoryEnabled", e);
    }
    co_return;
}

// The position in texts becomes the order: "b", "a" stores b with 0 and a with 1. The new list
// replaces the stored one, so texts must name every memory that is to stay.
QCoro::Task<> MemoryService::updateMemoryOrder(QString chatId, QStringList texts) {
    try {
        const std::vector<MemoryItem> items = loadItems(chatId);
        std::vector<MemoryItem> reordered;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            const auto it = std::find_if(items.begin(), items.end(),
                                         [&](const MemoryItem &m) { return m.content == texts[i]; });
            if (it == items.end()) {
                qWarning().noquote() << "MemoryService.updateMemoryOrder - a text is not stored; nothing changed";
                // Leaves before the write, so one unknown text keeps the stored list unchanged.
                co_return;
            }
            reordered.push_back(MemoryItem{it->content, it->enabled, qint64(i)});
        }
        writeItems(chatId, std::move(reordered));
    } catch (const std::exception &e) {
        logFailure("updateMemoryOrder", e);
    }
}

// Deletes the file itself instead of writing an empty list. A chat without a file counts as
// cleared already.
QCoro::Task<> MemoryService::clearMemories(QString chatId) {
    try {
        const QString path = _getMemoryFilePath(chatId);
        if (QFileInfo::exists(path) && !QFile::remove(path)) throw std::runtime_error("cannot delete the memory file");
    } catch (const std::exception &e) {
        logFailure("clearMemories", e);
    }
    co_return;
}

// Stores the given list in place of the old one, without merging; the items' own order values
// decide the sequence.
QCoro::Task<> MemoryService::_saveMemoryItems(QString chatId, std::vector<MemoryItem> items) {
    try {
        writeItems(chatId, std::move(items));
    } catch (const std::exception &e) {
        logFailure("_saveMemoryItems", e);
    }
    co_return;
}
