#pragma once
// The prompt screens join the application here: the routes of the injected prompts, mask and
// prompt settings pages, the Settings tab's four rows (Chat Settings, Mask List, Prompt
// Customization, Prompt Injection), and the toast that tells of a stored list kept aside
// because it could not be read.

#include <QCoro/QCoroTask>

class QWidget;

namespace PromptFeatures {

void registerFeatures();

// The Chat Settings row: reads the eight values, opens the dialog and, on Save, stores them
// (system prompt block, group limits, page size) and sets the page size of chats opened later.
QCoro::Task<> openChatSettings(QWidget *context);

} // namespace PromptFeatures
