// Chat records and messages through the facade. The `api` copy a record carries is stored
// without keys; records handed out are filled from the key entry of the copy's id.
#include "services/storage/KeyVault.h"
#include "services/storage/RecycleBinService.h"
#include "services/storage/StorageService.h"

#include "core/SafePath.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "platform/DataRoot.h"
#include "platform/Preferences.h"
#include "utils/api/ApiConfigRecord.h"
#include "utils/filters/ThinkTagFilter.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <map>
#include <stdexcept>

namespace {

// A static inside a function is built at first use, so the hook can be set at any point of
// start-up. It is returned by reference because the setter assigns through it.
std::function<QCoro::Task<>(QString)> &clearChatIndexHook() {
    static std::function<QCoro::Task<>(QString)> hook;
    return hook;
}

// A record that is no object, a missing key and a value that is not text all give an empty string,
// so callers need no type checks of their own but cannot tell absent from blank.
std::string textOf(const Json &record, const char *key) {
    if (!record.is_object()) return {};
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Key fields that are present but blank do not count, so a record that went through blankApi is
// not taken for one that still holds keys.
bool copyHoldsKeys(const Json &api) {
    if (!api.is_object()) return false;
    for (const QString &k : ApiConfigRecord::secretKeys())
        if (!textOf(api, k.toStdString().c_str()).empty()) return true;
    return false;
}

// Takes the non-empty key fields only, so the entry built from them holds no blank that
// fillChatApi would later copy into a record.
Json keysOf(const Json &api) {
    Json out = Json::object();
    for (const QString &k : ApiConfigRecord::secretKeys()) {
        const std::string v = textOf(api, k.toStdString().c_str());
        if (!v.empty()) out[k.toStdString()] = v;
    }
    return out;
}

// Works on its own copy, so the caller's record keeps its keys. Key fields are set to an empty
// text rather than removed, which keeps the shape of the copy. A record without an api object
// comes back unchanged.
Json blankApi(Json record) {
    if (!record.is_object() || !record.contains("api") || !record["api"].is_object()) return record;
    for (const QString &k : ApiConfigRecord::secretKeys()) {
        const std::string key = k.toStdString();
        if (record["api"].contains(key) && record["api"][key].is_string()) record["api"][key] = "";
    }
    return record;
}

// Chats whose copies carry the same configuration id share one entry: id 7 gives api_config/7. A
// copy without an id gets an entry of its own under chat_api/ and the chat id. The record must
// contain "api", since operator[] on a const Json does not add a missing key; both callers check
// that first.
QString entryNameFor(const Json &record, const QString &chatId) {
    const Json &api = record["api"];
    const std::string id = textOf(api, "id");
    if (!id.empty()) return QStringLiteral("api_config/") + toQString(id);
    return QStringLiteral("chat_api/") + chatId;
}

// Throws a new std::runtime_error with the prefix in front, so callers can go by the text but no
// longer by the first exception's type. The noreturn mark matters to appendChatMessage, which has
// no co_return after its catch.
[[noreturn]] void raise(const QString &prefix, const std::exception &e) {
    const QString message = prefix + QString::fromUtf8(e.what());
    qWarning().noquote() << message;
    throw std::runtime_error(message.toStdString());
}

QString errorText(const std::exception &e) { return QString::fromUtf8(e.what()); }

} // namespace

// The hook is shared by all StorageService objects in the process. An empty function removes it,
// and deleteChatRecord then only logs that there is no index to clear.
void StorageService::setClearChatIndexHook(std::function<QCoro::Task<>(QString)> hook) {
    clearChatIndexHook() = std::move(hook);
}

// The record as it may be stored: key fields of the `api` copy blank. Keys arriving in the
// copy seed an empty entry (a legacy file, a restored database); an existing entry wins.
QCoro::Task<Json> StorageService::blankedForStore(const Json &record) {
    // Without key text in the copy there is nothing to move, so the key store is neither read nor
    // written.
    if (!record.is_object() || !record.contains("api") || !copyHoldsKeys(record["api"])) co_return Json(record);
    const QString chatId = toQString(textOf(record, "id"));
    const QString name = entryNameFor(record, chatId);
    const bool ownEntry = name.startsWith(QStringLiteral("chat_api/"));
    const auto existing = co_await KeyVault::instance().read(name);
    // An entry also counts as empty when it exists but holds nothing usable: a blank text, a text
    // that is not a JSON object, or {}. Such an entry is overwritten with the keys of the copy.
    bool empty = !existing || existing->isEmpty();
    if (!empty) {
        const auto parsed = parseJson(*existing);
        empty = !parsed || !parsed->is_object() || parsed->empty();
    }
    // A chat's own entry follows its copy; a configuration's entry is only seeded.
    if (empty || ownEntry) co_await KeyVault::instance().write(name, dumpJson(keysOf(record["api"])));
    // Blanking comes last: if the key store cannot be read or written, the exception leaves before
    // the caller has a row to save, so the keys are not blanked in the database without having
    // been stored.
    co_return blankApi(record);
}

// Changes the record in place, so it must stay alive until the task ends. Texts in the entry
// overwrite those in the copy, and a field the copy lacks is added. With a missing or unreadable
// entry the record stays as it came.
QCoro::Task<> StorageService::fillChatApi(Json &record, const QString &chatId, bool) {
    if (!record.is_object() || !record.contains("api") || !record["api"].is_object()) co_return;
    const QString name = entryNameFor(record, chatId);
    std::optional<QString> text;
    try {
        text = co_await KeyVault::instance().read(name);
    } catch (const std::exception &) {
        qWarning().noquote() << "StorageService - the key entry of chat" << chatId
                             << "cannot be read; the record is handed out without keys";
        co_return;
    }
    if (!text) co_return;
    const auto entry = parseJson(*text);
    if (!entry || !entry->is_object()) co_return;
    for (const auto &item : entry->items())
        if (item.value().is_string()) record["api"][item.key()] = item.value();
}

// For callers that can do with an empty list: a failure is logged and then looks the same as
// having no chats. getChatConfigsOrThrow keeps the two apart.
QCoro::Task<std::vector<Json>> StorageService::getChatConfigs() {
    try {
        std::vector<Json> summaries = co_await getChatConfigsOrThrow();
        co_return summaries;
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("获取聊天记录摘要失败: ") + errorText(e);
        co_return std::vector<Json>{};
    }
}

QCoro::Task<std::vector<Json>> StorageService::getChatConfigsOrThrow() {
    co_await ensureDatabaseInitialized();
    auto summaries = co_await _dbService.getChatConfigs();
    // Each summary gets its own key lookup, one after the other. fillChatApi catches a failed
    // read, so one bad entry does not cost the whole list.
    for (Json &s : summaries) co_await fillChatApi(s, toQString(textOf(s, "id")), true);
    co_return summaries;
}

// A read that can also write: a row in an older shape, or one that still holds keys, is converted
// and saved back before the record is handed out. Errors are logged and rethrown with their type
// intact.
QCoro::Task<Json> StorageService::getChatRecord(QString chatId) {
    try {
        co_await ensureDatabaseInitialized();
        Json record = co_await _dbService.getChatRecord(chatId);
        bool restore = false;
        // The flag is converted only when no ratio is stored: true becomes 100.0, false and null
        // become 50.0. When both are present the ratio stands and the flag is left in the record.
        if (record.contains("fullscreen_chat") && !record.contains("chat_display_ratio")) {
            const Json &flag = record["fullscreen_chat"];
            if (!flag.is_boolean() && !flag.is_null())
                throw std::runtime_error("fullscreen_chat is neither a boolean nor null");
            record["chat_display_ratio"] = flag.is_boolean() && flag.get<bool>() ? 100.0 : 50.0;
            record.erase("fullscreen_chat");
            restore = true;
        }
        // Key text found in the stored row also forces a save, so that a plain read is enough to
        // blank it in the database.
        if (record.contains("api") && copyHoldsKeys(record["api"])) restore = true;
        if (restore) {
            // Must run before blankApi empties the record, since it takes the keys for the entry
            // from there.
            Json row = co_await blankedForStore(record);
            // The messages are kept out of the metadata row. The row is a copy, so the record
            // still hands them out.
            row.erase("messages");
            co_await _dbService.saveChatMetaDataFromRecord(row);
            record = blankApi(record);
        }
        // Runs after the blanking, so where the row and the entry held different keys, the caller
        // sees those of the entry.
        co_await fillChatApi(record, chatId, true);
        co_return record;
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("StorageService.getChatRecord - 获取聊天记录失败: ") + errorText(e);
        throw;
    }
}

// Takes the stored record and looks up its api, role and mask copies by id in the current
// configurations. The result is not saved back. Instead of throwing, a failure gives a record with
// just the id and an empty message list, so a caller must not take that for the full chat and save
// it.
QCoro::Task<Json> StorageService::getLatestChatRecordById(QString chatId) {
    try {
        Json record = co_await getChatRecord(chatId);
        // Caught separately, so unreadable API configurations leave this list empty while roles
        // and masks are still refreshed.
        Json apis = Json::array();
        try {
            apis = co_await getApiConfigs();
        } catch (const std::exception &e) {
            qWarning().noquote() << "Error getting latest chat record: the API configurations cannot be read";
        }
        const Json roles = readJsonList("role_configs");
        const Json masks = readJsonList("mask_configs");
        // Touches a copy only when it is an object with an id, as there is nothing to look it up
        // by otherwise; a chat without a mask passes through unchanged.
        auto refresh = [&](const char *key, const Json &list) {
            if (record.contains(key) && record[key].is_object() && record[key].contains("id"))
                record[key] = findConfig(list, record[key]["id"], record[key]);
        };
        refresh("api", apis);
        refresh("role", roles);
        // Comparing with == true does not throw on a value of another type, as get<bool>() would.
        // Each role is looked up by its own id and one without an id is carried over, so the
        // number and order of the roles stay the same.
        if (record.contains("is_group_chat") && record["is_group_chat"] == true && record.contains("roles") &&
            record["roles"].is_array()) {
            Json fresh = Json::array();
            for (const Json &r : record["roles"])
                fresh.push_back(r.is_object() && r.contains("id") ? findConfig(roles, r["id"], r) : r);
            record["roles"] = fresh;
        }
        refresh("mask", masks);
        co_return record;
    } catch (const std::exception &e) {
        qWarning().noquote() << "Error getting latest chat record: " + errorText(e);
        Json minimal = Json::object();
        minimal["id"] = chatId.toStdString();
        minimal["messages"] = Json::array();
        co_return minimal;
    }
}

// The record is taken by reference because updated_at is stamped into the caller's object too; it
// must stay alive until the task ends. The row is a separate copy with blank key fields, so the
// caller's keys remain in place.
QCoro::Task<> StorageService::saveChatRecord(Json &record) {
    try {
        if (!record.is_object() || !record.contains("id") || !record["id"].is_string())
            throw std::runtime_error("the record has no text id");
        co_await ensureDatabaseInitialized();
        record["updated_at"] = Clock::nowText().toStdString();
        Json row = co_await blankedForStore(record);
        row.erase("messages");
        co_await _dbService.saveChatMetaDataFromRecord(row);
        // The chat row is saved before its messages. A missing or empty list skips this step, so
        // it does not clear the messages already stored.
        if (record.contains("messages") && record["messages"].is_array() && !record["messages"].empty()) {
            std::vector<Json> messages(record["messages"].begin(), record["messages"].end());
            co_await _dbService.saveChatMessages(toQString(record["id"].get<std::string>()), std::move(messages));
        }
    } catch (const std::exception &e) {
        raise(L("保存聊天记录失败: ", "Save chat record failed: "), e);
    }
}

// The path of saveChatRecord without its message step: messages in the record are left out of the
// row and not saved.
QCoro::Task<> StorageService::saveChatMetaData(Json &record) {
    try {
        if (!record.is_object() || !record.contains("id") || !record["id"].is_string())
            throw std::runtime_error("the record has no text id");
        co_await ensureDatabaseInitialized();
        record["updated_at"] = Clock::nowText().toStdString();
        Json row = co_await blankedForStore(record);
        row.erase("messages");
        co_await _dbService.saveChatMetaDataFromRecord(row);
    } catch (const std::exception &e) {
        raise(QStringLiteral("保存聊天元数据失败: "), e);
    }
}

QCoro::Task<> StorageService::updateChatConfig(Json &record) {
    try {
        co_await ensureDatabaseInitialized();
        record["updated_at"] = Clock::nowText().toStdString();
        // Every method here that saves a record passes it through blankedForStore first; a new one
        // must do the same, or keys in the copy would be stored with the row.
        Json row = co_await blankedForStore(record);
        row.erase("messages");
        co_await _dbService.updateChatConfig(row);
    } catch (const std::exception &e) {
        raise(L("更新聊天配置失败: ", "Update chat config failed: "), e);
    }
}

// The order matters: the record goes to the recycle bin before anything is deleted, and a failure
// there stops the rest. Errors are logged and reported as false. False does not mean that the chat
// is still there, since the key cleanup at the end can fail after the row is deleted.
QCoro::Task<bool> StorageService::deleteChatRecord(QString chatId) {
    try {
        const Json record = co_await getChatRecord(chatId);
        // getChatRecord has filled in the keys, so they are blanked again before the record goes
        // to the bin.
        co_await RecycleBinService::instance().moveToRecycleBin(blankApi(record));
        // The id becomes part of a path, so it is checked as a file name first. One that does not
        // pass skips the file step only; the database delete still runs.
        if (isSafeFileName(chatId + QStringLiteral(".json"))) {
            const QString legacy = safeChildPath(DataRoot::documentsRoot() + QStringLiteral("/chats"),
                                                 chatId + QStringLiteral(".json"));
            if (QFileInfo::exists(legacy) && !QFile::remove(legacy))
                throw std::runtime_error("the legacy chat file cannot be deleted");
        }
        co_await _dbService.deleteChatRecord(chatId);
        qInfo().noquote() << "ChatRecords - deleted chat record" << chatId;
        // A failing hook is caught here, because the record is already deleted and a leftover
        // index should not turn the result into false.
        if (auto &hook = clearChatIndexHook()) {
            try {
                co_await hook(chatId);
            } catch (const std::exception &e) {
                qWarning().noquote() << "ChatRecords - clearing the memory index failed: " + errorText(e);
            }
        } else {
            qInfo().noquote() << "ChatRecords - no memory index to clear";
        }
        // Follows the choice made in entryNameFor. A configuration's entry may serve other chats
        // too, so it is left to forgetUnusedEntry; the entry under chat_api/ belongs to this chat
        // alone and is erased outright.
        if (record.contains("api") && record["api"].is_object()) {
            const std::string apiId = textOf(record["api"], "id");
            if (!apiId.empty()) co_await forgetUnusedEntry(toQString(apiId));
            else co_await KeyVault::instance().erase(QStringLiteral("chat_api/") + chatId);
        }
        co_return true;
    } catch (const std::exception &e) {
        qWarning().noquote() << "ChatRecords - Error deleting chat record: " + errorText(e);
        co_return false;
    }
}

QCoro::Task<qint64> StorageService::appendChatMessage(QString chatId, Json message) {
    try {
        co_await ensureDatabaseInitialized();
        const qint64 id = co_await _dbService.appendChatMessage(chatId, message);
        auto db = co_await _dbService.database();
        const QString now = Clock::nowText();
        // Only the two keys change inside `data`, so keys written meanwhile survive.
        if (textOf(message, "role") != "system") {
            // Only the preview passes through the filter; the message itself was handed to the
            // database service with its content as given.
            const QString last = ThinkTagFilter::filter(toQString(textOf(message, "content")));
            // updated_at is kept both as a column and inside data, which is why the time is passed
            // twice. json_valid leaves out a row whose data is not JSON; json_set would raise an
            // error on it and report a failed append although the message is already stored.
            db->execute("UPDATE chats SET updated_at = ?, data = json_set(data, '$.updated_at', ?, '$.last_message', ?) "
                        "WHERE id = ? AND json_valid(data)",
                        {now, now, last, chatId});
        } else {
            // A system message moves the chat's time but leaves last_message as it was.
            db->execute("UPDATE chats SET updated_at = ?, data = json_set(data, '$.updated_at', ?) "
                        "WHERE id = ? AND json_valid(data)",
                        {now, now, chatId});
        }
        co_return id;
    } catch (const std::exception &e) {
        raise(L("添加单条聊天消息失败: ", "Append chat message failed: "), e);
    }
}

// The chat row has to follow only when the content of its newest message changes. Other changes,
// and edits of older messages, return early without touching the preview or updated_at here.
QCoro::Task<> StorageService::updateChatMessage(QString chatId, QString messageId, Json changes) {
    try {
        co_await ensureDatabaseInitialized();
        co_await _dbService.updateChatMessage(chatId, messageId, changes);
        if (!changes.is_object() || !changes.contains("content")) co_return;
        auto db = co_await _dbService.database();
        // Newest means the highest timestamp among the messages not marked deleted, with the id
        // deciding a tie: of messages 7 and 8 with equal timestamps, 8 is the newest.
        const Json newest = db->queryValue(
            "SELECT id FROM messages WHERE chat_id = ? AND is_deleted = 0 ORDER BY timestamp DESC, id DESC LIMIT 1",
            {chatId});
        // messageId is a text, so the number is compared in its decimal form. A result that is no
        // integer, as when no message is left, ends here too.
        if (!newest.is_number_integer() || QString::number(newest.get<qint64>()) != messageId) co_return;
        // Content that is not text counts as empty here instead of throwing.
        const QString content = changes["content"].is_string() ? toQString(changes["content"].get<std::string>())
                                                               : QString();
        const QString now = Clock::nowText();
        db->execute("UPDATE chats SET updated_at = ?, data = json_set(data, '$.updated_at', ?, '$.last_message', ?) "
                    "WHERE id = ? AND json_valid(data)",
                    {now, now, ThinkTagFilter::filter(content), chatId});
    } catch (const std::exception &e) {
        raise(L("更新单条聊天消息失败: ", "Update chat message failed: "), e);
    }
}

// Like the other writers, the deletes pass an error on through raise(), with a prefix that names
// the operation that failed.
QCoro::Task<> StorageService::deleteChatMessage(QString chatId, QString messageId) {
    try {
        co_await ensureDatabaseInitialized();
        co_await _dbService.deleteChatMessage(chatId, messageId);
    } catch (const std::exception &e) {
        raise(L("删除单条聊天消息失败: ", "Delete chat message failed: "), e);
    }
}

QCoro::Task<> StorageService::deleteAllChatMessages(QString chatId) {
    try {
        co_await ensureDatabaseInitialized();
        co_await _dbService.deleteAllChatMessages(chatId);
    } catch (const std::exception &e) {
        raise(L("删除所有聊天消息失败: ", "Delete all chat messages failed: "), e);
    }
}

QCoro::Task<> StorageService::deleteChatMessagesSince(QString chatId, QString messageId) {
    try {
        co_await ensureDatabaseInitialized();
        co_await _dbService.deleteChatMessagesSince(chatId, messageId);
    } catch (const std::exception &e) {
        raise(L("删除指定ID之后的消息失败: ", "Delete chat messages since failed: "), e);
    }
}

// The readers from here on have no catch, so an exception of the database service reaches the
// caller unchanged and without a log line from here.
QCoro::Task<std::vector<Json>> StorageService::getChatMessages(QString chatId) {
    co_await ensureDatabaseInitialized();
    auto out = co_await _dbService.getChatMessages(chatId);
    co_return out;
}

QCoro::Task<std::vector<Json>> StorageService::getChatMessagesPaginated(QString chatId, int limit,
                                                                        std::optional<qint64> sinceId) {
    co_await ensureDatabaseInitialized();
    auto out = co_await _dbService.getChatMessagesPaginated(chatId, limit, sinceId);
    co_return out;
}

QCoro::Task<qint64> StorageService::getChatMessagesCount(QString chatId) {
    co_await ensureDatabaseInitialized();
    const qint64 n = co_await _dbService.getChatMessagesCount(chatId);
    co_return n;
}

QCoro::Task<std::optional<Json>> StorageService::getLastChatMessage(QString chatId) {
    co_await ensureDatabaseInitialized();
    // Fetches a page of one message rather than the whole chat. This relies on a page asked for
    // without a sinceId holding the newest messages.
    auto page = co_await _dbService.getChatMessagesPaginated(chatId, 1);
    if (page.empty()) co_return std::nullopt;
    co_return page.back();
}

QCoro::Task<std::vector<Json>> StorageService::searchChatMessages(QString chatId, QString keyword) {
    co_await ensureDatabaseInitialized();
    auto out = co_await _dbService.searchChatMessages(chatId, keyword);
    co_return out;
}
