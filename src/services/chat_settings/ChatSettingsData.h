#pragma once
// What the conversation settings read and store: the data load of the lists, the reload of
// the API configurations, and the single changes the pickers' dialogs store. Every store
// re-reads its list, applies the one change and writes the list back without suspending in
// between, so a change made elsewhere since the screen opened survives; a list that cannot
// be read fails the call and nothing is written.

#include "core/Json.h"
#include "services/chat_settings/ChatSettingsModel.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>

class StorageService;

namespace ChatSettingsData {

// Roles, masks, API configurations (de-duplicated by id: when entries were dropped the
// shorter list is stored at once), the injected prompts whose enableStatus is "manual", and
// the knowledge books when the record has save_memory_to_kb on. A failing read reaches the
// caller (a failing knowledge-book read is logged and checks nothing).
QCoro::Task<ChatSettingsLists> load(std::shared_ptr<StorageService> storage, Json record);
// The API configurations again, de-duplicated (a shortened list is stored and awaited).
QCoro::Task<Json> reloadApiConfigs(std::shared_ptr<StorageService> storage);

QCoro::Task<> storeAddedRole(std::shared_ptr<StorageService> storage, Json role);
QCoro::Task<> storeEditedRole(std::shared_ptr<StorageService> storage, Json role);
// By id when the mask has one that is stored, else appended.
QCoro::Task<> storeAddedMask(std::shared_ptr<StorageService> storage, Json mask);
// The entry with the selected id; one no longer stored is appended, so the edit survives.
QCoro::Task<> storeEditedMask(std::shared_ptr<StorageService> storage, QString selectedId, Json mask);
// Replaced by id (an edit keeps the stored entry's isActive, "false" without one) or appended.
QCoro::Task<> storeApi(std::shared_ptr<StorageService> storage, Json config, bool editing);

// Awaited before the role read of every load; a test holds or fails the load with it.
void setBeforeRoleReadForTests(std::function<QCoro::Task<>()> hook);

} // namespace ChatSettingsData
