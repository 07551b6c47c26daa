#include "services/roles/RoleLibrary.h"

#include "services/roles/RoleRecord.h"

#include <algorithm>

using RoleRecord::text;

namespace RoleLibrary {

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

namespace {
std::optional<size_t> indexOf(const std::vector<Json> &roles, const char *key, const QString &value) {
    for (size_t i = 0; i < roles.size(); ++i)
        if (roles[i].is_object() && roles[i].contains(key) && text(roles[i], key) == value) return i;
    return std::nullopt;
}
} // namespace

std::optional<size_t> togglePin(std::vector<Json> &roles, const QString &id) {
    const auto i = indexOf(roles, "id", id);
    if (!i) return std::nullopt;
    roles[*i]["is_pinned"] = RoleRecord::isPinned(roles[*i]) ? "false" : "true";
    return i;
}

std::optional<size_t> replaceById(std::vector<Json> &roles, const Json &role) {
    const auto i = indexOf(roles, "id", text(role, "id"));
    if (i) roles[*i] = role;
    return i;
}

size_t putCreated(std::vector<Json> &roles, const Json &role) {
    auto i = indexOf(roles, "id", text(role, "id"));
    if (!i) i = indexOf(roles, "name", text(role, "name"));
    if (i) {
        roles[*i] = role;
        return *i;
    }
    roles.insert(roles.begin(), role);
    return 0;
}

size_t putAdded(std::vector<Json> &roles, const Json &role) {
    auto i = indexOf(roles, "id", text(role, "id"));
    if (!i) i = indexOf(roles, "name", text(role, "name"));
    if (i) {
        roles[*i] = role;
        return *i;
    }
    roles.push_back(role);
    return roles.size() - 1;
}

size_t putEdited(std::vector<Json> &roles, const Json &role) {
    if (const auto i = replaceById(roles, role)) return *i;
    roles.insert(roles.begin(), role);
    return 0;
}

std::vector<Json> toVector(const Json &list) {
    std::vector<Json> out;
    if (list.is_array())
        for (const Json &r : list) out.push_back(r);
    return out;
}

Json toList(const std::vector<Json> &roles) {
    Json list = Json::array();
    for (const Json &r : roles) list.push_back(r);
    return list;
}

std::optional<QString> latestChatOf(const std::vector<Json> &chats, const QString &roleId) {
    const Json *best = nullptr;
    QString bestTime;
    for (const Json &c : chats) {
        const auto role = c.find("role");
        if (role == c.end() || !role->is_object() || !role->contains("id") || text(*role, "id") != roleId) continue;
        const QString t = text(c, "updated_at");
        if (!best || t > bestTime) {
            best = &c;
            bestTime = t;
        }
    }
    if (!best) return std::nullopt;
    return text(*best, "id");
}

} // namespace RoleLibrary
