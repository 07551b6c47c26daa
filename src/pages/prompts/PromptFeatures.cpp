#include "pages/prompts/PromptFeatures.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "pages/prompts/InjectedPromptsPage.h"
#include "pages/prompts/MaskSettingsPage.h"
#include "pages/prompts/PromptSettingsPage.h"
#include "pages/settings/tab/SettingsEntries.h"
#include "platform/Preferences.h"
#include "services/chat/MessageManager.h"
#include "services/storage/RecordListStore.h"
#include "services/storage/StorageService.h"
#include "widgets/prompts/ChatConfigDialog.h"
#include "widgets/toast/ToastUtils.h"

#include <QPointer>
#include <QWidget>
#include <limits>
#include <memory>

namespace PromptFeatures {

namespace {
QCoro::Task<> storeChatSettings(ChatConfigDialog::Values v) {
    StorageService storage(Preferences::instance());
    co_await storage.saveSystemPrompt(v.systemPrompt.value_or(QString()), v.historyCount, v.maxTokens,
                                      v.enableTemperature, v.temperature);
    co_await storage.saveGroupChatSettings(v.groupHistoryCount, v.groupMaxTokens);
    co_await storage.setChatMessagePageSize(v.pageSize);
    MessageManager::setGlobalPageSize(int(std::min<qint64>(v.pageSize, std::numeric_limits<int>::max())));
}
} // namespace

QCoro::Task<> openChatSettings(QWidget *context) {
    QPointer<QWidget> guard(context);
    ChatConfigDialog::Values values;
    {
        StorageService storage(Preferences::instance());
        values.systemPrompt = co_await storage.getSystemPrompt();
        values.historyCount = co_await storage.getHistoryCount();
        values.maxTokens = co_await storage.getMaxTokens();
        values.enableTemperature = co_await storage.getEnableTemperature();
        values.temperature = co_await storage.getTemperature();
        values.groupHistoryCount = co_await storage.getGroupChatHistoryCount();
        values.groupMaxTokens = co_await storage.getGroupChatMaxTokens();
        values.pageSize = co_await storage.getChatMessagePageSize();
    }
    if (!guard) co_return;
    // The callback is a named local: a temporary in the awaited call is destroyed twice by GCC 12.
    ChatConfigDialog::OnSubmit onSubmit = [](ChatConfigDialog::Values edited) {
        fireAndForget(storeChatSettings(edited));
    };
    co_await ChatConfigDialog::open(guard, values, std::move(onSubmit));
}

void registerFeatures() {
    InjectedPromptsPage::registerFeature();
    MaskSettingsPage::registerFeature();
    PromptSettingsPage::registerFeature();
    SettingsEntries::add({SettingsEntries::ChatSettings,
                          [] { return L("聊天设置", "Chat Settings"); },
                          [](QWidget *tab) { fireAndForget(openChatSettings(tab)); },
                          {},
                          {}});
    RecordListStore::setKeptAsideNotice([](const QString &key, const QString &asideKey) {
        ToastUtils::showError(L("已存数据无法读取，已另存为 ", "Stored data could not be read and was kept aside as ") +
                              asideKey + QStringLiteral(" (") + key + u')');
    });
}

} // namespace PromptFeatures
