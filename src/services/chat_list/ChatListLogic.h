#pragma once
// What the Chat tab shows of its chat summaries: the pin state, the search filter, the
// second line of a card and which picture a card gets.

#include "core/Json.h"

#include <QString>
#include <vector>

namespace ChatListLogic {

// Only the JSON true counts (the text "true" does not).
bool isPinned(const Json &summary);
bool isGroupChat(const Json &summary);

// The summaries whose title contains the trimmed, lower-cased query; an empty query keeps
// all, a summary without a title never matches a non-empty query. Order is kept.
std::vector<Json> filterChats(const std::vector<Json> &records, const QString &query);
// The same choice as indexes into `records`, copying nothing.
std::vector<size_t> matchingChats(const std::vector<Json> &records, const QString &query);

// "无消息" / "No message" without a last message; else the text without think blocks, trimmed,
// line breaks turned into blanks, cut to 30 characters plus "..." when longer.
QString secondLine(const Json &summary);

struct Picture {
    enum Kind { Stacked, Avatar, Icon } kind = Icon;
    Json roles = Json::array(); // Stacked: the roles that carry an `avatar` key
    QString avatar;             // Avatar: the role's picture
};
// A group whose roles carry `avatar` → stacked pictures; a role with a non-empty avatar → its
// picture; otherwise the application icon with a ring.
Picture pictureOf(const Json &summary);

// The pin value a toggle stores: false when it is the JSON true, true otherwise.
bool toggledPin(const Json &record);

} // namespace ChatListLogic
