/*
 * Puts a deleted conversation or role back into storage. Both paths read the record from its bin
 * file, look for a stored one with the same id and, on a match, let `ask` decide between
 * cancelling, replacing and keeping both under a new id. The order protects the data: a replaced
 * record goes to the bin before the restored one is saved, and the restored one's bin file is
 * dropped only after that save, so an earlier exception leaves the file in place.
 */
#include "services/recycle_bin/RecycleBinRestore.h"

#include "core/Json.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "services/storage/RecycleBinService.h"
#include "services/storage/StorageService.h"

#include <QDebug>
#include <stdexcept>

namespace {

// Ids are compared as text, so the number 17 and the text "17" are the same id. A missing or null
// id gives an empty text.
QString idOf(const Json &record) {
    const auto it = record.find("id");
    if (it == record.end() || it->is_null()) return {};
    if (it->is_string()) return toQString(it->get<std::string>());
    return toQString(it->dump());
}

int indexOfId(const Json &list, const QString &id) {
    if (!list.is_array()) return -1;
    for (int i = 0; i < int(list.size()); ++i)
        if (list[size_t(i)].is_object() && idOf(list[size_t(i)]) == id) return i;
    return -1;
}

// The record is stored again: the bin file goes. A file that cannot be removed leaves a copy in
// the bin, which only costs a second restore's conflict question.
QCoro::Task<> dropBinFile(QString filePath) {
    // By now the record is saved, so an error here is only logged and the restore still counts as
    // done.
    try {
        co_await RecycleBinService::instance().deletePermanently(filePath);
    } catch (const std::exception &e) {
        qWarning().noquote() << "RecycleBinRestore - restored, but the bin file stays:" << e.what();
    }
}

} // namespace

QCoro::Task<RecycleBinRestore::Outcome> RecycleBinRestore::restoreConversation(StorageService &storage,
                                                                               QString filePath, AskConflict ask) {
    Json record = co_await RecycleBinService::instance().readConversation(filePath);
    const QString id = idOf(record);
    const std::vector<Json> chats = co_await storage.chats().getChatConfigsOrThrow();
    bool conflict = false;
    for (const Json &chat : chats)
        if (chat.is_object() && idOf(chat) == id) conflict = true;
    if (conflict) {
        const Choice choice = co_await ask();
        // Nothing has been written at this point, so cancelling leaves both the store and the bin
        // file as they were.
        if (choice == Choice::Cancel) co_return Outcome::Cancelled;
        if (choice == Choice::Replace) {
            // Without a confirmed move to the bin the restore stops here, before saveChatRecord
            // could take the place of a chat that has no copy.
            const bool binned = co_await storage.chats().deleteChatRecord(id);
            if (!binned)
                throw std::runtime_error(
                    L("无法将现有对话移入回收站", "The existing conversation could not be moved to the recycle bin")
                        .toStdString());
        } else {
            // Keeping both: the restored chat gets the clock's milliseconds as a text id, and the
            // existing chat is not touched.
            record["id"] = QString::number(Clock::nowMillis()).toStdString();
        }
    }
    co_await storage.chats().saveChatRecord(record);
    co_await dropBinFile(filePath);
    co_return Outcome::Restored;
}

QCoro::Task<RecycleBinRestore::Outcome> RecycleBinRestore::restoreRole(StorageService &storage, QString filePath,
                                                                       AskConflict ask) {
    Json role = co_await RecycleBinService::instance().readRole(filePath);
    const QString id = idOf(role);
    bool replace = false;
    {
        const Json roles = co_await storage.lists().getRoleConfigs();
        if (indexOfId(roles, id) >= 0) {
            const Choice choice = co_await ask();
            if (choice == Choice::Cancel) co_return Outcome::Cancelled;
            // Kept in a flag because this reading of the list ends with the block; the steps below
            // read it afresh.
            replace = choice == Choice::Replace;
            if (!replace) role["id"] = QString::number(Clock::nowMillis()).toStdString();
        }
    }
    if (replace) {
        // The replaced role is kept in the bin, not destroyed.
        const Json roles = co_await storage.lists().getRoleConfigs();
        // The list may have changed while the question was open, so the role is looked up again;
        // if it is gone, there is nothing to bin.
        const int at = indexOfId(roles, id);
        if (at >= 0) co_await RecycleBinService::instance().moveRoleToRecycleBin(roles[size_t(at)]);
    }
    // Read, change and write with no suspension between (both complete at once).
    Json roles = co_await storage.lists().getRoleConfigs();
    if (!roles.is_array()) roles = Json::array();
    // Looked up once more because the move to the bin suspended and positions may have shifted. A
    // role found is overwritten in its place in the list; otherwise the restored one is appended.
    const int at = replace ? indexOfId(roles, id) : -1;
    if (at >= 0) roles[size_t(at)] = role;
    else roles.push_back(role);
    co_await storage.lists().saveRoleConfigs(roles);
    co_await dropBinFile(filePath);
    co_return Outcome::Restored;
}
