#pragma once
// Screens of other features that the conversation settings open, registered by the features
// that build them. Until one is registered its button stays disabled.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace ChatSettingsOpeners {

// The mask editor: a null mask for a new one; onSave receives each mask it hands back.
using MaskEditor =
    std::function<void(QWidget *context, std::optional<Json> mask, std::function<void(const Json &)> onSave)>;
// The archived topics of a chat; true when a topic was loaded into the conversation.
using HistoryOpener = std::function<QCoro::Task<bool>(QWidget *context, QString chatId)>;

void setMaskEditor(MaskEditor editor);
const MaskEditor &maskEditor();
void setHistoryOpener(HistoryOpener opener);
const HistoryOpener &historyOpener();

} // namespace ChatSettingsOpeners
