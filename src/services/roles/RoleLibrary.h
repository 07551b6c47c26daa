#pragma once
// The rules of the role library: its order, its search, and the single changes the Roles
// tab makes. Every change applies itself to the stored list as it is now (the storage's
// held copy) and stores it back, so a role changed elsewhere since the tab loaded is never
// overwritten; the shown list takes the same change in place. Each rule exists for plain
// records and for shared ones (RoleRef), whose changes replace only the changed role.
#include "core/Json.h"
#include "services/storage/RecordListStore.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>
#include <type_traits>
#include <vector>

class StorageService;

namespace RoleLibrary {

// Pinned first, then by name compared by character code (an absent name is "").
void sortRoles(std::vector<Json> &roles);
void sortRoles(RoleRefs &roles);
// Moves the role at `index` of a sorted list to where sortRoles would put it after its own
// order (pin or name) changed, the rest staying as they are; answers its new index.
size_t resortOne(RoleRefs &sorted, size_t index);
// An empty search text: the list as it is. Otherwise the roles with a name whose lower-case
// form holds the trimmed, lower-cased text, sorted.
std::vector<Json> filterRoles(const std::vector<Json> &roles, const QString &searchText);
RoleRefs filterRoles(const RoleRefs &roles, const QString &searchText);

// The changes, applied to one list (the stored or the shown one). Each answers the index
// it changed, or nothing when it did not apply.
std::optional<size_t> togglePin(std::vector<Json> &roles, const QString &id);
std::optional<size_t> togglePin(RoleRefs &roles, const QString &id);
// Sets the pin of the role with this `id`; false when there is none.
bool setPinned(RoleRefs &roles, const QString &id, bool pinned);
// Replaces the role with the same `id`; none: nothing.
std::optional<size_t> replaceById(std::vector<Json> &roles, const Json &role);
std::optional<size_t> replaceById(RoleRefs &roles, const Json &role);
// A created or imported role: the entry with the same `id`, else with the same `name`, is
// replaced; else the role goes first.
size_t putCreated(std::vector<Json> &roles, const Json &role);
size_t putCreated(RoleRefs &roles, const Json &role);
// A role added from the conversation settings: as putCreated, but a new role goes last.
size_t putAdded(std::vector<Json> &roles, const Json &role);
size_t putAdded(RoleRefs &roles, const Json &role);
// An edited role: replaced by `id`; a role no longer stored goes first, so the edit survives.
size_t putEdited(std::vector<Json> &roles, const Json &role);
size_t putEdited(RoleRefs &roles, const Json &role);
// The role with this `id`, or nullptr.
const Json *findById(const RoleRefs &roles, const QString &id);

std::vector<Json> toVector(const Json &list);
std::vector<Json> toVector(const RoleRefs &list);
Json toList(const std::vector<Json> &roles);

// Takes the stored list, applies `change` (to shared records when it takes RoleRefs, else
// to copies) and stores the list (when it changed), its file written off the event loop.
// Throws when the stored list cannot be read, writing nothing.
template <class Change>
QCoro::Task<> updateStored(StorageService &storage, Change change);

// Among chat summaries, the id of the latest chat (by `updated_at` text) whose `role`
// copy has this role's id; none without one.
std::optional<QString> latestChatOf(const std::vector<Json> &chats, const QString &roleId);

} // namespace RoleLibrary

#include "services/storage/StorageService.h"

template <class Change>
QCoro::Task<> RoleLibrary::updateStored(StorageService &storage, Change change) {
    RecordListStore &lists = storage.lists();
    const RoleSnapshot stored = co_await lists.loadRoleSnapshot();
    if constexpr (std::is_invocable_r_v<bool, Change &, RoleRefs &>) {
        RoleRefs roles = *stored;
        if (change(roles)) lists.storeRoles(std::move(roles));
    } else {
        std::vector<Json> roles = toVector(*stored);
        if (change(roles)) co_await lists.saveRoleConfigs(toList(roles));
    }
}
