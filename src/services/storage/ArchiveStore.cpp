// Archived topics (chat history files) and the import of legacy chat files.
#include "services/storage/ArchiveStore.h"

#include "core/SafePath.h"
#include "core/TimeText.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "platform/DataRoot.h"
#include "services/database/DbService.h"
#include "services/database/Sqlite.h"
#include "services/storage/ApiKeySplit.h"
#include "services/storage/StorageDatabase.h"
#include "services/storage/StorageFiles.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <stdexcept>

namespace {

QString chatsFolder() { return DataRoot::documentsRoot() + QStringLiteral("/chats"); }

// <documents>/chats/<chatId>/history; a chat id that is not one safe name is refused.
QString historyFolder(const QString &chatId) {
    return safeChildPath(chatsFolder(), chatId) + QStringLiteral("/history");
}

// The chat id is checked in historyFolder and the history id here, together with its ending, so a
// caller that builds its path this way needs no check of its own.
QString historyFile(const QString &chatId, const QString &historyId) {
    return safeChildPath(historyFolder(chatId), historyId + QStringLiteral(".json"));
}

// Throws for a file that cannot be opened, is not JSON or holds another kind of JSON value. Each
// caller decides whether that skips one file or ends the whole call.
Json readObject(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(("Cannot read " + path + ": " + file.errorString()).toStdString());
    QString error;
    auto parsed = parseJson(QString::fromUtf8(file.readAll()), &error);
    if (!parsed || !parsed->is_object())
        throw std::runtime_error(
            ("Not a JSON object: " + path + (error.isEmpty() ? QString() : ": " + error)).toStdString());
    return *parsed;
}

void writeObject(const QString &path, const Json &object) {
    StorageFiles::writeAtomically(path, dumpJson(object).toUtf8());
}

QString what(const std::exception &e) { return QString::fromUtf8(e.what()); }

} // namespace

ArchiveStore::ArchiveStore(StorageDatabase &database) : m_database(database) {}

// Writes one new archive file and answers its id, which is also the file name without ".json".
// There is no co_await inside, so the file work is done on the calling thread before the task is
// handed back.
QCoro::Task<QString> ArchiveStore::saveChatHistory(QString chatId, std::vector<Json> messages, QString title) {
    try {
        const QString folder = historyFolder(chatId);
        if (!QDir().mkpath(folder)) throw std::runtime_error(("Cannot create " + folder).toStdString());
        // The id is the current time in milliseconds, moved on until no file has that name. If
        // 1700000000000.json exists, the new archive becomes 1700000000001, so two saves within
        // one millisecond do not overwrite each other.
        qint64 ms = Clock::nowMillis();
        while (QFileInfo::exists(historyFile(chatId, QString::number(ms)))) ++ms;
        const QString id = QString::number(ms);
        Json history = Json::object();
        history["id"] = id.toStdString();
        history["chat_id"] = chatId.toStdString();
        history["title"] = title.toStdString();
        history["created_at"] = Clock::nowText().toStdString();
        history["message_count"] = messages.size();
        // An empty message list is stored as an empty array, in step with a message_count of 0.
        history["messages"] = Json(messages);
        writeObject(historyFile(chatId, id), history);
        co_return id;
    } catch (const std::exception &e) {
        qWarning().noquote() << "Error saving chat history: " + what(e);
        throw;
    }
}

