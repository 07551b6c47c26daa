/*
 * Answers what the Chat tab asks of a chat's JSON summary, without storing or changing anything.
 * The search works through indexes: filterChats copies what matchingChats picked, so both make the
 * same choice. Kinds are checked before values are read, so a malformed summary still gets a card
 * line and a picture.
 */
#include "services/chat_list/ChatListLogic.h"

#include "l10n/L.h"
#include "utils/filters/ThinkTagFilter.h"

namespace ChatListLogic {

namespace {
// The kind is checked first because get<bool>() on a text or a number would throw; 1 and "true"
// both count as false.
bool isTrue(const Json &record, const char *key) {
    if (!record.is_object()) return false;
    const auto it = record.find(key);
    return it != record.end() && it->is_boolean() && it->get<bool>();
}
} // namespace

bool isPinned(const Json &summary) { return isTrue(summary, "is_pinned"); }
bool isGroupChat(const Json &summary) { return isTrue(summary, "is_group_chat"); }
bool toggledPin(const Json &record) { return !isPinned(record); }

std::vector<size_t> matchingChats(const std::vector<Json> &records, const QString &query) {
    std::vector<size_t> out;
    if (query.isEmpty()) {
        out.resize(records.size());
        for (size_t i = 0; i < records.size(); ++i) out[i] = i;
        return out;
    }
    // A query of blanks only gets past the empty check and trims to an empty text, which every
    // title contains, so only records without a text title drop out.
    const QString q = query.trimmed().toLower();
    for (size_t i = 0; i < records.size(); ++i) {
        const Json &r = records[i];
        if (!r.is_object()) continue;
        const auto it = r.find("title");
        if (it == r.end() || !it->is_string()) continue;
        if (toQString(it->get_ref<const std::string &>()).toLower().contains(q)) out.push_back(i);
    }
    return out;
}

std::vector<Json> filterChats(const std::vector<Json> &records, const QString &query) {
    if (query.isEmpty()) return records;
    std::vector<Json> out;
    for (size_t i : matchingChats(records, query)) out.push_back(records[i]);
    return out;
}

QString secondLine(const Json &summary) {
    const auto it = summary.is_object() ? summary.find("last_message") : summary.end();
    if (!summary.is_object() || it == summary.end() || it->is_null()) return L("无消息", "No message");
    const QString text = it->is_string() ? toQString(it->get<std::string>()) : QString::fromStdString(it->dump());
    const QString line = ThinkTagFilter::filter(text, true);
    // Cut after the think blocks are removed, so they don't use up the 30 characters; a line of 31
    // becomes 30 plus the dots.
    return line.size() > 30 ? line.left(30) + QStringLiteral("...") : line;
}

Picture pictureOf(const Json &summary) {
    Picture p;
    if (!summary.is_object()) return p;
    if (isGroupChat(summary) && summary.contains("roles") && summary["roles"].is_array()) {
        // Any avatar that is not null counts here, an empty text included; with none found, the
        // group falls through to the single role below.
        for (const Json &role : summary["roles"])
            if (role.is_object() && role.contains("avatar") && !role["avatar"].is_null()) p.roles.push_back(role);
        if (!p.roles.empty()) {
            p.kind = Picture::Stacked;
            return p;
        }
    }
    if (summary.contains("role") && summary["role"].is_object() && !summary["role"].empty()) {
        const Json &role = summary["role"];
        if (role.contains("avatar") && role["avatar"].is_string() && !role["avatar"].get<std::string>().empty()) {
            p.kind = Picture::Avatar;
            p.avatar = toQString(role["avatar"].get<std::string>());
            return p;
        }
    }
    p.roles = Json::array();
    return p;
}

} // namespace ChatListLogic
