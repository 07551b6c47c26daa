/*
 * Finds the roles a text addresses and strips name brackets from it, each with one regular
 * expression compiled on first use.
 */
#include "services/group_chat/GroupMentions.h"

#include "utils/regex/EcmaRegex.h"

QStringList GroupMentions::findMentionedRoles(const QString &text, const QStringList &roleNames) {
    // The run takes punctuation along: "@Ann @Bob, hi" yields "Ann" and "Bob,", and the second
    // matches no role called "Bob".
    static const EcmaRegex mention = EcmaRegex::compile(QStringLiteral("@([^\\s]+)(?:\\s|$)"), QStringLiteral("g"));
    QStringList found;
    for (const EcmaMatch &match : mention.matchAll(text)) {
        const QString name = match.captured(1);
        if (roleNames.contains(name) && !found.contains(name)) found << name;
    }
    return found;
}

QString GroupMentions::filterRolePrefix(const QString &text) {
    // The lazy match ends at the first closing bracket, so "【A】: x 【B】 y" becomes "x y".
    static const EcmaRegex bracket = EcmaRegex::compile(QStringLiteral("【.+?】:?\\s*"), QStringLiteral("g"));
    return bracket.replaceAll(text, QString());
}
