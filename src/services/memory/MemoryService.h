#pragma once
// The long-term memories of each chat, one compact JSON file per chat:
// <documents>/memories/<chat id>.json holding [{"content","enabled","order"}, ...] in
// ascending order. No operation fails towards its caller: failures are logged and give the
// neutral result.
//
// Each operation reads, changes and writes a chat's file in one uninterrupted step on the
// event loop, so operations on one chat never interleave and none loses another's change,
// whichever instance runs them. A chat id that is not one safe file name is refused. A file
// that does not read as a memory list is moved aside to "<chat id>.json.corrupt-<epoch ms>"
// before a write replaces it.

#include "services/memory/MemoryItem.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

class MemoryService {
public:
    static constexpr int kDefaultMaxMemories = 1000;

    // Appends one enabled memory per text (with the recording-time suffix when addTime),
    // keeps the newest maxMemories by order, writes the file; {"update": true} when a text
    // was stored already (it is stored again all the same).
    QCoro::Task<Json> saveMemory(QString chatId, QStringList texts, bool addTime,
                                 std::optional<int> maxMemories = std::nullopt);
    // Ascending by order; a legacy list of strings is rewritten in the current form at once.
    QCoro::Task<std::vector<MemoryItem>> getMemoryItems(QString chatId);
    QCoro::Task<QStringList> getEnabledMemories(QString chatId);
    QCoro::Task<QStringList> getMemories(QString chatId);
    // Removes every memory with exactly this text (and writes even when none matched).
    QCoro::Task<> deleteMemory(QString chatId, QString text);
    // The first memory with the text; nothing is written when none matches.
    QCoro::Task<> updateMemory(QString chatId, QString oldText, QString newText);
    QCoro::Task<> updateMemoryEnabled(QString chatId, QString text, bool enabled);
    // The list becomes exactly these texts, ordered 0, 1, 2, ...; an unknown text writes nothing.
    QCoro::Task<> updateMemoryOrder(QString chatId, QStringList texts);
    QCoro::Task<> clearMemories(QString chatId);

    QCoro::Task<> _saveMemoryItems(QString chatId, std::vector<MemoryItem> items);
    // The file's path; throws SafePathError for a chat id that is not one safe file name.
    static QString _getMemoryFilePath(const QString &chatId);

    // " ( Recorded at real world time: yyyy/MM/dd HH:mm)" or " ( 记录于现实世界时间：yyyy年MM月dd日HH点)".
    static QString timeSuffix();

private:
    // The file's memories (empty for an absent file); throws when it cannot be read as a
    // memory list. *legacy is set for the list-of-strings form.
    static std::vector<MemoryItem> readItems(const QString &path, bool *legacy);
    static std::vector<MemoryItem> loadItems(const QString &chatId);
    static void writeItems(const QString &chatId, std::vector<MemoryItem> items);
};
