/*
 * Runs the count, rebuild and clear of a chat's memory index as coroutines, each awaiting the
 * message manager found for the chat id. rebuild() first passes on one status line with the
 * message total, then one for each progress call. Parameters are taken by value and the manager is
 * held in a local shared_ptr, so both last across the suspensions.
 */
#include "services/chat_settings/ChatMemoryIndexActions.h"

#include "l10n/L.h"
#include "services/chat/messages/MessageManager.h"

QString ChatMemoryIndexActions::preparingText(qint64 count) {
    const QString n = QString::number(count);
    return L(QStringLiteral("正在准备重建索引... ") + n + QStringLiteral(" 条消息"),
             QStringLiteral("Preparing to rebuild index... ") + n + QStringLiteral(" messages"));
}

QString ChatMemoryIndexActions::progressText(int current, int total) {
    const QString n = QString::number(current) + QLatin1Char('/') + QString::number(total);
    return L(QStringLiteral("正在准备重建索引... ") + n + QStringLiteral(" 条消息"),
             QStringLiteral("Preparing to rebuild index... ") + n + QStringLiteral(" messages"));
}

QCoro::Task<int> ChatMemoryIndexActions::count(QString chatId) {
    const std::shared_ptr<MessageManager> manager = MessageManager::instance(chatId);
    const Json stats = co_await manager->getPersistentMemoryStats();
    const auto it = stats.find("indexed_messages");
    // A result without an integer indexed_messages answers 0 instead of throwing.
    co_return it != stats.end() && it->is_number_integer() ? int(it->get<int64_t>()) : 0;
}

QCoro::Task<> ChatMemoryIndexActions::rebuild(QString chatId, std::function<void(QString)> onStatus) {
    const std::shared_ptr<MessageManager> manager = MessageManager::instance(chatId);
    manager->setPersistentMemoryEnabled();
    const qint64 total = co_await manager->getMessagesCount();
    if (onStatus) onStatus(preparingText(total));
    // The callback is copied in, and checked again because calling an empty std::function throws;
    // the third argument is not used.
    MessageManager::Progress progress = [onStatus](int current, int all, const QString &) {
        if (onStatus) onStatus(progressText(current, all));
    };
    co_await manager->rebuildPersistentMemoryIndexWithProgress(std::move(progress));
}

QCoro::Task<> ChatMemoryIndexActions::clear(QString chatId) {
    const std::shared_ptr<MessageManager> manager = MessageManager::instance(chatId);
    manager->setPersistentMemoryEnabled();
    co_await manager->clearPersistentMemoryIndex();
}
