#pragma once
// The chat messages a batch of moments is written from. Chats of other roles are passed over
// by their summary, and at most the wanted number of newest messages is read from a chat.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

class StorageService;

class MomentsChatSource {
public:
    MomentsChatSource() = delete;

    // Whether a chat (record or summary) is one of the role's: its `role` is a map whose `id`
    // is the role key or whose `name` is the role's name (neither empty). Group chats hold no
    // `role` and never belong.
    static bool belongsToRole(const Json &chat, const QString &roleKey, const QString &roleName);

    // The feed page's source: the messages later than the cut-off (every timestamped one
    // without it), oldest first, at most `maxMessages`: from the chosen chat when it is the
    // role's and has any (its failure is ignored), else from the first of the role's chats,
    // most recently updated first, that has any. Other failures reach the caller.
    static QCoro::Task<std::vector<Json>> newMessagesForFeed(StorageService &storage, Json role,
                                                             std::optional<qint64> cutoffMicros, int maxMessages,
                                                             std::optional<QString> selectedChatId);

    // The scheduler's source: the newest `maxMessages` messages of the chosen chat when it is
    // the role's, else of the role's chats, most recently updated first, taken chat after chat
    // until there are enough; oldest first. A failure of the chosen chat goes to
    // onChosenChatFailure (the messages read before it stay); other failures reach the caller.
    static QCoro::Task<std::vector<Json>>
    recentMessagesForSchedule(StorageService &storage, QString roleId, Json role, int maxMessages,
                              std::optional<QString> chosenChatId,
                              std::function<void(const QString &error)> onChosenChatFailure);
};
