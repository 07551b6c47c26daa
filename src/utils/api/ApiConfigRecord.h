#pragma once
// The rules of one API configuration record (a flat map of text values): its keys, the
// values the editor opens with, what a save hands over, and how the hosts keep the list.
#include "core/Json.h"

#include <QString>
#include <QStringList>

namespace ApiConfigRecord {

// The 36 keys the editor writes, in order (`isActive` is the host's).
const QStringList &editorKeys();
// The seven key fields: they rest in the secure store, never in a record that is stored.
const QStringList &secretKeys();

// The values the editor opens with: every editor key as text, switches as "true"/"false",
// `regexSettings` as the JSON text of the opened rules. A null record is a new configuration.
Json openValues(const Json &record);
// The rules of a record's `regexSettings` as a JSON array: [] when absent, not text, empty or
// unreadable (then `diagnostic` receives "解析正则设置失败: " and the reason).
Json openRegexRules(const Json &record, QString *diagnostic = nullptr);
// Whether `agentMode` opens as on: "true", "1" or the boolean true.
bool agentModeOn(const Json &record);

// One editor session: the id of a new configuration is made once, so an automatic save
// followed by Save hands over the same record.
class EditorSession {
public:
    explicit EditorSession(Json opened = nullptr);
    // The record handed to the host: the 36 keys in order, texts trimmed, switches as
    // "true"/"false", `regexSettings` the JSON of `rules` (an array).
    Json save(const Json &fields, const Json &rules) const;
    QString id() const { return m_id; }

private:
    Json m_opened;
    QString m_id;
};

// Hosts. The API settings page adding: every other record inactive, this one active,
// replacing a record of the same id (an earlier automatic save) or appended.
void addFromSettings(Json &list, Json record);
// The API settings page editing: replaces the record with the same id and takes over its
// `isActive` (absent counts as "false"); unknown ids are appended inactive.
void editFromSettings(Json &list, Json record);
// Every record "false", the chosen one "true".
void setActive(Json &list, const QString &id);
// Deleting: refused (false) when it is the last; the first remaining becomes active when
// the deleted one was.
bool removeFromSettings(Json &list, const QString &id);
// The conversation settings: replace by id (editing keeps that entry's `isActive`, "false"
// when it has none; adding leaves it as handed over) or append.
void upsertFromConversation(Json &list, Json record, bool editing);

} // namespace ApiConfigRecord
