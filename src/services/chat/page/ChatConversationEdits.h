#pragma once
// Changes a chat page makes to stored messages outside the request pipeline: editing one
// message, deleting one (with the hidden continue request it answered), resetting the whole
// conversation to its opening state, and refreshing the conversation's copies of its API
// configuration, role and mask when it opens. The Chat tab's settings reset uses the same
// reset routine.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>
#include <vector>

class MessageManager;
class StorageService;

namespace ChatConversationEdits {

// What an edit dialog's result stores: none for no result or a text that is empty after
// trimming (nothing changes), else the trimmed text.
std::optional<QString> editedContent(const std::optional<QString> &dialogResult);

// Stores the new content of a message (its row and the manager's window; the chat's
// `last_message` follows when it is the newest). Storage failures reach the caller.
QCoro::Task<> storeEdit(StorageService &storage, MessageManager &manager, QString chatId, QString messageId,
                        QString content);

// Soft-deletes the message (when it has an id); then, when the remaining list ends with a
// hidden continue request that has an id, that one too. Storage failures reach the caller.
QCoro::Task<> deleteMessage(StorageService &storage, MessageManager &manager, QString chatId,
                            std::optional<QString> messageId, std::vector<Json> remaining);

// The id of a message as text (numbers in decimal), none when absent or null.
std::optional<QString> messageId(const Json &message);

// The opening message of a reset: the role's `first_message` with the time variables and
// both names filled in, "" when it is empty.
QString resetOpening(const Json &chatRecord);

// Clears every message of the chat (and its index), stores the opening assistant message when
// role play is on (the JSON true) and it is not empty, and stores the record with no
// messages. Returns the stored record. Failures reach the caller.
QCoro::Task<Json> resetStoredChat(Json chatRecord, MessageManager &manager);

// Refreshes the record's `api` and `role` copies (both or neither) and its `mask` copy from
// the stored lists by id and stores the record when one was put. Returns the stored record,
// or none when nothing was put or a step failed (logged).
QCoro::Task<std::optional<Json>> refreshConfigCopies(Json chatRecord);

} // namespace ChatConversationEdits
