#pragma once
// The creation page's role picker: every role of the library with its picture, name,
// description and a check box; a tick appends the role to the page's selection at once, an
// untick removes every selected role with its id. Cancel and Confirm both keep the ticks.
// With an empty library it says "No roles yet, please create a role first".
//
// Object names: "StoryRolePicker", the boxes "StoryRolePick_<index>", the buttons
// "StoryRolePickerCancel", "StoryRolePickerConfirm", the empty text "StoryRolePickerEmpty".

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <functional>

class QWidget;

namespace StoryRolePicker {

// `selection` is the list of the page `parent`, changed while the dialog is open (never after
// the page is gone); `changed` runs after each tick.
QCoro::Task<> show(QWidget *parent, Json library, Json *selection, std::function<void()> changed);

} // namespace StoryRolePicker
