#pragma once
// The alternate greetings of a role-play chat: reading them from the role copy, whether the
// greeting cards are offered, the panel's height and the message that a picked card stores.

#include "core/Json.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace ChatGreetings {

inline constexpr int kPieceHeight = 60;
inline constexpr int kMaxPanelHeight = 300;

// "<Continue the Chat/>" (after trimming): the hidden request that continues a reply.
bool isContinueRequest(const Json &message);
// The messages without hidden continue requests.
std::vector<Json> withoutContinueRequests(const std::vector<Json> &messages);
// A message's `content` as text (non-text values in their JSON form, absent as "").
QString contentText(const Json &message);

// The greetings of a stored `alternate_greetings` value: a list keeps its elements (as text)
// that are not blank; a text is split at "|||", or at line breaks when it has none, keeping
// the pieces that are not blank. Kept texts stay untrimmed. Anything else gives none.
QStringList parse(const Json &value);
// The role's `alternate_greetings` of a chat record (none without a role).
QStringList fromChatRecord(const Json &chatRecord);

// Whether the cards are offered: role play on (the JSON true), no visible message, the role's
// greetings (read again now) not empty and the page's list not empty.
bool shouldShow(const Json &chatRecord, const std::vector<Json> &messages, const QStringList &greetings);

// 60 for each piece of each greeting split at every line break or "|||", at most 300.
int panelHeight(const QStringList &greetings);

// {{char}}: the role's name, else "Assistant" / "助手"; {{user}}: the mask's, else "User" / "用户".
QString charName(const Json &chatRecord);
QString userName(const Json &chatRecord);
// The text with the time variables and both names filled in.
QString fill(const QString &text, const Json &chatRecord);
// The assistant message that opens the chat with that text: {role, content, timestamp}.
Json openingMessage(const QString &content);

} // namespace ChatGreetings
