/*
 * Derives everything a group bubble shows from the message, the chat record and the role list,
 * without keeping state. User messages take name and avatar from the chat's mask; all others take
 * them from the message itself and look up the sender among the roles. Missing or wrongly typed
 * values fall back to defaults.
 */
#include "services/group_chat/GroupBubbleRules.h"

#include "l10n/L.h"

namespace {
QString textOf(const Json &record, const char *key) {
    if (!record.is_object()) return {};
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return {};
    return toQString(it->get<std::string>());
}
bool nonEmptyMap(const Json &record, const char *key) {
    if (!record.is_object()) return false;
    const auto it = record.find(key);
    return it != record.end() && it->is_object() && !it->empty();
}
// Null, "", {} and [] count as absent, while false and 0 count as present.
bool present(const Json &record, const char *key) {
    if (!record.is_object()) return false;
    const auto it = record.find(key);
    if (it == record.end() || it->is_null()) return false;
    if (it->is_string()) return !it->get<std::string>().empty();
    if (it->is_object() || it->is_array()) return !it->empty();
    return true;
}
} // namespace

GroupBubbleRules::Look GroupBubbleRules::look(const Json &message, const Json &chatRecord,
                                              const std::vector<Json> &roles) {
    Look look;
    const QString role = textOf(message, "role");
    look.isUser = role == QLatin1String("user");
    look.isSystem = role == QLatin1String("system");
    // An empty message of the user's own does not get the spinner.
    look.isLoading = !look.isUser && textOf(message, "content").isEmpty();
    if (look.isUser) {
        const bool mask = nonEmptyMap(chatRecord, "mask");
        look.senderName = mask ? textOf(chatRecord["mask"], "name") : QString();
        if (look.senderName.isEmpty()) look.senderName = L("我", "ME");
        if (mask && chatRecord["mask"].contains("avatar") && chatRecord["mask"]["avatar"].is_string())
            look.avatar = textOf(chatRecord["mask"], "avatar");
    } else {
        look.senderName = textOf(message, "sender");
        if (look.senderName.isEmpty()) look.senderName = QStringLiteral("AI");
        // Any text counts here, even an empty one; the built-in icon is for messages without a
        // text `sender_avatar`.
        if (message.is_object() && message.contains("sender_avatar") && message["sender_avatar"].is_string()) {
            look.avatar = textOf(message, "sender_avatar");
        } else {
            look.avatar = QString();
            look.defaultAvatar = true;
        }
        const QString sender = textOf(message, "sender");
        if (!sender.isEmpty())
            for (const Json &r : roles)
                if (textOf(r, "name") == sender) {
                    // The first role of that name wins.
                    look.roleConfig = r;
                    break;
                }
        const bool speech = nonEmptyMap(chatRecord, "api") && present(chatRecord["api"], "speechModel");
        bool voiced = false;
        // Compares with the shown name, so a message without a sender can match a role called "AI"
        // here, though it gets no `roleConfig` above.
        for (const Json &r : roles)
            if (textOf(r, "name") == look.senderName && present(r, "language_params")) voiced = true;
        look.showVoiceButton = speech && voiced;
    }
    // For user messages and unknown senders `roleConfig` is empty, so the default filter applies.
    look.speechContentFilter = textOf(look.roleConfig, "speech_content_filter");
    if (look.speechContentFilter.isEmpty()) look.speechContentFilter = QStringLiteral("outside_brackets");
    return look;
}
