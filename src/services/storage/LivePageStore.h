#pragma once
// LivePages in the database and their preferences: the chosen API configuration and the
// environment variables handed to the pages.
#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>
#include <vector>

class ApiConfigStore;
class Preferences;
class StorageDatabase;

class LivePageStore {
public:
    LivePageStore(Preferences &preferences, StorageDatabase &database, ApiConfigStore &apiConfigs);

    QCoro::Task<std::vector<Json>> getLivePages();
    QCoro::Task<std::optional<Json>> getLivePageById(QString id);
    QCoro::Task<std::optional<Json>> getLivePageBySlug(QString slug);
    QCoro::Task<bool> livePageSlugExists(QString slug, std::optional<QString> excludeId = std::nullopt);
    QCoro::Task<> saveLivePage(Json page);
    QCoro::Task<> deleteLivePage(QString id);
    std::optional<QString> getLivePageApiConfigId();
    QCoro::Task<> setLivePageApiConfigId(QString id);
    // The chosen configuration, else the active one, else {}.
    QCoro::Task<Json> getLivePageApiConfig();
    // Name -> value text; {} when absent or unreadable. The values are never logged.
    Json getLivePageEnvVariables();
    QCoro::Task<> saveLivePageEnvVariables(Json variables);

private:
    Preferences &m_prefs;
    StorageDatabase &m_database;
    ApiConfigStore &m_apiConfigs;
};
