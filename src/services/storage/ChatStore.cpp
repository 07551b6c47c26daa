// Chat records and messages through the facade. The `api` copy a record carries is stored
// without keys; records handed out are filled from the key entry of the copy's id.
#include "services/storage/ChatStore.h"

#include "services/database/DbService.h"
#include "services/storage/ApiConfigStore.h"
#include "services/storage/ApiKeySplit.h"
#include "services/storage/KeyVault.h"
#include "services/storage/RecordListStore.h"
#include "services/storage/RecycleBinService.h"
#include "services/storage/StorageDatabase.h"

#include "core/SafePath.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "platform/DataRoot.h"
#include "services/database/Sqlite.h"
#include "utils/filters/ThinkTagFilter.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <map>
#include <stdexcept>

namespace {

// The hook lives in a function-local static, so it is built on first use and shared by every
// ChatStore. Callers get a reference: setClearChatIndexHook assigns through it, and
// deleteChatRecord tests it, an empty function counting as false.
std::function<QCoro::Task<>(QString)> &clearChatIndexHook() {
    static std::function<QCoro::Task<>(QString)> hook;
    return hook;
}

// Reads a text field without throwing: a record that is no object, a missing key and a value of
// another kind all give an empty string. For {"id": 5}, textOf(record, "id") gives "", not "5".
std::string textOf(const Json &record, const char *key) {
    if (!record.is_object()) return {};
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Throws a new runtime_error, so the type of the caught exception is lost; a caller that needs the
// type must test it first, as appendExchange does. Because it is marked noreturn, a coroutine with
// a result may end its catch block here without a co_return.
[[noreturn]] void raise(const QString &prefix, const std::exception &e) {
    const QString message = prefix + QString::fromUtf8(e.what());
    qWarning().noquote() << message;
    throw std::runtime_error(message.toStdString());
}

QString errorText(const std::exception &e) { return QString::fromUtf8(e.what()); }

// Opens the database, runs one step on the chat tables and rethrows its failure with the
// caller's text in front.
template <class Step>
QCoro::Task<> onChats(StorageDatabase &database, QString failure, Step step) {
    try {
        co_await database.ensureInitialized();
        // The step was taken by value, so it and the ids it captured stay in this coroutine's
        // frame until the database call has finished. A reference parameter would dangle, since
        // the callers return the task and leave their own scope.
        co_await step(database.service().chats());
    } catch (const std::exception &e) {
        raise(failure, e);
    }
}

} // namespace

// The three stores are held by reference and must outlive this object and every task it has
// started.
ChatStore::ChatStore(StorageDatabase &database, ApiConfigStore &apiConfigs, RecordListStore &lists)
    : m_database(database), m_apiConfigs(apiConfigs), m_lists(lists) {}

// Replaces the hook for all stores at once; an empty function switches it off again.
void ChatStore::setClearChatIndexHook(std::function<QCoro::Task<>(QString)> hook) {
    clearChatIndexHook() = std::move(hook);
}

QCoro::Task<std::vector<Json>> ChatStore::getChatConfigs() {
    try {
        std::vector<Json> summaries = co_await getChatConfigsOrThrow();
        co_return summaries;
    } catch (const std::exception &e) {
        // Callers cannot tell this empty list from a database without chats; those that must know
        // use getChatConfigsOrThrow.
        qWarning().noquote() << QStringLiteral("获取聊天记录摘要失败: ") + errorText(e);
        co_return std::vector<Json>{};
    }
}

QCoro::Task<std::vector<Json>> ChatStore::getChatConfigsOrThrow() {
    co_await m_database.ensureInitialized();
    auto summaries = co_await m_database.service().chats().getChatConfigs();
    // The keys are filled one summary after the other. An exception from one of them ends the
    // whole read, so no partly filled list is handed out.
    for (Json &s : summaries) co_await ApiKeySplit::fillChatApi(s, toQString(textOf(s, "id")));
    co_return summaries;
}

QCoro::Task<std::vector<DbChatSummaries::Head>> ChatStore::getChatSummaryHeads() {
    co_await m_database.ensureInitialized();
    std::vector<DbChatSummaries::Head> out = co_await DbChatSummaries::heads(m_database.service());
    co_return out;
}

QCoro::Task<std::optional<DbChatSummaries::Head>> ChatStore::getChatSummaryHead(QString chatId) {
    co_await m_database.ensureInitialized();
    std::optional<DbChatSummaries::Head> out = co_await DbChatSummaries::head(m_database.service(), chatId);
    co_return out;
}

QCoro::Task<std::vector<Json>> ChatStore::getChatSummaryDetails(QStringList chatIds) {
    co_await m_database.ensureInitialized();
    // Details are passed on as the query gives them. There is no fillChatApi step here, unlike in
    // getChatConfigsOrThrow.
    std::vector<Json> out = co_await DbChatSummaries::details(m_database.service(), chatIds);
    co_return out;
}

QCoro::Task<std::vector<DbChatSummaries::LastMessage>> ChatStore::getChatLastMessages(QStringList chatIds, bool onWorker) {
    co_await m_database.ensureInitialized();
    std::vector<DbChatSummaries::LastMessage> out = co_await DbChatSummaries::lastMessages(m_database.service(),
                                                                                           chatIds, onWorker);
    co_return out;
}

QCoro::Task<Json> ChatStore::getChatRecord(QString chatId) { return readChatRecord(std::move(chatId), false); }

QCoro::Task<Json> ChatStore::getChatRecordWithMessages(QString chatId) {
    return readChatRecord(std::move(chatId), true);
}

// Both public record reads end here. Besides reading, this converts the older display flag and
// takes keys out of the stored row, so a read can write to the database, and a failure of that
// write fails the read.
QCoro::Task<Json> ChatStore::readChatRecord(QString chatId, bool withMessages) {
    try {
        co_await m_database.ensureInitialized();
        // Not one conditional expression with a co_await in each branch: the optimised build
        // of that crashed on the first read.
        Json record;
        if (withMessages) record = co_await m_database.service().chats().getChatRecordWithMessages(chatId);
        else record = co_await m_database.service().chats().getChatRecord(chatId);
        bool restore = false;
        // Converts only when the new key is absent, so a ratio that is already stored wins over
        // the old flag. A flag of true becomes 100.0, false or null becomes 50.0, and any other
        // kind is refused before the record is changed.
        if (record.contains("fullscreen_chat") && !record.contains("chat_display_ratio")) {
            const Json &flag = record["fullscreen_chat"];
            if (!flag.is_boolean() && !flag.is_null())
                throw std::runtime_error("fullscreen_chat is neither a boolean nor null");
            record["chat_display_ratio"] = flag.is_boolean() && flag.get<bool>() ? 100.0 : 50.0;
            // The reference `flag` points at the value erased here and must not be used after this
            // line.
            record.erase("fullscreen_chat");
            restore = true;
        }
        // Has to be settled before the record is blanked below, because it decides later whether
        // the row is written back with the wiping call or the ordinary one.
        const bool heldKeys = record.contains("api") && ApiKeySplit::copyHoldsKeys(record["api"]);
        if (heldKeys) restore = true;
        if (restore) {
            Json row = co_await ApiKeySplit::blankedForStore(record);
            // The record may carry the whole chat when it was read with messages; the chat row is
            // written without them.
            row.erase("messages");
            // Keys found in the row must not survive in the file's free space or the log.
            if (heldKeys) co_await m_database.service().chats().replaceChatMetaDataWiping(row);
            else co_await m_database.service().chats().saveChatMetaDataFromRecord(row);
            // The copy in memory is blanked too, so the api handed out below is filled in the same
            // way whether or not the row had to be rewritten.
            record = ApiKeySplit::blankChatApi(record);
        }
        co_await ApiKeySplit::fillChatApi(record, chatId);
        co_return record;
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("StorageService.getChatRecord - 获取聊天记录失败: ") + errorText(e);
        // Rethrows the original exception, so its type still reaches the caller, unlike with
        // raise.
        throw;
    }
}

QCoro::Task<Json> ChatStore::getLatestChatRecordById(QString chatId) {
    try {
        Json record = co_await getChatRecord(chatId);
        // If the configurations cannot be read, the lookup below runs on this empty list, with the
        // record's own api copy passed along as the fallback. The chat can still be opened.
        Json apis = Json::array();
        try {
            apis = co_await m_apiConfigs.getApiConfigs();
        } catch (const std::exception &e) {
            qWarning().noquote() << "Error getting latest chat record: the API configurations cannot be read";
        }
        // The role list as held parsed (a large stored list is parsed off the event loop once,
        // not on every open).
        const RoleSnapshot roles = co_await m_lists.loadRoleSnapshot();
        const Json masks = m_lists.readJsonList("mask_configs");
        auto refresh = [&](const char *key, const Json &list) {
            // A copy that is no object or has no id cannot be looked up and stays as it is.
            if (record.contains(key) && record[key].is_object() && record[key].contains("id"))
                record[key] = ApiConfigStore::findConfig(list, record[key]["id"], record[key]);
        };
        auto role = [&](const Json &stale) {
            // The first role with the same id wins. Ids are compared as JSON values, so the text
            // "5" does not match the number 5. Callers check that the stale copy has an id, since
            // at() throws without one.
            for (const RoleRef &r : *roles)
                if (r->is_object() && r->contains("id") && r->at("id") == stale.at("id")) return Json(*r);
            return ApiConfigStore::findConfig(Json::array(), stale.at("id"), stale); // told as any miss
        };
        refresh("api", apis);
        if (record.contains("role") && record["role"].is_object() && record["role"].contains("id"))
            record["role"] = role(record["role"]);
        // The flag must be the boolean true; a number 1 does not make the record a group chat
        // here.
        if (record.contains("is_group_chat") && record["is_group_chat"] == true && record.contains("roles") &&
            record["roles"].is_array()) {
            Json fresh = Json::array();
            // Entries without an id are carried over unchanged, so the list keeps its length and
            // order. The new list is built apart because the loop is still reading the old one.
            for (const Json &r : record["roles"]) fresh.push_back(r.is_object() && r.contains("id") ? role(r) : r);
            record["roles"] = fresh;
        }
        refresh("mask", masks);
        co_return record;
    } catch (const std::exception &e) {
        qWarning().noquote() << "Error getting latest chat record: " + errorText(e);
        // This stands for a failed read, not for an empty chat: it has no api, role or mask, and
        // the cause is found only in the log.
        Json minimal = Json::object();
        minimal["id"] = chatId.toStdString();
        minimal["messages"] = Json::array();
        co_return minimal;
    }
}

QCoro::Task<> ChatStore::saveChatRecord(Json &record) {
    try {
        // The id names the chat for the message save below, so a record without a text id is
        // refused before anything is stamped or written.
        if (!record.is_object() || !record.contains("id") || !record["id"].is_string())
            throw std::runtime_error("the record has no text id");
        co_await m_database.ensureInitialized();
        // The stamp goes into the caller's record, which is held by reference and must stay alive
        // until the task is done. The blanking and the removal of messages happen on the separate
        // row, so the caller keeps both its keys and its messages.
        record["updated_at"] = Clock::nowText().toStdString();
        Json row = co_await ApiKeySplit::blankedForStore(record);
        row.erase("messages");
        co_await m_database.service().chats().saveChatMetaDataFromRecord(row);
        // A missing or empty list skips the message save altogether, so saving a record that was
        // read without its messages leaves the stored ones alone. The chat row is written before
        // the messages.
        if (record.contains("messages") && record["messages"].is_array() && !record["messages"].empty()) {
            std::vector<Json> messages(record["messages"].begin(), record["messages"].end());
            co_await m_database.service().chats().saveChatMessages(toQString(record["id"].get<std::string>()),
                                                                   std::move(messages));
        }
    } catch (const std::exception &e) {
        raise(L("保存聊天记录失败: ", "Save chat record failed: "), e);
    }
}

// Works like saveChatRecord without the message step: messages in the record are left out of the
// row and are not stored by any other call.
QCoro::Task<> ChatStore::saveChatMetaData(Json &record) {
    try {
        if (!record.is_object() || !record.contains("id") || !record["id"].is_string())
            throw std::runtime_error("the record has no text id");
        co_await m_database.ensureInitialized();
        record["updated_at"] = Clock::nowText().toStdString();
        Json row = co_await ApiKeySplit::blankedForStore(record);
        row.erase("messages");
        co_await m_database.service().chats().saveChatMetaDataFromRecord(row);
    } catch (const std::exception &e) {
        raise(QStringLiteral("保存聊天元数据失败: "), e);
    }
}

QCoro::Task<> ChatStore::updateChatConfig(Json &record) {
    try {
        co_await m_database.ensureInitialized();
        record["updated_at"] = Clock::nowText().toStdString();
        // The update also gets a blanked row without messages, while the caller's record keeps
        // everything and gains the new time.
        Json row = co_await ApiKeySplit::blankedForStore(record);
        row.erase("messages");
        co_await m_database.service().chats().updateChatConfig(row);
    } catch (const std::exception &e) {
        raise(L("更新聊天配置失败: ", "Update chat config failed: "), e);
    }
}

// The order matters. The full copy goes to the recycle bin before anything is removed, so a
// failure there leaves the chat untouched; the old file goes next, then the rows, then the memory
// index and last the key entry.
QCoro::Task<bool> ChatStore::deleteChatRecord(QString chatId) {
    try {
        const Json record = co_await getChatRecordWithMessages(chatId);
        // The read filled the keys in, so they are blanked again before the copy goes to the bin.
        co_await RecycleBinService::instance().moveToRecycleBin(ApiKeySplit::blankChatApi(record));
        // An id that cannot be a file name skips the old file instead of stopping the deletion. A
        // file that is absent is fine, but one that cannot be removed stops here, with the
        // database rows still in place.
        if (isSafeFileName(chatId + QStringLiteral(".json"))) {
            const QString legacy = safeChildPath(DataRoot::documentsRoot() + QStringLiteral("/chats"),
                                                 chatId + QStringLiteral(".json"));
            if (QFileInfo::exists(legacy) && !QFile::remove(legacy))
                throw std::runtime_error("the legacy chat file cannot be deleted");
        }
        co_await m_database.service().chats().deleteChatRecord(chatId);
        qInfo().noquote() << "ChatRecords - deleted chat record" << chatId;
        if (auto &hook = clearChatIndexHook()) {
            // The rows are already gone at this point, so a failing hook is logged and the
            // deletion carries on to the key entry.
            try {
                co_await hook(chatId);
            } catch (const std::exception &e) {
                qWarning().noquote() << "ChatRecords - clearing the memory index failed: " + errorText(e);
            }
        } else {
            qInfo().noquote() << "ChatRecords - no memory index to clear";
        }
        // Uses the api copy read before the deletion. A copy with an id goes through
        // forgetUnusedEntry for that id; one without an id has its key under an entry named after
        // the chat, which is erased directly.
        if (record.contains("api") && record["api"].is_object()) {
            const std::string apiId = textOf(record["api"], "id");
            if (!apiId.empty()) co_await m_apiConfigs.forgetUnusedEntry(toQString(apiId));
            else co_await KeyVault::instance().erase(ApiKeySplit::chatEntryName(chatId));
        }
        co_return true;
    } catch (const std::exception &e) {
        qWarning().noquote() << "ChatRecords - Error deleting chat record: " + errorText(e);
        co_return false;
    }
}

QCoro::Task<qint64> ChatStore::appendChatMessage(QString chatId, Json message) {
    try {
        co_await m_database.ensureInitialized();
        const qint64 id = co_await m_database.service().chats().appendChatMessage(chatId, message);
        // A system row leaves the list's last message as it is.
        std::optional<QString> last;
        // The message row keeps its full content; only the text for the chat list passes through
        // the filter. For a system message `last` stays empty, yet the chat is still stamped. A
        // message without a role is treated like any other that is not a system one.
        if (textOf(message, "role") != "system") last = ThinkTagFilter::filter(toQString(textOf(message, "content")));
        co_await m_database.service().chats().stampChat(chatId, std::move(last));
        co_return id;
    } catch (const std::exception &e) {
        raise(L("添加单条聊天消息失败: ", "Append chat message failed: "), e);
    }
}

// The text is fixed when the error is created, in the language chosen by L() at that moment.
StorageFullError::StorageFullError() : std::runtime_error(text().toStdString()) {}

QString StorageFullError::text() {
    return L("磁盘已满，消息未发送。请释放一些空间后再发送。",
             "The disk is full: the message was not sent. Free some space and send it again.");
}

QCoro::Task<std::pair<qint64, qint64>> ChatStore::appendExchange(QString chatId, Json userMessage, Json replyMessage) {
    bool full = false;
    try {
        co_await m_database.ensureInitialized();
        const std::pair<qint64, qint64> ids = co_await m_database.service().chats().appendExchange(
            chatId, std::move(userMessage), std::move(replyMessage), Clock::nowText());
        co_return ids;
    } catch (const SqlError &e) {
        // This handler must stand before the general one, which would also catch SqlError. Any
        // other SQL failure becomes a plain runtime_error through raise; a full disk is kept apart
        // so that the caller can recognise it by type.
        if (!e.isDiskFull()) raise(L("添加单条聊天消息失败: ", "Append chat message failed: "), e);
        qWarning().noquote() << "ChatRecords - the exchange was not stored: " + errorText(e);
        full = true;
    } catch (const std::exception &e) {
        raise(L("添加单条聊天消息失败: ", "Append chat message failed: "), e);
    }
    // Success has returned above and raise does not come back, so control reaches this line only
    // with `full` set. The co_return below is not reached.
    if (full) throw StorageFullError();
    co_return {};
}

QCoro::Task<> ChatStore::completeReply(QString chatId, QString replyId, QString content) {
    try {
        co_await m_database.ensureInitialized();
        // A failure here reaches the caller, and the chat row is then left untouched, because the
        // second step starts only after this one has succeeded.
        co_await m_database.service().chats().completeReply(chatId, replyId, content);
    } catch (const std::exception &e) {
        raise(L("更新单条聊天消息失败: ", "Update chat message failed: "), e);
    }
    // The reply is stored whole; the chat list's last message follows (a failure here is logged).
    try {
        co_await m_database.service().chats().stampEditedMessage(chatId, replyId, ThinkTagFilter::filter(content));
    } catch (const std::exception &e) {
        qWarning().noquote() << "ChatRecords - the last message of the chat row did not follow: " + errorText(e);
    }
}

QCoro::Task<> ChatStore::rollbackExchange(QString chatId, QString userId, QString replyId) {
    // This is not a coroutine: it moves the ids into the lambda and returns the task of onChats,
    // which then owns them. The three deletions below work the same way.
    return onChats(m_database, L("删除单条聊天消息失败: ", "Delete chat message failed: "),
                   [chatId = std::move(chatId), userId = std::move(userId), replyId = std::move(replyId)](
                       DbChats &chats) { return chats.rollbackExchange(chatId, userId, replyId); });
}

QCoro::Task<std::vector<DbChats::ReplyInProgress>> ChatStore::repliesInProgress(QString chatId) {
    co_await m_database.ensureInitialized();
    // There is no wrapping of errors in this read or in the ones below, so the database's own
    // exception reaches the caller unchanged.
    std::vector<DbChats::ReplyInProgress> out = co_await m_database.service().chats().repliesInProgress(chatId);
    co_return out;
}

QCoro::Task<std::vector<Json>> ChatStore::getLiveMessages(QString chatId, QStringList messageIds) {
    co_await m_database.ensureInitialized();
    std::vector<Json> out = co_await m_database.service().chats().getLiveMessages(chatId, messageIds);
    co_return out;
}

QCoro::Task<> ChatStore::updateChatMessage(QString chatId, QString messageId, Json changes) {
    try {
        co_await m_database.ensureInitialized();
        co_await m_database.service().chats().updateChatMessage(chatId, messageId, changes);
        // A change that leaves the content alone cannot alter the preview in the chat list, so the
        // chat row is not touched.
        if (!changes.is_object() || !changes.contains("content")) co_return;
        // Content of another kind than text, null included, gives an empty preview. Unlike in
        // completeReply, a failing stamp here fails the whole call, although the message change
        // before it has gone through.
        const QString content = changes["content"].is_string() ? toQString(changes["content"].get<std::string>())
                                                               : QString();
        co_await m_database.service().chats().stampEditedMessage(chatId, messageId, ThinkTagFilter::filter(content));
    } catch (const std::exception &e) {
        raise(L("更新单条聊天消息失败: ", "Update chat message failed: "), e);
    }
}

QCoro::Task<> ChatStore::deleteChatMessage(QString chatId, QString messageId) {
    return onChats(m_database, L("删除单条聊天消息失败: ", "Delete chat message failed: "),
                   [chatId = std::move(chatId), messageId = std::move(messageId)](DbChats &chats) {
                       return chats.deleteChatMessage(chatId, messageId);
                   });
}

QCoro::Task<> ChatStore::deleteAllChatMessages(QString chatId) {
    return onChats(m_database, L("删除所有聊天消息失败: ", "Delete all chat messages failed: "),
                   [chatId = std::move(chatId)](DbChats &chats) { return chats.deleteAllChatMessages(chatId); });
}

QCoro::Task<> ChatStore::deleteChatMessagesSince(QString chatId, QString messageId) {
    return onChats(m_database, L("删除指定ID之后的消息失败: ", "Delete chat messages since failed: "),
                   [chatId = std::move(chatId), messageId = std::move(messageId)](DbChats &chats) {
                       return chats.deleteChatMessagesSince(chatId, messageId);
                   });
}

QCoro::Task<std::vector<Json>> ChatStore::getChatMessages(QString chatId) {
    co_await m_database.ensureInitialized();
    // Loads all of the chat's messages in one call; for a long chat the paginated read keeps the
    // result small.
    auto out = co_await m_database.service().chats().getChatMessages(chatId);
    co_return out;
}

QCoro::Task<std::vector<Json>> ChatStore::getChatMessagesPaginated(QString chatId, int limit,
                                                                   std::optional<qint64> sinceId) {
    co_await m_database.ensureInitialized();
    auto out = co_await m_database.service().chats().getChatMessagesPaginated(chatId, limit, sinceId);
    co_return out;
}

QCoro::Task<qint64> ChatStore::getChatMessagesCount(QString chatId) {
    co_await m_database.ensureInitialized();
    const qint64 n = co_await m_database.service().chats().getChatMessagesCount(chatId);
    co_return n;
}

QCoro::Task<std::optional<Json>> ChatStore::getLastChatMessage(QString chatId) {
    co_await m_database.ensureInitialized();
    // Asks for a page of one row with no starting id, and so depends on such a page holding the
    // newest message. An empty page means that the chat has no messages and gives nullopt.
    auto page = co_await m_database.service().chats().getChatMessagesPaginated(chatId, 1);
    if (page.empty()) co_return std::nullopt;
    co_return page.back();
}

QCoro::Task<std::vector<Json>> ChatStore::searchChatMessages(QString chatId, QString keyword) {
    co_await m_database.ensureInitialized();
    auto out = co_await m_database.service().chats().searchChatMessages(chatId, keyword);
    co_return out;
}
