/*
 * Turns chat messages into what a share shows: a filtered list, a name for each message, and one
 * plain text. build makes the text from the title and the tag that nameOf picks, and it drops the
 * continue requests itself, so it takes raw messages as well as those from prepare. prepare,
 * nameOf and extractRoleName share the rule that an empty sender or "AI" is no name.
 */
#include "services/chat/page/ChatShareText.h"

#include "l10n/L.h"

namespace {

const QString kContinue = QStringLiteral("<Continue the Chat/>");

QString textOf(const Json &message, const char *key) {
    if (!message.is_object()) return {};
    const auto it = message.find(key);
    if (it == message.end() || it->is_null()) return {};
    return it->is_string() ? toQString(it->get<std::string>()) : toQString(it->dump());
}

bool usableSender(const QString &sender) { return !sender.isEmpty() && sender != QLatin1String("AI"); }

} // namespace

std::vector<Json> ChatShareText::prepare(const std::vector<Json> &messages, const QString &roleName) {
    std::vector<Json> out;
    out.reserve(messages.size());
    for (const Json &m : messages) {
        if (textOf(m, "content").trimmed() == kContinue) continue;
        // The change is made on a copy, so the caller's messages keep their own sender.
        Json copy = m;
        if (copy.is_object() && textOf(copy, "role") == QLatin1String("assistant") &&
            !usableSender(textOf(copy, "sender")))
            copy["sender"] = fromQString(roleName);
        out.push_back(std::move(copy));
    }
    return out;
}

QString ChatShareText::nameOf(const Json &message, const QString &roleName, const QString &userName) {
    const QString role = textOf(message, "role");
    if (role == QLatin1String("user")) {
        // The name stored in the message goes before the current one given by the caller.
        const QString mask = textOf(message, "user_mask");
        return mask.isEmpty() ? userName : mask;
    }
    // A sender of "AI" falls through to role_name, and the caller's role name comes last; the
    // system label stands between, so a system row with a role_name shows that name.
    if (const QString sender = textOf(message, "sender"); usableSender(sender)) return sender;
    if (const QString name = textOf(message, "role_name"); !name.isEmpty()) return name;
    if (role == QLatin1String("system")) return L("系统", "System");
    return roleName;
}

QString ChatShareText::title(const QString &roleName) {
    return L(QStringLiteral("在 Kovra 和 ") + roleName + QStringLiteral(" 的对话"),
             QStringLiteral("In Kovra and ") + roleName + QStringLiteral(" conversation"));
}

QString ChatShareText::build(const std::vector<Json> &messages, const QString &roleName, const QString &userName) {
    QString out = title(roleName);
    for (const Json &m : messages) {
        if (textOf(m, "content").trimmed() == kContinue) continue;
        // Trimming serves only the comparison above; the content goes out as it is stored, so "Hi"
        // from Bot gives "【Bot】: Hi" and a blank line.
        out += QStringLiteral("【") + nameOf(m, roleName, userName) + QStringLiteral("】: ") + textOf(m, "content") +
               QStringLiteral("\n\n");
    }
    out += QStringLiteral("\n\n—— ") + L("分享自 Kovra", "Share from Kovra");
    return out;
}

QString ChatShareText::subject() { return L("Kovra 对话内容", "Kovra conversation content"); }

QString ChatShareText::extractRoleName(const std::vector<Json> &messages) {
    for (const Json &m : messages) {
        if (textOf(m, "role") != QLatin1String("assistant")) continue;
        if (const QString sender = textOf(m, "sender"); usableSender(sender)) return sender;
    }
    return QStringLiteral("助手");
}
