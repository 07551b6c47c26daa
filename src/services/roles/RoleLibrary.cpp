/*
 * Finds, replaces, inserts and orders role records in memory. Templates hold the lookup and
 * placement rules once, and small overloads adapt them to lists of plain records and lists of
 * shared ones. The changes locate a role by id, some also by name, and report where it landed.
 * They do not sort, so a list shown in order needs resortOne with that index, or a full sortRoles.
 * Shared records are immutable: a change puts a new record in the slot, and other holders of the
 * old one see no difference.
 */
#include "services/roles/RoleLibrary.h"

#include "services/roles/RoleRecord.h"

#include <algorithm>

using RoleRecord::text;

namespace RoleLibrary {

namespace {
const Json &at(const Json &role) { return role; }
// Dereferences without a test, so a shared list must not hold null entries.
const Json &at(const RoleRef &role) { return *role; }
void put(Json &slot, const Json &role) { slot = role; }
// Points the slot at a new record and leaves the old one alone, as other lists may share it.
void put(RoleRef &slot, const Json &role) { slot = std::make_shared<const Json>(role); }
// The second argument is there only to select the overload by list type.
Json asSlot(const Json &role, const std::vector<Json> &) { return role; }
RoleRef asSlot(const Json &role, const RoleRefs &) { return std::make_shared<const Json>(role); }

// Linear search that answers the first match, so with duplicate ids only the first role is ever
// changed. Entries that are not objects or lack the key are skipped; a role without an id
// therefore does not match an empty id.
template <class List>
std::optional<size_t> indexIn(const List &roles, const char *key, const QString &value) {
    // Text values compare as UTF-8 bytes, without a conversion per role.
    const std::string bytes = value.toStdString();
    for (size_t i = 0; i < roles.size(); ++i) {
        const Json &r = at(roles[i]);
        if (!r.is_object()) continue;
        const auto it = r.find(key);
        if (it == r.end()) continue;
        // Strings are compared in place; a value of another type is compared through its text
        // form.
        if (it->is_string() ? it->template get_ref<const std::string &>() == bytes : text(r, key) == value) return i;
    }
    return std::nullopt;
}

// The role keeps its position even when its name or pin changed.
template <class List>
std::optional<size_t> replaceIn(List &roles, const Json &role) {
    const auto i = indexIn(roles, "id", text(role, "id"));
    if (i) put(roles[*i], role);
    return i;
}

// Replaced by id, else by name; else inserted at `first` (the front) or the end.
template <class List>
size_t putIn(List &roles, const Json &role, bool first) {
    // The whole list is searched by id before names count. With A (id 1) and B (id 2) stored, a
    // role with id 2 named "A" replaces the second entry, and one with id 3 named "B" also
    // replaces the second.
    auto i = indexIn(roles, "id", text(role, "id"));
    if (!i) i = indexIn(roles, "name", text(role, "name"));
    if (i) {
        put(roles[*i], role);
        return *i;
    }
    if (first) {
        roles.insert(roles.begin(), asSlot(role, roles));
        return 0;
    }
    roles.push_back(asSlot(role, roles));
    return roles.size() - 1;
}

// Unlike putIn there is no match by name: an edited role whose id is gone is inserted at the front
// even if another role has its name.
template <class List>
size_t putEditedIn(List &roles, const Json &role) {
    if (const auto i = replaceIn(roles, role)) return *i;
    roles.insert(roles.begin(), asSlot(role, roles));
    return 0;
}
} // namespace

void sortRoles(RoleRefs &roles) {
    // The keys once per role, not once per comparison.
    struct Keyed {
        bool pinned;
        QString name;
        RoleRef role;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(roles.size());
    // The record is moved last: braces evaluate left to right, so pin and name are read while r
    // still points to it. Until the loop at the end refills them, the slots in roles are null.
    for (RoleRef &r : roles) keyed.push_back({RoleRecord::isPinned(*r), text(*r, "name"), std::move(r)});
    // Stable, so roles with equal pin and name keep their order; resortOne relies on this.
    // Comparison is by character code, which puts "Z" before "a".
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) {
        if (a.pinned != b.pinned) return a.pinned;
        return QString::compare(a.name, b.name, Qt::CaseSensitive) < 0;
    });
    for (size_t i = 0; i < keyed.size(); ++i) roles[i] = std::move(keyed[i].role);
}

// Needs the other roles to be in sortRoles order already, as both searches are binary. An index
// past the end changes nothing and is returned as given.
size_t resortOne(RoleRefs &sorted, size_t index) {
    if (index >= sorted.size()) return index;
    RoleRef moved = std::move(sorted[index]);
    sorted.erase(sorted.begin() + std::ptrdiff_t(index));
    const bool pinned = RoleRecord::isPinned(*moved);
    const QString name = text(*moved, "name");
    // <0: the role goes before `r`, >0: after, 0: an equal key.
    auto order = [&](const RoleRef &r) {
        const bool p = RoleRecord::isPinned(*r);
        if (p != pinned) return pinned ? -1 : 1;
        return QString::compare(name, text(*r, "name"), Qt::CaseSensitive);
    };
    // The range from lo to hi holds the roles with an equal key. For A, B, C, D with the first
    // renamed to C, the rest is B, C, D, so lo is 1 and hi is 2; the old index 0 is raised to 1
    // and the result is B, C (moved), C, D.
    const auto lo = std::partition_point(sorted.begin(), sorted.end(), [&](const RoleRef &r) { return order(r) > 0; });
    const auto hi = std::partition_point(lo, sorted.end(), [&](const RoleRef &r) { return order(r) >= 0; });
    // Among equal keys a stable sort keeps the order the roles had: its old place, bounded.
    const size_t at = std::clamp(index, size_t(lo - sorted.begin()), size_t(hi - sorted.begin()));
    sorted.insert(sorted.begin() + std::ptrdiff_t(at), std::move(moved));
    return at;
}

