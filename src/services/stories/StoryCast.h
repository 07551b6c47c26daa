#pragma once
// The cast of a story (its `roles`) as the creation and settings pages build it: entries
// copied from library roles, one of them the main role.
//
// A cast entry: {id, name, base64 (the role's `avatar` unchanged), ismain, isstar (null),
// desp, personality}; entries read from a document may carry other keys, which stay.

#include "core/Json.h"

#include <QString>

namespace StoryCast {

// The cast entry of a library role; missing texts become "".
Json entryOf(const Json &libraryRole, bool main);
// Whether an entry of the cast (a list) has the role's id.
bool contains(const Json &cast, const Json &libraryRole);

// Appends the role unless the cast has it; the first role of an empty cast is the main
// role. False when it was there already.
bool add(Json &cast, const Json &libraryRole);
// Removes the entry at the index. When no main role remains, the first entry becomes it.
void remove(Json &cast, int index);
// The entry at the index becomes the one main role.
void setMain(Json &cast, int index);
// Writes the story's own description and personality (trimmed) into the entry.
void setInfo(Json &cast, int index, const QString &desp, const QString &personality);
bool isMain(const Json &entry);

// The creation page's selection (library roles in the order ticked): ticking appends,
// unticking removes every role with that id.
void tick(Json &selection, const Json &libraryRole, bool on);

} // namespace StoryCast
