#pragma once
// Moments: the table operations (handed on to the database service) and the preferences of
// the feed and its scheduled generation. The Unsplash access key rests in the secure store.
#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

class Preferences;
class StorageDatabase;

class MomentStore {
public:
    MomentStore(Preferences &preferences, StorageDatabase &database);

    // --- table operations ---
    QCoro::Task<qint64> getRoleMomentsCount(QString roleId);
    QCoro::Task<std::vector<Json>> getRoleMoments(QString roleId, int limit, int offset = 0);
    QCoro::Task<> createMoment(Json moment);
    QCoro::Task<> updateMomentContent(QString momentId, QString content);
    QCoro::Task<> updateMomentImages(QString momentId, QStringList images);
    QCoro::Task<> deleteMoment(QString momentId);
    // Every moment of the role with its images, likes and comments, in one transaction.
    QCoro::Task<> deleteRoleMoments(QString roleId);
    QCoro::Task<> addMomentComment(QString momentId, QString userName, QString content);
    QCoro::Task<> updateMomentComment(qint64 commentId, QString content);
    QCoro::Task<> deleteMomentComment(qint64 commentId);
    QCoro::Task<bool> toggleMomentLike(QString momentId, QString userName);
    QCoro::Task<std::vector<Json>> getRelatedChatRecords(QString momentId);

    // --- preferences ---
    QCoro::Task<qint64> getMomentsMaxChatRecords();
    QCoro::Task<bool> getMomentsEnableImageGeneration();
    // Kept in the secure store; a plain preference left from before is moved at this read.
    QCoro::Task<QString> getMomentsUnsplashAccessKey();
    QCoro::Task<std::optional<QString>> getMomentsSelectedApiId();
    QCoro::Task<std::optional<QString>> getMomentsSelectedChatId();
    QCoro::Task<> saveMomentsMaxChatRecords(qint64 count);
    QCoro::Task<> saveMomentsEnableImageGeneration(bool enabled);
    QCoro::Task<> saveMomentsUnsplashAccessKey(QString key);
    QCoro::Task<> saveMomentsSelectedApiId(std::optional<QString> id);  // none removes it
    QCoro::Task<> saveMomentsSelectedChatId(std::optional<QString> id); // none or "" removes it
    // {maxChatRecords, enableImageGeneration, unsplashAccessKey, selectedApiId, selectedChatId}
    QCoro::Task<Json> getMomentsConfig();
    QCoro::Task<> saveMomentsConfig(bool enableImageGeneration, qint64 maxChatRecords,
                                    std::optional<QString> selectedApiId, std::optional<QString> selectedChatId,
                                    QString unsplashAccessKey);
    // {enabled, groups: [{hour, enabled, notify, lastRunDate}]}; the default when absent or unreadable.
    QCoro::Task<Json> getMomentsAutoConfig(QString roleId);
    QCoro::Task<> saveMomentsAutoConfig(QString roleId, Json schedule);
    // Removes the role's schedule; nothing when there is none.
    QCoro::Task<> removeMomentsAutoConfig(QString roleId);
    // A stored schedule that getMomentsAutoConfig reads as the default (not a JSON object) is
    // copied, value unchanged, to "moments_auto_config_<roleId>_unreadable_<epoch ms>" before
    // a save replaces it; the new key, or none when there was nothing unreadable to keep.
    QCoro::Task<std::optional<QString>> keepAsideUnreadableMomentsAutoConfig(QString roleId);
    static Json defaultMomentsAutoConfig();

private:
    Preferences &m_prefs;
    StorageDatabase &m_database;
};
