#pragma once
// The merge rules of the selective restore, free of files and stores (the fuzz target and the
// tests call them directly). Values come from an archive: every JSON text goes through
// parseOutsideJson, and a rule that cannot merge says so instead of raising.
#include "core/Json.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace BackupRestoreMerge {

// The largest archived JSON file or preference text read whole.
inline constexpr qint64 kMaxJsonBytes = 256LL * 1024 * 1024;

// The outside parse with that limit; std::nullopt (and the reason) when it fails.
std::optional<Json> parse(const QByteArray &text, QString *error = nullptr);

// The id a file name stands for: the name without its last extension, split at "_"; the
// first part when it looks like an id, else the last, else the whole rest.
QString extractIdFromFileName(const QString &fileName);
// A lower-case UUID, only digits, or 1..16 ASCII letters and digits.
bool looksLikeId(const QString &text);

// The parts before the first colon of the keys whose value is true (empty parts left out),
// in the map's order.
QStringList chosenIds(const Json &itemMap);
// An item map that is an object with at least one entry.
bool narrows(const Json *itemMap);

// Whole-value merge of a list preference by id text: current elements with an id, then
// archived ones; an id keeps its place and takes the later item. Elements without id go.
Json mergeListById(const Json &current, const Json &archived);
// Key by key: archived values win, new keys come last.
Json mergeObject(const Json &current, const Json &archived);
// Chosen items into the current list: an item with id replaces the first element with an
// equal id (as stored: 7 and "7" differ) or is appended; an item without id is appended.
Json mergeChosenItems(const Json &current, const Json &chosen);
// The event-merge rule: events of `archived` (each not-a-list taken as []) merged into the
// local ones by id as stored, new ones last.
Json mergeEvents(const Json &local, const Json &archived);

// The item key of a role or mask: its id text, ":" and its name ("unnamed" when absent).
QString itemKeyOf(const Json &item);
// The text form of an id value (a number as its digits, a text as it is).
QString idText(const Json &id);

// An archived preference text as the store of its key reads it. The keys with a shape of
// their own: the lists api_configs, mask_configs, role_configs, injected_prompts and
// home_api_urls (records; a record's value of another type is the reader's to take as absent);
// the objects custom_prompts (text values) and knowledge_books_meta (record values).
bool hasShape(const QString &key);
bool holdsList(const QString &key);
struct ArchivedPreference {
    enum class Problem { None, Empty, NotText, NotJson, TooLarge, TooDeep, WrongKind };
    std::optional<Json> value; // without the elements (members) its store cannot read; none when unreadable
    qsizetype skipped = 0;     // elements (members) left out
    Problem problem = Problem::None;
    QString detail; // the parser's message for NotJson
};
// The archived entry's value ({type, value}); an entry that is not a "String" text is NotText,
// an empty text Empty (nothing to restore), a text that does not parse or is not of the key's
// kind NotJson, TooLarge, TooDeep or WrongKind.
ArchivedPreference readArchivedPreference(const QString &key, const Json &entry);
// A backup index's entry of a preference (its "shared_preferences" member's `key`, {type,
// value}), null when the index holds none.
const Json *archivedEntry(const Json &index, const QString &key);
// That entry read as above; none when the index holds no entry for the key.
std::optional<ArchivedPreference> readIndexPreference(const Json &index, const QString &key);
// Leaves out the elements (members) of a list (object) that the key's store cannot read;
// returns how many.
qsizetype dropUnreadable(const QString &key, Json &value);
// What a restore says of it, in the language: "" when it is whole (or Empty), else that the
// item was not restored and why, or how many of its elements were left out.
QString preferenceNote(const QString &key, const ArchivedPreference &read, bool chinese);

// The JSON file merge of the files step for one local and one archived document: objects
// key by key, lists by id (as stored), event books by their events; none when the kinds
// differ (the archived file then replaces the local one).
std::optional<Json> mergeDocuments(const Json &local, const Json &archived, bool eventBook);

} // namespace BackupRestoreMerge
