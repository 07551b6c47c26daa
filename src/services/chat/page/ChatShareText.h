#pragma once
// The messages of a conversation as the share page shows and shares them: hidden continue
// requests dropped, assistant messages named by the role, each message's name tag, and the
// plain-text layout of a shared conversation.

#include "core/Json.h"

#include <QString>
#include <vector>

class ChatShareText {
public:
    ChatShareText() = delete;

    // Copies without continue requests; an assistant copy whose `sender` is absent, empty or
    // "AI" gets the role name as `sender`.
    static std::vector<Json> prepare(const std::vector<Json> &messages, const QString &roleName);
    // A user message: its `user_mask`, else the user name. Others: `sender` (not "AI"), else
    // `role_name`, else "System" / "系统" for a system message, else the role name.
    static QString nameOf(const Json &message, const QString &roleName, const QString &userName);
    // "In Kovra and <role> conversation" / "在 Kovra 和 <role> 的对话".
    static QString title(const QString &roleName);
    // The title, one "【name】: content\n\n" per message, then "\n\n—— Share from Kovra".
    static QString build(const std::vector<Json> &messages, const QString &roleName, const QString &userName);
    // "Kovra conversation content" / "Kovra 对话内容".
    static QString subject();
    // The role name found in the messages when the role has none ("AI" or empty): the first
    // assistant message whose `sender` is usable, else "助手" (in both languages).
    static QString extractRoleName(const std::vector<Json> &messages);
};