RoleRefs filterRoles(const RoleRefs &roles, const QString &searchText) {
    if (searchText.isEmpty()) return roles;
    // A text of blanks only is not empty, but its trimmed form is contained in every name, so all
    // named roles come back sorted. Roles without a name drop out of any search.
    const QString needle = searchText.trimmed().toLower();
    RoleRefs out;
    for (const RoleRef &r : roles) {
        const QString name = text(*r, "name");
        if (!name.isEmpty() && name.toLower().contains(needle)) out.push_back(r);
    }
    sortRoles(out);
    return out;
}

std::optional<size_t> togglePin(RoleRefs &roles, const QString &id) {
    const auto i = indexIn(roles, "id", id);
    if (!i) return std::nullopt;
    // Copies the record and changes the copy, because the shared one is const and may be in use in
    // another list.
    Json changed = *roles[*i];
    changed["is_pinned"] = RoleRecord::isPinned(changed) ? "false" : "true";
    roles[*i] = std::make_shared<const Json>(std::move(changed));
    return i;
}

// Sets a given state rather than flipping it, so repeating the call gives the same pin.
bool setPinned(RoleRefs &roles, const QString &id, bool pinned) {
    const auto i = indexIn(roles, "id", id);
    if (!i) return false;
    Json changed = *roles[*i];
    changed["is_pinned"] = pinned ? "true" : "false";
    roles[*i] = std::make_shared<const Json>(std::move(changed));
    return true;
}

std::optional<size_t> replaceById(RoleRefs &roles, const Json &role) { return replaceIn(roles, role); }
size_t putCreated(RoleRefs &roles, const Json &role) { return putIn(roles, role, true); }
size_t putAdded(RoleRefs &roles, const Json &role) { return putIn(roles, role, false); }
size_t putEdited(RoleRefs &roles, const Json &role) { return putEditedIn(roles, role); }

// The pointer is valid only while some list still holds that record; replacing the role can free
// it.
const Json *findById(const RoleRefs &roles, const QString &id) {
    const auto i = indexIn(roles, "id", id);
    return i ? roles[*i].get() : nullptr;
}

std::vector<Json> toVector(const RoleRefs &list) {
    std::vector<Json> out;
    out.reserve(list.size());
    for (const RoleRef &r : list) out.push_back(*r);
    return out;
}

// Must give the same order as the shared version above, so a change to one comparison belongs in
// both.
void sortRoles(std::vector<Json> &roles) {
    std::stable_sort(roles.begin(), roles.end(), [](const Json &a, const Json &b) {
        const bool pa = RoleRecord::isPinned(a), pb = RoleRecord::isPinned(b);
        if (pa != pb) return pa;
        return QString::compare(text(a, "name"), text(b, "name"), Qt::CaseSensitive) < 0;
    });
}

std::vector<Json> filterRoles(const std::vector<Json> &roles, const QString &searchText) {
    if (searchText.isEmpty()) return roles;
    const QString needle = searchText.trimmed().toLower();
    std::vector<Json> out;
    for (const Json &r : roles) {
        const QString name = text(r, "name");
        if (!name.isEmpty() && name.toLower().contains(needle)) out.push_back(r);
    }
    sortRoles(out);
    return out;
}

std::optional<size_t> togglePin(std::vector<Json> &roles, const QString &id) {
    const auto i = indexIn(roles, "id", id);
    if (!i) return std::nullopt;
    // Plain lists own their records, so the pin is changed in place without a copy.
    roles[*i]["is_pinned"] = RoleRecord::isPinned(roles[*i]) ? "false" : "true";
    return i;
}

std::optional<size_t> replaceById(std::vector<Json> &roles, const Json &role) { return replaceIn(roles, role); }
size_t putCreated(std::vector<Json> &roles, const Json &role) { return putIn(roles, role, true); }
size_t putAdded(std::vector<Json> &roles, const Json &role) { return putIn(roles, role, false); }
size_t putEdited(std::vector<Json> &roles, const Json &role) { return putEditedIn(roles, role); }

std::vector<Json> toVector(const Json &list) {
    std::vector<Json> out;
    // A value that is not a list gives an empty result instead of an error.
    if (list.is_array())
        for (const Json &r : list) out.push_back(r);
    return out;
}

Json toList(const std::vector<Json> &roles) {
    Json list = Json::array();
    for (const Json &r : roles) list.push_back(r);
    return list;
}

// Times are compared as text, which follows real time only if updated_at uses one format that
// sorts by date.
std::optional<QString> latestChatOf(const std::vector<Json> &chats, const QString &roleId) {
    const Json *best = nullptr;
    QString bestTime;
    for (const Json &c : chats) {
        const auto role = c.find("role");
        // The id must be present, so a role copy without one does not match an empty roleId.
        if (role == c.end() || !role->is_object() || !role->contains("id") || text(*role, "id") != roleId) continue;
        const QString t = text(c, "updated_at");
        // The first matching chat is taken even without a time; on equal times the earlier entry
        // in the list stays.
        if (!best || t > bestTime) {
            best = &c;
            bestTime = t;
        }
    }
    if (!best) return std::nullopt;
    return text(*best, "id");
}

} // namespace RoleLibrary
