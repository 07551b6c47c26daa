/*
 * Applies the list screen's rules to the JSON array of prompts: which ones show, how a status or
 * role advances, and how edits and drags change the list. Records are addressed by id and not by
 * row, because a row in a filtered view differs from the index in the full list. A drag therefore
 * takes two steps: moveFromRows turns rows of the view into ids, and applyMove finds those ids in
 * the full list. Functions that take a non-const list edit it in place.
 */
#include "utils/prompts/InjectedPromptRules.h"

#include "utils/prompts/InjectedPrompt.h"

namespace InjectedPromptRules {

namespace {
// Returns the first match, or -1. The contains test keeps a search for an empty id from hitting a
// record that has none.
int indexOf(const Json &prompts, const QString &id) {
    for (size_t i = 0; i < prompts.size(); ++i)
        if (prompts[i].is_object() && prompts[i].contains("id") && InjectedPrompt::id(prompts[i]) == id) return int(i);
    return -1;
}
} // namespace

bool takesPart(const Json &prompt, const QStringList &enabledIds) {
    if (!prompt.is_object()) return false;
    const QString status = InjectedPrompt::enableStatus(prompt);
    if (status == QLatin1String("global")) return true;
    // The enabled ids matter for "manual" alone; a "disabled" prompt stays out even when its id is
    // listed.
    return status == QLatin1String("manual") && enabledIds.contains(InjectedPrompt::id(prompt));
}

QStringList groupSet(const Json &prompts, const QString &all) {
    // Starting with the word for all means a group of the same name is not listed a second time.
    QStringList out{all};
    if (!prompts.is_array()) return out;
    for (const Json &p : prompts) {
        const QString g = InjectedPrompt::group(p);
        if (!g.isEmpty() && !out.contains(g)) out << g;
    }
    return out;
}

Json filtered(const Json &prompts, const QString &group, const QString &all, const QString &query) {
    Json out = Json::array();
    if (!prompts.is_array()) return out;
    const QString q = query.trimmed().toLower();
    for (const Json &p : prompts) {
        // The group must match exactly, case included; only the query ignores case.
        if (group != all && InjectedPrompt::group(p) != group) continue;
        if (!q.isEmpty() && !InjectedPrompt::name(p).toLower().contains(q) &&
            !InjectedPrompt::content(p).toLower().contains(q))
            continue;
        out.push_back(p);
    }
    return out;
}

QString nextRole(const QString &role) {
    if (role == QLatin1String("system")) return QStringLiteral("user");
    if (role == QLatin1String("user")) return QStringLiteral("assistant");
    return QStringLiteral("system");
}

QString nextStatus(const QString &status) {
    if (status == QLatin1String("global")) return QStringLiteral("manual");
    if (status == QLatin1String("manual")) return QStringLiteral("disabled");
    return QStringLiteral("global");
}

// The key is created when the record lacks it; the list is untouched when the id is not found.
bool setText(Json &prompts, const QString &id, const char *key, const QString &value) {
    const int at = indexOf(prompts, id);
    if (at < 0) return false;
    prompts[size_t(at)][key] = fromQString(value);
    return true;
}

void setStatusOf(Json &prompts, const QSet<QString> &ids, const QString &status) {
    if (!prompts.is_array()) return;
    for (Json &p : prompts)
        if (p.is_object() && p.contains("id") && ids.contains(InjectedPrompt::id(p)))
            p["enableStatus"] = fromQString(status);
}

Json selectedOf(const Json &prompts, const QSet<QString> &ids) {
    Json out = Json::array();
    if (!prompts.is_array()) return out;
    for (const Json &p : prompts)
        if (p.is_object() && p.contains("id") && ids.contains(InjectedPrompt::id(p))) out.push_back(p);
    return out;
}

std::optional<Move> moveFromRows(const Json &filtered, int oldRow, int newRow) {
    const int count = int(filtered.size());
    if (oldRow < 0 || oldRow >= count) return std::nullopt;
    int target = newRow;
    // newRow still counts the dragged row, so a downward move is one less once that row is gone.
    // Dragging row 1 to 3 gives target 2, placed after that row; newRow 1 or 2 both give 1, which
    // is no move. Dragging row 3 to 1 keeps target 1, placed before it.
    if (target > oldRow) --target;
    if (target == oldRow) return std::nullopt;
    Move move;
    move.movedId = InjectedPrompt::id(filtered[size_t(oldRow)]);
    // A target outside the view leaves targetId empty, which applyMove reads as the end of the
    // list.
    if (target >= 0 && target < count) {
        move.targetId = InjectedPrompt::id(filtered[size_t(target)]);
        move.after = target > oldRow;
    }
    return move;
}

bool applyMove(Json &prompts, const Move &move) {
    const int from = indexOf(prompts, move.movedId);
    if (from < 0) return false;
    // Kept for the final comparison, since a record can land where it started.
    const Json before = prompts;
    Json moved = prompts[size_t(from)];
    // Erase before looking up the target, because the removal shifts later indexes. Moving B after
    // C in A B C D leaves A C D, finds C at 1, steps to 2 and gives A C B D.
    prompts.erase(prompts.begin() + from);
    int at = move.targetId.isEmpty() ? -1 : indexOf(prompts, move.targetId);
    // Covers both an empty target and one that has left the list since the drag.
    if (at < 0) at = int(prompts.size());
    else if (move.after) ++at;
    prompts.insert(prompts.begin() + at, std::move(moved));
    return prompts != before;
}

} // namespace InjectedPromptRules