// Reads the archives in file name order and then sorts them by time. A missing folder means no
// archives and gives an empty list.
QCoro::Task<std::vector<Json>> ArchiveStore::getChatHistories(QString chatId) {
    std::vector<Json> out;
    try {
        QDir dir(historyFolder(chatId));
        if (!dir.exists()) co_return out;
        for (const QFileInfo &info : dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
            if (!info.filePath().endsWith(QStringLiteral(".json"))) continue;
            // The inner try keeps one damaged file from ending the loop; the outer one is for
            // failures that concern the whole folder.
            try {
                out.push_back(readObject(info.filePath()));
            } catch (const std::exception &e) {
                qWarning().noquote() << "Error reading history file " + info.filePath() + ": " + what(e);
            }
        }
        const auto timeOf = [](const Json &h) -> std::optional<qint64> {
            const auto it = h.find("created_at");
            // A missing or non-text created_at gives no time instead of throwing inside the sort
            // below.
            if (it == h.end() || !it->is_string()) return std::nullopt;
            return TimeText::toEpochMicros(toQString(it->get<std::string>()));
        };
        // Newest first; an archive without a readable time sorts last rather than hiding the others.
        std::stable_sort(out.begin(), out.end(), [&](const Json &a, const Json &b) {
            // With times 10, none and 20 the order becomes 20, 10, none. Two archives with equal
            // times, or both without one, compare as equal, and the stable sort then keeps them in
            // file name order.
            const auto ta = timeOf(a), tb = timeOf(b);
            if (ta && tb) return *ta > *tb;
            return ta.has_value() && !tb.has_value();
        });
    } catch (const std::exception &e) {
        qWarning().noquote() << "Error getting chat histories: " + what(e);
        // Such a failure looks to the caller like a chat without archives; only the log tells them
        // apart.
        co_return std::vector<Json>{};
    }
    co_return out;
}

// An absent file and an unreadable one both give nullopt. Unlike the methods that change
// something, this one does not throw on to the caller.
QCoro::Task<std::optional<Json>> ArchiveStore::getChatHistory(QString chatId, QString historyId) {
    try {
        const QString path = historyFile(chatId, historyId);
        if (!QFileInfo::exists(path)) {
            qWarning().noquote() << QStringLiteral("历史记录文件不存在: ") + path;
            co_return std::nullopt;
        }
        co_return readObject(path);
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("获取历史记录失败: ") + what(e);
        co_return std::nullopt;
    }
}

// Reads the whole archive, replaces the title and writes it all back, so the other fields survive.
// Concurrent changes to the same file are not merged: the last write wins.
QCoro::Task<> ArchiveStore::updateChatHistoryTitle(QString chatId, QString historyId, QString title) {
    try {
        const QString path = historyFile(chatId, historyId);
        if (!QFileInfo::exists(path))
            throw std::runtime_error(L("历史记录不存在", "History record not found").toStdString());
        Json history = readObject(path);
        history["title"] = title.toStdString();
        writeObject(path, history);
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("更新历史记录标题失败: ") + what(e);
        throw;
    }
    co_return;
}

// The archive is read and its messages collected before the database is touched, so a missing or
// unreadable file changes nothing in the chat.
QCoro::Task<> ArchiveStore::loadChatHistory(QString chatId, QString historyId) {
    try {
        const QString path = historyFile(chatId, historyId);
        if (!QFileInfo::exists(path)) throw std::runtime_error("History file not found");
        const Json history = readObject(path);
        std::vector<Json> messages;
        // Entries that are not objects are dropped. An archive without a `messages` array still
        // goes on, with an empty list.
        if (history.contains("messages") && history["messages"].is_array())
            for (const Json &m : history["messages"])
                if (m.is_object()) messages.push_back(m);
        co_await m_database.ensureInitialized();
        co_await m_database.service().chats().saveChatMessages(chatId, std::move(messages));
    } catch (const std::exception &e) {
        qWarning().noquote() << "Error loading chat history: " + what(e);
        throw;
    }
}

QCoro::Task<> ArchiveStore::deleteChatHistory(QString chatId, QString historyId) {
    try {
        const QString path = historyFile(chatId, historyId);
        // A file that is already gone counts as deleted; only a file that exists and cannot be
        // removed is an error.
        if (QFileInfo::exists(path) && !QFile::remove(path))
            throw std::runtime_error(("Cannot delete " + path).toStdString());
    } catch (const std::exception &e) {
        qWarning().noquote() << "Error deleting chat history: " + what(e);
        throw;
    }
    co_return;
}

