#pragma once
// The API configurations under the preference `api_configs`, with their keys kept in the
// secure store (see ApiKeySplit): the list is stored with blank key fields and handed out
// filled. A key left in the stored text by an older build moves to the secure store at the
// next read.
#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>

class Preferences;
class StorageDatabase;

class ApiConfigStore {
public:
    ApiConfigStore(Preferences &preferences, StorageDatabase &database);

    // Filled from the secure store; fails when it cannot be read. Absent: the default alone.
    QCoro::Task<Json> getApiConfigs();
    // One save at a time: key entries first (a failed entry write changes nothing), then the
    // list with blank key fields; entries of configurations no longer listed and used by no
    // chat are forgotten last.
    QCoro::Task<> saveApiConfigs(Json configs);
    // The active configuration, else the first; fails when there is none.
    QCoro::Task<Json> getDefaultApiConfig();
    // The active configuration, else {}.
    QCoro::Task<Json> getActiveApiConfig();
    static Json defaultApiConfig();
    // The record of the list with this id, else the fallback (logged).
    static Json findConfig(const Json &list, const Json &id, const Json &fallback);
    // Erases the key entry of a configuration that is neither listed nor named by a chat;
    // failures are logged.
    QCoro::Task<> forgetUnusedEntry(QString configId);

private:
    Preferences &m_prefs;
    StorageDatabase &m_database;
};
