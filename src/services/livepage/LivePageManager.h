#pragma once
// The one way screens and tools create, update, delete and look up LivePages. It holds one
// storage facade of its own and keeps no cache; every instance works on the one database.
//
// Every operation catches every failure, logs it with the operation's name and answers its
// neutral result (an empty list, none, false). A row that cannot be read is skipped and
// logged; it hides no other row. A slug taken between the test and the save fails at the
// table's UNIQUE slug: false, nothing changed. Each stored create, update or delete is
// announced through LivePageChanges.

#include "services/livepage/LivePageConfig.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

class Preferences;
class StorageService;

class LivePageManager {
public:
    explicit LivePageManager(Preferences &preferences);
    ~LivePageManager();
    LivePageManager(const LivePageManager &) = delete;
    LivePageManager &operator=(const LivePageManager &) = delete;

    // Most recently updated first.
    QCoro::Task<QList<LivePageConfig>> getAllLivePages();
    QCoro::Task<std::optional<LivePageConfig>> getLivePageById(QString id);
    // Exact, case-sensitive.
    QCoro::Task<std::optional<LivePageConfig>> getLivePageBySlug(QString slug);
    // True when stored; false when the slug is taken or on failure. The slug's form is the
    // caller's to check (isValidSlug / isSlugAvailable).
    QCoro::Task<bool> createLivePage(QString name, QString slug, QString htmlCode,
                                     std::optional<QString> icon = std::nullopt,
                                     std::optional<QString> dataDefine = std::nullopt,
                                     std::optional<QString> dataDemo = std::nullopt,
                                     std::optional<QString> note = std::nullopt, bool showIcon = true);
    // Stores the record with updatedAt now (a record whose row is gone is stored again under
    // its id). False when another record has its slug, or on failure.
    QCoro::Task<bool> updateLivePage(LivePageConfig page);
    // True when the delete ran (also when no row had the id).
    QCoro::Task<bool> deleteLivePage(QString id);

    // The whole text matches ^[a-z0-9_-]+$.
    static bool isValidSlug(const QString &slug);
    // Valid and held by no record other than the one with excludeId; false on failure.
    QCoro::Task<bool> isSlugAvailable(QString slug, std::optional<QString> excludeId = std::nullopt);

    // The first record of the list with that slug, none when absent.
    static std::optional<LivePageConfig> findBySlug(const QList<LivePageConfig> &pages, const QString &slug);

private:
    std::unique_ptr<StorageService> m_storage;
};
