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

    // --- replies in progress recorded by earlier versions (one map under `pending_replies`:
    // chat id -> [{user, reply}]) ---
    // The database records an exchange in flight now (DbChats::appendExchange); entries an
    // earlier version left here are ended at the next opening of their chat like those.
    struct PendingReply {
        QString userRowId;
        QString replyRowId;
    };
    std::vector<PendingReply> getPendingReplies(const QString &chatId) const;
    // Written through at once; throws when it cannot be written.
    QCoro::Task<> addPendingReply(QString chatId, QString userRowId, QString replyRowId);
    // Write failures are logged; the entry then stays for the next opening.
    QCoro::Task<> removePendingReply(QString chatId, QString replyRowId);

    // --- an exchange ended at the next opening (MessageManager) ---
    // The user's message goes into the chat's draft (above a draft of another text, as a
    // rolled-back send refills the input) and the text received so far is kept under
    // `unsaved_replies` (chat id -> text) until takeUnsavedReply; written through at once,
    // throws when it cannot be written. Empty texts are left out.
    QCoro::Task<> keepRecoveredExchange(QString chatId, QString userText, QString receivedText);
    // The kept text of the chat's last unsaved reply, dropped as it is read (offered once).
    QCoro::Task<std::optional<QString>> takeUnsavedReply(QString chatId);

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
