/*
 * Loads the lists behind the conversation settings from StorageService and stores single changes
 * to them. load() awaits its reads one after another, so a throwing role, mask, API or prompt read
 * ends the load; reloadApiConfigs() is one of its steps and can also be called alone. Added roles
 * and API changes go through the same RoleLibrary and ApiConfigRecord helpers that
 * ChatSettingsModel applies to its own lists, so both sides change by the same rules.
 */
#include "services/chat_settings/ChatSettingsData.h"

#include "services/roles/RoleLibrary.h"
#include "services/storage/StorageService.h"
#include "utils/api/ApiConfigRecord.h"
#include "utils/chat_settings/ChatSettingsKeys.h"

#include <QDebug>

namespace ChatSettingsData {

namespace {
// Returns a reference to one function-local static, so the setter and load() share the same hook;
// it starts empty, and load() then skips it.
std::function<QCoro::Task<>()> &beforeRoleRead() {
    static std::function<QCoro::Task<>()> hook;
    return hook;
}

// Replaces the first entry whose id matches and otherwise appends: masks a, b with id b give a and
// the new mask, while an empty id always appends. A list that is not an array starts over as an
// empty one.
Json masksWith(Json masks, const Json &mask, const QString &id) {
    if (!masks.is_array()) masks = Json::array();
    if (!id.isEmpty())
        for (Json &m : masks)
            if (m.is_object() && m.contains("id") && ChatSettingsKeys::idOf(m) == id) {
                m = mask;
                return masks;
            }
    masks.push_back(mask);
    return masks;
}
} // namespace

void setBeforeRoleReadForTests(std::function<QCoro::Task<>()> hook) { beforeRoleRead() = std::move(hook); }

QCoro::Task<Json> reloadApiConfigs(std::shared_ptr<StorageService> storage) {
    const Json read = co_await storage->apiConfigs().getApiConfigs();
    Json kept = ChatSettingsKeys::dedupeApiConfigsById(read);
    // Five entries read and four kept store the four; equal sizes write nothing.
    if (read.is_array() && kept.size() < read.size()) {
        qInfo().noquote() << QStringLiteral("Chat settings - %1 duplicate API configurations removed")
                                 .arg(qsizetype(read.size() - kept.size()));
        co_await storage->apiConfigs().saveApiConfigs(kept);
    }
    co_return kept;
}

QCoro::Task<ChatSettingsLists> load(std::shared_ptr<StorageService> storage, Json record) {
    ChatSettingsLists lists;
    if (auto &hook = beforeRoleRead()) co_await hook();
    lists.roles = co_await storage->lists().getRoleConfigs();
    lists.masks = co_await storage->lists().getMaskConfigs();
    lists.apis = co_await reloadApiConfigs(storage);
    const Json prompts = co_await storage->lists().getInjectedPrompts();
    if (prompts.is_array())
        for (const Json &p : prompts)
            if (p.is_object() && p.value("enableStatus", Json()) == Json("manual")) lists.manualPrompts.push_back(p);
    if (record.is_object() && record.value("save_memory_to_kb", Json()) == Json(true)) {
        // Caught here so that knowledgeBooks stays without a value: ChatSettingsModel::apply()
        // then leaves the chosen memory_kb_file alone, whereas an empty list would clear it.
        try {
            lists.knowledgeBooks = co_await storage->knowledgeBooks().getKnowledgeBooks();
        } catch (const std::exception &e) {
            qWarning().noquote() << "Chat settings - the knowledge books cannot be listed:" << e.what();
        }
    }
    co_return lists;
}

QCoro::Task<> storeAddedRole(std::shared_ptr<StorageService> storage, Json role) {
    const auto change = [role](std::vector<Json> &roles) {
        RoleLibrary::putAdded(roles, role);
        return true;
    };
    co_await RoleLibrary::updateStored(*storage, change);
}

QCoro::Task<> storeEditedRole(std::shared_ptr<StorageService> storage, Json role) {
    const auto change = [role](std::vector<Json> &roles) {
        RoleLibrary::putEdited(roles, role);
        return true;
    };
    co_await RoleLibrary::updateStored(*storage, change);
}

QCoro::Task<> storeAddedMask(std::shared_ptr<StorageService> storage, Json mask) {
    const Json masks = co_await storage->lists().getMaskConfigs();
    co_await storage->lists().saveMaskConfigs(masksWith(masks, mask, ChatSettingsKeys::idOf(mask)));
}

QCoro::Task<> storeEditedMask(std::shared_ptr<StorageService> storage, QString selectedId, Json mask) {
    const Json masks = co_await storage->lists().getMaskConfigs();
    // The selected id is the match, not the edited mask's own, so an edit that changes the id
    // still replaces its entry.
    co_await storage->lists().saveMaskConfigs(masksWith(masks, mask, selectedId));
}

QCoro::Task<> storeApi(std::shared_ptr<StorageService> storage, Json config, bool editing) {
    Json list = co_await storage->apiConfigs().getApiConfigs();
    ApiConfigRecord::upsertFromConversation(list, std::move(config), editing);
    co_await storage->apiConfigs().saveApiConfigs(list);
}

} // namespace ChatSettingsData
