#pragma once
// Screens that one feature opens in another, registered by the feature that builds them (in
// registerFeatures() of main.cpp), so the opener does not include the other feature's page.
// Until one is registered the opener does nothing (an editor's button reports nothing).

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

class QDialog;
class QWidget;

namespace FeatureOpeners {

using RecordFn = std::function<void(const Json &)>;

// The API configuration editor (pages/api_config): a window-modal dialog over the context's
// window, already open and deleted when it closes. An empty config adds one; onSave receives
// the saved record, onDuplicate (editing only, may be empty) a copy the user switches to.
using ApiEditor = std::function<QDialog *(QWidget *context, Json config, RecordFn onSave, RecordFn onDuplicate)>;
void setApiEditor(ApiEditor editor);
const ApiEditor &apiEditor();

// The role editor (pages/roles): a null role for a new one; onSave receives each saved role
// (the editor's auto-saves as well). Gives the editor shown, which is destroyed once the user
// is done with it.
using RoleEditor = std::function<QWidget *(QWidget *context, std::optional<Json> role, RecordFn onSave)>;
void setRoleEditor(RoleEditor editor);
const RoleEditor &roleEditor();

// A QR code read with the camera (pages/qr_scan): its text, or nullopt when cancelled.
using QrScanner = std::function<QCoro::Task<std::optional<QString>>(QWidget *window)>;
void setQrScanner(QrScanner scanner);
const QrScanner &qrScanner();

// The settings screen of a one-to-one conversation (pages/chat_settings), pushed on the
// navigator that holds the context: live changes and Save hand back the edited record, the
// reset asks the chat to reset, and a reload of an archived topic closes it with "true".
struct ConversationCallbacks {
    std::function<void(Json)> onLive;
    std::function<void(Json)> onSubmit;
    std::function<void()> onReset;
    std::function<void()> onClosedWithTrue;
};
// The screen shown (gone when it closes), or nullptr.
using ConversationSettings =
    std::function<QWidget *(QWidget *context, const Json &record, ConversationCallbacks callbacks)>;
void setConversationSettings(ConversationSettings opener);
const ConversationSettings &conversationSettings();

} // namespace FeatureOpeners
