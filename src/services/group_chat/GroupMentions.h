#pragma once
// The two text rules of a group turn: who a message addresses with @-mentions, and the
// removal of the name brackets a model puts before its own or others' lines.

#include <QString>
#include <QStringList>

class GroupMentions {
public:
    GroupMentions() = delete;

    // The names of `roleNames` that the text mentions, each once, in the order of their first
    // mention. A mention is "@", a run of non-blank characters (JavaScript's white space) and
    // then a blank or the end of the text; the run must equal a name exactly.
    static QStringList findMentionedRoles(const QString &text, const QStringList &roleNames);

    // The text without any "【…】" span (one line at most), its optional ":" and the blanks
    // after it.
    static QString filterRolePrefix(const QString &text);
};
