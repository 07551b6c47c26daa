#pragma once
// How the tabs enter a conversation without knowing the chat screens: the chat page (one
// page per chat id), the group chat room and the new-chat dialog register themselves here.
// A launcher not registered yet leaves its entry inert.
#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <functional>
#include <optional>

class QWidget;

namespace ChatLaunchers {

// Opens a stored one-to-one chat record (with its current role, mask and configuration).
using OpenChat = std::function<void(QWidget *context, const Json &chatRecord)>;
// Opens a group chat record in the group chat room.
using OpenGroupChat = std::function<void(QWidget *context, const Json &chatRecord)>;
// Shows the new-chat dialog with a role preselected; answers the record it created (already
// stored by the dialog), or nothing when the user closed it.
using NewChat = std::function<QCoro::Task<std::optional<Json>>(QWidget *context, QString roleId)>;

void setOpenChat(OpenChat launcher);
void setOpenGroupChat(OpenGroupChat launcher);
void setNewChat(NewChat launcher);

const OpenChat &openChat();
const OpenGroupChat &openGroupChat();
const NewChat &newChat();

} // namespace ChatLaunchers
