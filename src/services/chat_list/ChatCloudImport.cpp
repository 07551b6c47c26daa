/*
 * Turns a cloud chat list into import entries, filters them by selection and writes the picked
 * ones to local storage. The entry object built by entries is the shared format that the other
 * methods read back. Its exists flag is fixed against the list passed in, and store chooses
 * between updating and creating by it without looking again.
 */
#include "services/chat_list/ChatCloudImport.h"

#include "core/SafePath.h"
#include "platform/Preferences.h"
#include "services/chat/messages/ChatMetaManager.h"
#include "services/storage/StorageService.h"

#include <QDebug>

namespace {

// A missing or non-string value reads as empty text.
QString textOf(const Json &m, const char *key) {
    if (!m.is_object()) return {};
    const auto it = m.find(key);
    return it != m.end() && it->is_string() ? toQString(it->get<std::string>()) : QString();
}

} // namespace

std::vector<Json> ChatCloudImport::entries(const std::vector<Json> &cloudChats, const std::vector<Json> &currentList) {
    QSet<QString> local;
    for (const Json &summary : currentList) local.insert(textOf(summary, "id"));
    std::vector<Json> out;
    int refused = 0;
    for (const Json &chat : cloudChats) {
        const QString id = textOf(chat, "id");
        if (!isSafeFileName(id)) {
            ++refused;
            continue;
        }
        Json entry = Json::object();
        entry["id"] = fromQString(id);
        const QString title = textOf(chat, "title");
        entry["title"] = fromQString(title.isEmpty() ? QStringLiteral("New Chat") : title);
        entry["exists"] = local.contains(id);
        // value() throws on anything but an object, hence the test first.
        const Json record = chat.is_object() ? chat.value("record", Json()) : Json();
        // An empty or non-object record becomes null, which store skips.
        entry["record"] = record.is_object() && !record.empty() ? record : Json();
        out.push_back(std::move(entry));
    }
    if (refused > 0) qWarning().noquote() << "Cloud import -" << refused << "chat(s) with an unusable id left out";
    return out;
}

std::vector<Json> ChatCloudImport::chosen(const std::vector<Json> &entries, const QSet<QString> &selected) {
    std::vector<Json> out;
    for (const Json &e : entries)
        if (selected.contains(textOf(e, "id"))) out.push_back(e);
    return out;
}

bool ChatCloudImport::anyExisting(const std::vector<Json> &chosenEntries) {
    for (const Json &e : chosenEntries)
        if (e.value("exists", false) == Json(true)) return true;
    return false;
}

QCoro::Task<int> ChatCloudImport::store(std::vector<Json> chosenEntries) {
    StorageService storage(Preferences::instance());
    int stored = 0;
    for (const Json &e : chosenEntries) {
        const Json record = e.value("record", Json());
        // Skipped entries are not counted in the result.
        if (!record.is_object()) continue;
        Json copy = record;
        // Replaces any id inside the record, so it is stored under the id that entries checked.
        copy["id"] = e.at("id");
        if (e.value("exists", false) == Json(true)) co_await storage.updateChatConfig(copy);
        else co_await storage.saveChatRecord(copy);
        ++stored;
    }
    // Runs once after all writes; a write that throws skips it.
    co_await ChatMetaManager::instance().refreshChatRecords();
    co_return stored;
}
