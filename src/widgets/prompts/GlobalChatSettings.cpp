/*
 * Loads the stored chat settings into one value object, lets a form edit them, and writes the
 * result back. Reading happens before the form appears; writing starts from its submit callback as
 * a separate task, so the form never waits for storage. The page size is also pushed to
 * MessageManager after the last write.
 */
#include "widgets/prompts/GlobalChatSettings.h"

#include "core/FireAndForget.h"
#include "platform/Preferences.h"
#include "services/chat/messages/MessageManager.h"
#include "services/storage/StorageService.h"
#include "widgets/prompts/ChatConfigDialog.h"

#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <limits>

namespace {
// Takes the values by copy because the task may still be suspended after the submit callback has
// returned.
QCoro::Task<> storeChatSettings(ChatConfigDialog::Values v) {
    StorageService storage(Preferences::instance());
    co_await storage.saveSystemPrompt(v.systemPrompt.value_or(QString()), v.historyCount, v.maxTokens,
                                      v.enableTemperature, v.temperature);
    co_await storage.saveGroupChatSettings(v.groupHistoryCount, v.groupMaxTokens);
    co_await storage.setChatMessagePageSize(v.pageSize);
    // The clamp keeps the narrowing to int in range: 0 becomes 1, and anything above the int
    // maximum becomes that maximum.
    MessageManager::setGlobalPageSize(int(std::clamp<qint64>(v.pageSize, 1, std::numeric_limits<int>::max())));
}
} // namespace

QCoro::Task<> GlobalChatSettings::open(QWidget *context) {
    // The context can be destroyed during any of the reads below, so it is watched and checked
    // before the form is shown.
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
