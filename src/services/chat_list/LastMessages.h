#pragma once
// Repairs of the Chat tab that work on stored data directly: the last messages of a chat as
// plain text, deleting its newest message, and the chat files of the older storage layout
// (JSON files directly in <documents>/chats).

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <vector>

namespace LastMessages {

constexpr int kCopyLimit = 10;

// The copied text: a title line, the count line, then per message its header (time when
// the timestamp parses, and the speaker), its content without think blocks and an empty
// line, then the footer with the copy time. Lines joined by "\n", no final break.
QString buildCopyText(const QString &title, const std::vector<Json> &messages, const QDateTime &now, bool chinese);

// "用户" / "User", "AI助手" / "AI Assistant", "系统" / "System", else the role text itself.
QString speaker(const QString &role, bool chinese);

// The newest messages of a chat, oldest first.
QCoro::Task<std::vector<Json>> readLast(QString chatId, int limit);

enum class DeleteOutcome { Deleted, NoMessage, NoMessageId };
// Soft-deletes the newest message and stamps the record's `updated_at` (through the chat
// manager, so the list hears of it). Storage failures reach the caller.
QCoro::Task<DeleteOutcome> deleteLast(QString chatId);

// Whether <documents>/chats holds an entry (file or folder, top level only) ending in
// ".json"; false on any error (logged).
bool oldChatFilesExist();

} // namespace LastMessages
