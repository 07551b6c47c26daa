#pragma once
// The rules of the injected prompt list as its screens apply them: the group set and the
// filter of the page, the chip cycles, changes by id and moves by id, and whether a prompt
// takes part in a chat's requests. Pure functions over the stored list (a JSON array of
// records); every other key of a record is kept.

#include "core/Json.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace InjectedPromptRules {

// The word for all first, then every non-empty `group` of the list in list order, once.
QStringList groupSet(const Json &prompts, const QString &all);
// The prompts of the group (all of them for the word for all) whose name or content holds
// the query, trimmed and without regard to case; a blank query keeps the whole group.
Json filtered(const Json &prompts, const QString &group, const QString &all, const QString &query);

// Whether a prompt takes part in a chat's requests, read as its list row shows it
// (InjectedPrompt's readers and defaults): "global", or "manual" with its id among the
// chat's enabled ids; "disabled" and any other status never. A record without
// `enableStatus` is global.
bool takesPart(const Json &prompt, const QStringList &enabledIds);

// system → user → assistant → system; any other value → system.
QString nextRole(const QString &role);
// global → manual → disabled → global; any other value → global.
QString nextStatus(const QString &status);

// Sets the key of the first record with the id; false when there is none.
bool setText(Json &prompts, const QString &id, const char *key, const QString &value);
// Sets `enableStatus` of every record whose id is in the set.
void setStatusOf(Json &prompts, const QSet<QString> &ids, const QString &status);
// The records whose id is in the set, in list order.
Json selectedOf(const Json &prompts, const QSet<QString> &ids);

// A drag in a filtered view, read as "the moved id goes before or after the target id";
// an empty target means last.
struct Move {
    QString movedId;
    QString targetId;
    bool after = false;
};
// The list reports the old row and the new row (counting the moved row in its old place).
// Nothing when nothing moves.
std::optional<Move> moveFromRows(const Json &filtered, int oldRow, int newRow);
// Applies a move to a list (a fresh read): the moved record leaves its place and goes
// before or after the target, last when the target is gone. False when the moved id is
// not in the list or the order stays the same.
bool applyMove(Json &prompts, const Move &move);

} // namespace InjectedPromptRules