// Deletes the .json files of one chat's history folder and leaves the folder and other files in
// place. A file that cannot be removed is logged and left out of the count, and the loop goes on
// with the rest.
QCoro::Task<> ArchiveStore::clearAllChatHistories(QString chatId) {
    try {
        const QString folder = historyFolder(chatId);
        QDir dir(folder);
        if (!dir.exists()) {
            qInfo().noquote() << "Chat history directory does not exist: " + folder;
            co_return;
        }
        int count = 0;
        for (const QFileInfo &info : dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot)) {
            if (!info.filePath().endsWith(QStringLiteral(".json"))) continue;
            if (QFile::remove(info.filePath())) ++count;
            else qWarning().noquote() << "Error deleting history file " + info.filePath() + ": cannot remove";
        }
        qInfo().noquote() << "Cleared all chat histories for chat " + chatId + ": " + QString::number(count) +
                                 " files deleted";
    } catch (const std::exception &e) {
        qWarning().noquote() << "Error clearing all chat histories: " + what(e);
        throw;
    }
}

// Works through the .json files directly in the chats folder, storing for each the chat's row
// first and its messages second. A failure in one file is logged and the next one is tried.
QCoro::Task<int> ArchiveStore::loadChatMetaAndMessagesFromFiles() {
    int count = 0;
    try {
        co_await m_database.ensureInitialized();
        QDir dir(chatsFolder());
        if (!dir.exists()) co_return 0;
        // QDir::Files leaves out the folders named after chats, so their archived topics are not
        // taken for legacy chat files.
        for (const QFileInfo &info : dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
            if (!info.filePath().endsWith(QStringLiteral(".json"))) continue;
            // Five characters are the length of ".json": "abc.json" gives the chat id "abc".
            const QString chatId = info.fileName().chopped(5);
            if (!isSafeFileName(chatId)) {
                qWarning().noquote() << QStringLiteral("导入聊天记录失败: the file name is not a chat id: ") +
                                            info.fileName();
                continue;
            }
            try {
                // A chat already stored stays as it is: recovering it would revert its record
                // and bring deleted messages back.
                auto db = co_await m_database.service().database();
                if (!db->query("SELECT 1 FROM chats WHERE id = ?", {chatId}).empty()) {
                    qInfo().noquote() << QStringLiteral("跳过已存在的聊天记录: ") + chatId;
                    continue;
                }
                Json record = readObject(info.filePath());
                // The file name is the chat id the messages are stored under; the row follows it.
                record["id"] = fromQString(chatId);
                // The row never holds a key: the copy's keys go to the secure store.
                Json row = co_await ApiKeySplit::blankedForStore(record);
                // The messages are taken out of the row only; `record` still has them for the step
                // below.
                row.erase("messages");
                co_await m_database.service().chats().saveChatMetaDataFromRecord(row);
                size_t n = 0;
                if (record.contains("messages") && record["messages"].is_array() && !record["messages"].empty()) {
                    std::vector<Json> messages;
                    for (const Json &m : record["messages"])
                        if (m.is_object()) messages.push_back(m);
                    // The count must be taken before the list is moved into the save call, since a
                    // moved-from vector no longer has a dependable size.
                    n = messages.size();
                    co_await m_database.service().chats().saveChatMessages(chatId, std::move(messages));
                }
                // Reached only when both the row and any messages were saved, so a chat that
                // failed halfway is not counted.
                ++count;
                qInfo().noquote() << QStringLiteral("从文件系统导入聊天记录和消息: ") + chatId +
                                         QStringLiteral("，消息数: ") + QString::number(n);
            } catch (const std::exception &e) {
                qWarning().noquote() << QStringLiteral("导入聊天记录失败: ") + what(e);
            }
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("恢复聊天记录和消息失败: ") + what(e);
        co_return 0;
    }
    co_return count;
}
