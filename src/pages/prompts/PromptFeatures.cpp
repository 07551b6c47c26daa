/*
 * Joins the prompt screens to the rest of the program at start-up: each page registers itself,
 * then the Chat Settings row is added with a click handler that starts the dialog coroutine
 * without waiting for it. Nothing here keeps state.
 */
#include "pages/prompts/PromptFeatures.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "pages/prompts/InjectedPromptsPage.h"
#include "pages/prompts/MaskSettingsPage.h"
#include "pages/prompts/PromptSettingsPage.h"
#include "services/storage/RecordListStore.h"
#include "widgets/navigation/SettingsEntries.h"
#include "widgets/prompts/GlobalChatSettings.h"
#include "widgets/toast/ToastUtils.h"

#include <QWidget>
#include <memory>

namespace PromptFeatures {

QCoro::Task<> openChatSettings(QWidget *context) { return GlobalChatSettings::open(context); }

void registerFeatures() {
    InjectedPromptsPage::registerFeature();
    MaskSettingsPage::registerFeature();
    PromptSettingsPage::registerFeature();
    SettingsEntries::add({SettingsEntries::ChatSettings,
                          [] { return L("聊天设置", "Chat Settings"); },
                          [](QWidget *tab) { fireAndForget(openChatSettings(tab)); },
                          {},
                          {}});
    // Receives the key that failed to parse and the key its text was kept under; the toast names
    // both, as "asideKey (key)".
    RecordListStore::setKeptAsideNotice([](const QString &key, const QString &asideKey) {
        ToastUtils::showError(L("已存数据无法读取，已另存为 ", "Stored data could not be read and was kept aside as ") +
                              asideKey + QStringLiteral(" (") + key + u')');
    });
}

} // namespace PromptFeatures
