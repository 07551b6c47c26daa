/*
 * Picks the chat messages that moments are written from, once for the feed and once for the
 * schedule. Both entries try a chosen chat first, check its owner with belongsToRole, and fall
 * back to the refreshed summaries, walked in the order they arrive. The feed entry keeps messages
 * later than a cut-off and stops at the first chat that yields one; the schedule entry has no
 * cut-off and joins chats until the limit is filled. Both read their pages through newestMessages.
 */
#include "services/moments/MomentsChatSource.h"

#include "core/Redact.h"
#include "core/TimeText.h"
#include "services/chat/messages/ChatMetaManager.h"
#include "services/moments/MomentsManager.h"
#include "services/storage/StorageService.h"

#include <algorithm>

namespace {

// A non-object, a missing key and a non-string value all give an empty string, so callers need one
// test.
QString textOf(const Json &map, const char *key) {
    if (!map.is_object()) return {};
    const auto it = map.find(key);
    return it != map.end() && it->is_string() ? toQString(it->get<std::string>()) : QString();
}

// The newest `limit` live messages of the chat, oldest first.
QCoro::Task<std::vector<Json>> newestMessages(StorageService &storage, QString chatId, int limit) {
    if (limit <= 0) co_return std::vector<Json>{};
    co_return co_await storage.chats().getChatMessagesPaginated(chatId, limit);
}

// The chat's messages later than the cut-off (every timestamped one without it), oldest first;
// at most `limit`, the newest.
QCoro::Task<std::vector<Json>> newMessagesOf(StorageService &storage, QString chatId, std::optional<qint64> cutoff,
                                             int limit) {
    std::vector<Json> out;
    // The limit applies before the cut-off: with a limit of 20 and 3 later messages among the
    // newest 20, the result is those 3, and no older page is read.
    std::vector<Json> newest = co_await newestMessages(storage, chatId, limit);
    for (Json &message : newest) {
        const QString stamp = textOf(message, "timestamp");
        const auto micros = stamp.isEmpty() ? std::nullopt : TimeText::toEpochMicros(stamp);
        // A message without a readable timestamp is dropped even when there is no cut-off. The
        // comparison is strict, so one stamped exactly at the cut-off is left out.
        if (micros && (!cutoff || *micros > *cutoff)) out.push_back(std::move(message));
    }
    co_return out;
}

} // namespace

bool MomentsChatSource::belongsToRole(const Json &chat, const QString &roleKey, const QString &roleName) {
    if (!chat.is_object()) return false;
    const auto role = chat.find("role");
    if (role == chat.end() || !role->is_object()) return false;
    const QString id = textOf(*role, "id");
    const QString name = textOf(*role, "name");
    // Either match is enough. The emptiness tests keep two missing values from counting as equal.
    return (!id.isEmpty() && id == roleKey) || (!name.isEmpty() && name == roleName);
}

QCoro::Task<std::vector<Json>> MomentsChatSource::newMessagesForFeed(StorageService &storage, Json role,
                                                                     std::optional<qint64> cutoffMicros, int maxMessages,
                                                                     std::optional<QString> selectedChatId) {
    const QString key = MomentsManager::roleKeyOf(role);
    const QString name = textOf(role, "name");
    std::vector<Json> result;
    if (selectedChatId && !selectedChatId->isEmpty()) {
        try {
            const Json chat = co_await storage.chats().getChatRecord(*selectedChatId);
            if (belongsToRole(chat, key, name))
                result = co_await newMessagesOf(storage, *selectedChatId, cutoffMicros, maxMessages);
        } catch (const std::exception &) {
            result.clear(); // the automatic choice follows
        }
    }
    // Also reached when the chosen chat is another role's or has nothing past the cut-off.
    if (result.empty()) {
        const std::vector<Json> summaries = co_await ChatMetaManager::instance().refreshChatRecords();
        for (const Json &summary : summaries) {
            if (!belongsToRole(summary, key, name)) continue;
            const QString chatId = textOf(summary, "id");
            if (chatId.isEmpty()) continue;
            result = co_await newMessagesOf(storage, chatId, cutoffMicros, maxMessages);
            if (!result.empty()) break;
        }
    }
    co_return result;
}

QCoro::Task<std::vector<Json>>
MomentsChatSource::recentMessagesForSchedule(StorageService &storage, QString roleId, Json role, int maxMessages,
                                             std::optional<QString> chosenChatId,
                                             std::function<void(const QString &error)> onChosenChatFailure) {
    const QString name = textOf(role, "name");
    std::vector<Json> newestFirst;
    auto take = [&](std::vector<Json> page) {
        // Pages arrive oldest first. Walking them backwards keeps the list running from the newest
        // message of the first chat onwards, so the next chat can simply be appended.
        for (auto it = page.rbegin(); it != page.rend(); ++it) newestFirst.push_back(std::move(*it));
    };
    if (maxMessages <= 0) co_return newestFirst;
    if (chosenChatId && !chosenChatId->isEmpty()) {
        try {
            const Json chat = co_await storage.chats().getChatRecord(*chosenChatId);
            if (belongsToRole(chat, roleId, name)) take(co_await newestMessages(storage, *chosenChatId, maxMessages));
        } catch (const std::exception &e) {
            if (onChosenChatFailure) onChosenChatFailure(redactSecrets(QString::fromUtf8(e.what())));
        }
    }
    // A chosen chat that gave even one message is not topped up from others.
    if (newestFirst.empty()) {
        const std::vector<Json> summaries = co_await ChatMetaManager::instance().refreshChatRecords();
        for (const Json &summary : summaries) {
            if (!belongsToRole(summary, roleId, name)) continue;
            const QString chatId = textOf(summary, "id");
            if (chatId.isEmpty()) continue;
            // Asks just for what is still missing: with a maximum of 20 and 12 taken, the next
            // chat is asked for 8.
            take(co_await newestMessages(storage, chatId, maxMessages - int(newestFirst.size())));
            if (int(newestFirst.size()) >= maxMessages) break;
        }
    }
    // Whole chats are joined without comparing timestamps, so after the reversal the first chat's
    // messages stand last.
    std::reverse(newestFirst.begin(), newestFirst.end());
    co_return newestFirst;
}
