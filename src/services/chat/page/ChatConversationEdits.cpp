/*
 * Changes stored chat data in coroutines that await one storage, manager or record step before
 * starting the next, so a step that throws leaves the later ones undone. Strings and records are
 * passed by value because a suspended coroutine can outlast the caller's arguments; the storage
 * and manager references must stay valid until the task ends. Stored JSON may have any shape, so
 * the lookup helpers test types first and answer with null, none or an empty map. The reset and
 * the refresh both work on a copy of the record, hand it to ChatMetaManager and return it.
 */
#include "services/chat/page/ChatConversationEdits.h"

#include "core/Redact.h"
#include "platform/Preferences.h"
#include "services/chat/messages/ChatMetaManager.h"
#include "services/chat/messages/MessageManager.h"
#include "services/chat/page/ChatGreetings.h"
#include "services/storage/StorageService.h"

#include <QDebug>
#include <exception>

namespace ChatConversationEdits {

namespace {
// The result points into `record`, so it is valid only while that record lives unchanged.
const Json *mapOf(const Json &record, const char *key) {
    if (!record.is_object()) return nullptr;
    const auto it = record.find(key);
    return it != record.end() && it->is_object() ? &*it : nullptr;
}

std::optional<QString> idOf(const Json *map) {
    if (!map) return std::nullopt;
    return messageId(*map);
}

// The entry of a stored list with that id, else an empty map.
Json findById(const Json &list, const QString &id) {
    if (list.is_array()) {
        for (const Json &e : list) {
            if (e.is_object() && messageId(e) == id) return e;
        }
    }
    // refreshConfigCopies tests the result with empty() and takes this map as "not stored".
    return Json::object();
}

QString chatIdOf(const Json &record) { return messageId(record).value_or(QString()); }
} // namespace

std::optional<QString> editedContent(const std::optional<QString> &dialogResult) {
    if (!dialogResult) return std::nullopt;
    const QString trimmed = dialogResult->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

std::optional<QString> messageId(const Json &message) {
    if (!message.is_object()) return std::nullopt;
    const auto it = message.find("id");
    if (it == message.end() || it->is_null()) return std::nullopt;
    // Text comes back without quotes and other values as their JSON form, so a stored 7 and a
    // stored "7" both give "7" and match each other in findById.
    if (it->is_string()) return toQString(it->get<std::string>());
    return dumpJson(*it);
}

QCoro::Task<> storeEdit(StorageService &storage, MessageManager &manager, QString chatId, QString messageId,
                        QString content) {
    Json changes = Json::object();
    changes["content"] = fromQString(content);
    // The row goes first: if this throws, the manager is not given a text that storage did not
    // take.
    co_await storage.updateChatMessage(chatId, messageId, std::move(changes));
    co_await manager.updateMessageContentById(messageId, content, false, true);
}

// The parameter is called id, unlike in the header, because a parameter named messageId would hide
// the function messageId that is called below.
QCoro::Task<> deleteMessage(StorageService &storage, MessageManager &manager, QString chatId, std::optional<QString> id,
                            std::vector<Json> remaining) {
    if (id) {
        co_await storage.deleteChatMessage(chatId, *id);
        co_await manager.deleteMessage(*id);
    }
    // `remaining` must already lack the deleted message, and only its last entry counts. With
    // user, continue request, reply, deleting the reply leaves the request at the end, and it goes
    // too instead of staying behind unanswered.
    if (!remaining.empty() && ChatGreetings::isContinueRequest(remaining.back())) {
        if (const auto hidden = messageId(remaining.back())) co_await manager.deleteMessage(*hidden);
    }
}

QString resetOpening(const Json &chatRecord) {
    const Json *role = mapOf(chatRecord, "role");
    if (!role) return QString();
    const auto it = role->find("first_message");
    if (it == role->end() || !it->is_string() || it->get<std::string>().empty()) return QString();
    // The whole record is passed, not just the role, because the user's name comes from the mask.
    return ChatGreetings::fill(toQString(it->get<std::string>()), chatRecord);
}

QCoro::Task<Json> resetStoredChat(Json chatRecord, MessageManager &manager) {
    co_await manager.clearMessages(true);
    const QString opening = resetOpening(chatRecord);
    const auto rp = chatRecord.find("role_play_enabled");
    const bool rolePlay = rp != chatRecord.end() && rp->is_boolean() && rp->get<bool>();
    // This must follow clearMessages, which would otherwise remove the opening message with the
    // rest.
    if (!opening.isEmpty() && rolePlay) co_await manager.addMessage(ChatGreetings::openingMessage(opening));
    Json copy = chatRecord;
    // The list is empty even when an opening was just added: that message went through the manager
    // and is not part of the returned record.
    copy["messages"] = Json::array();
    co_await ChatMetaManager::instance().updateChatRecord(copy);
    co_return copy;
}

QCoro::Task<std::optional<Json>> refreshConfigCopies(Json chatRecord) {
    try {
        const auto apiId = idOf(mapOf(chatRecord, "api"));
        const auto roleId = idOf(mapOf(chatRecord, "role"));
        // Without both ids nothing can be refreshed, not even the mask, so storage is not read at
        // all.
        if (!apiId || !roleId) co_return std::nullopt;
        const auto maskId = idOf(mapOf(chatRecord, "mask"));

        StorageService storage(Preferences::instance());
        const Json api = findById(co_await storage.getApiConfigs(), *apiId);
        const Json role = findById(co_await storage.getRoleConfigs(), *roleId);
        std::optional<Json> mask;
        if (maskId) mask = findById(co_await storage.getMaskConfigs(), *maskId);

        Json copy = chatRecord;
        bool put = false;
        // One missing entry keeps both old copies, so the pair is not mixed from old and new. The
        // mask is judged on its own: with the API entry gone but the mask found, just the mask is
        // replaced and the record is still stored.
        if (!api.empty() && !role.empty()) {
            copy["api"] = api;
            copy["role"] = role;
            put = true;
        }
        if (mask && !mask->empty()) {
            copy["mask"] = *mask;
            put = true;
        }
        if (!put) co_return std::nullopt;
        co_await ChatMetaManager::instance().updateChatRecord(copy);
        co_return copy;
    } catch (const std::exception &e) {
        qWarning().noquote() << "Chat page - refreshing the configuration copies of" << chatIdOf(chatRecord)
                             << "failed:" << redactSecrets(QString::fromUtf8(e.what()));
    }
    // Reached only after the catch block; the try block returns on each of its own paths.
    co_return std::nullopt;
}

} // namespace ChatConversationEdits
