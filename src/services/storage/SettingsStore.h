#pragma once
// Simple settings in the preferences: the chat defaults, group chat, the floating ball, the
// cloud sync switch and address, the notebook's auto-loaded categories, drafts, the search
// history and the default display settings. Typed readers fail on a value of another kind
// rather than guessing; absent keys take the reader's default.
#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QPointF>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

class Preferences;

class SettingsStore {
public:
    explicit SettingsStore(Preferences &preferences);

    QCoro::Task<std::optional<QString>> getSystemPrompt();
    QCoro::Task<qint64> getHistoryCount();
    QCoro::Task<qint64> getMaxTokens();
    QCoro::Task<bool> getEnableTemperature();
    QCoro::Task<double> getTemperature();
    QCoro::Task<> saveSystemPrompt(QString systemPrompt, qint64 historyCount, qint64 maxTokens, bool enableTemperature,
                                   double temperature);
    QCoro::Task<bool> getGroupChatEnabled();
    QCoro::Task<> saveGroupChatEnabled(bool enabled);
    QCoro::Task<qint64> getGroupChatHistoryCount();
    QCoro::Task<qint64> getGroupChatMaxTokens();
    QCoro::Task<> saveGroupChatSettings(qint64 historyCount, qint64 maxTokens);
    QCoro::Task<qint64> getChatMessagePageSize();
    QCoro::Task<> setChatMessagePageSize(qint64 size);
    QCoro::Task<bool> isLabEnabled();
    // Shows the Lab row of the Settings tab; nothing turns it off again.
    QCoro::Task<> setLabEnabled(bool enabled);
    QCoro::Task<bool> isFloatingBallEnabled();
    QCoro::Task<> setFloatingBallEnabled(bool enabled);
    QCoro::Task<double> getFloatingBallAlpha();
    QCoro::Task<> setFloatingBallAlpha(double alpha); // clamped to [0, 1]
    QCoro::Task<std::optional<QPointF>> getFloatingBallPosition();
    QCoro::Task<> saveFloatingBallPosition(double x, double y);
    QCoro::Task<std::optional<QString>> getFloatingBallLastRoute();
    QCoro::Task<> setFloatingBallLastRoute(QString route);
    QCoro::Task<bool> getCloudChatSyncEnabled();
    QCoro::Task<> setCloudChatSyncEnabled(bool enabled);
    QCoro::Task<QString> getCloudApiBaseUrl();
    QCoro::Task<> setCloudApiBaseUrl(QString url);
    // Empty (logged) when the stored list is unreadable.
    QSet<QString> getNotebookAutoLoadCategories(const QString &chatId);
    QCoro::Task<> saveNotebookAutoLoadCategories(QString chatId, QStringList categories);

    // --- drafts (one map under `draft_messages`); write failures are logged ---
    QCoro::Task<QString> getDraftMessage(QString chatId);
    QCoro::Task<> saveDraftMessage(QString chatId, QString text);
    QCoro::Task<> deleteDraftMessage(QString chatId);

    // --- replies in progress (one map under `pending_replies`: chat id -> [{user, reply}]) ---
    // An exchange whose reply row is stored but not complete. Kept until the reply completes or
    // both rows are deleted, so an exchange that could neither complete nor be rolled back (a
    // full disk) is found again at the next opening of its chat.
    struct PendingReply {
        QString userRowId;
        QString replyRowId;
    };
    std::vector<PendingReply> getPendingReplies(const QString &chatId) const;
    // Written through at once; throws when it cannot be written.
    QCoro::Task<> addPendingReply(QString chatId, QString userRowId, QString replyRowId);
    // Write failures are logged; the entry then stays for the next opening.
    QCoro::Task<> removePendingReply(QString chatId, QString replyRowId);

    // --- search history (the newest 20 keywords, newest first) ---
    QCoro::Task<QStringList> getSearchKeywordHistory();
    QCoro::Task<> saveSearchKeywordHistory(QString keyword);
    QCoro::Task<> clearSearchKeywordHistory();

    // --- display defaults ---
    QCoro::Task<std::optional<Json>> getDefaultDisplaySettings();
    QCoro::Task<> saveDefaultDisplaySettings(Json settings);
    QCoro::Task<> clearDefaultDisplaySettings();

private:
    Preferences &m_prefs;
};
