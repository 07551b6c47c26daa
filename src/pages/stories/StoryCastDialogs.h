#pragma once
// The settings page's dialogs about the cast: choosing a library role to add, editing a cast
// entry's story-specific description and personality, and the question before a removal.
//
// Object names: "StoryAddRoleDialog" (rows "StoryAddRole_<index>", disabled with a check
// mark for roles in the cast; "StoryAddRoleCancel"; "StoryAddRoleEmpty"),
// "StoryEditRoleDialog" ("StoryEditRoleDesp", "StoryEditRolePersonality",
// "StoryEditRoleCancel", "StoryEditRoleSave"), "StoryRemoveRoleDialog" (buttons
// "StoryRemoveRoleDialogNo" / "StoryRemoveRoleDialogYes").

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>
#include <utility>

class QWidget;

namespace StoryCastDialogs {

// The library role chosen, or none (Cancel, Esc).
QCoro::Task<std::optional<Json>> chooseRole(QWidget *parent, Json library, Json cast);
// The new description and personality (as typed), or none.
QCoro::Task<std::optional<std::pair<QString, QString>>> editRole(QWidget *parent, Json entry);
// True when the removal is confirmed.
QCoro::Task<bool> confirmRemove(QWidget *parent, QString name);

} // namespace StoryCastDialogs
