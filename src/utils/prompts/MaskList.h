#pragma once
// The mask list (preference `mask_configs`) as the mask page changes it: new masks first
// and inactive, edits keeping the id's active flag, at most one active mask, and the text
// a card shows for a description.

#include "core/Json.h"

#include <QString>

namespace MaskList {

// Masks of a record written here, in this order.
Json record(const QString &id, const QString &name, const QString &avatar, const QString &desp);
bool isActive(const Json &mask);

// The dialog's record with `isActive` "false", put first.
void addFirst(Json &masks, Json mask);
// The dialog's record in place of the one at the index, keeping its `isActive`.
void replaceAt(Json &masks, int index, Json mask);
// Activates the mask at the index and deactivates every other; an active one is deactivated.
void toggleActive(Json &masks, int index);
// The Settings tab's cross: sets `isActive` "false" on the first mask of that name; false
// when there is none.
bool deactivateNamed(Json &masks, const QString &name);
// The active mask, or null.
Json activeMask(const Json &masks);

// The first 20 characters and "..." when longer; the fallback when empty.
QString descriptionLine(const QString &desp, const QString &fallback);

} // namespace MaskList
