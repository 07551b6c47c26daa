#pragma once
// Record lists in the preferences, each the compact JSON text of a list: roles
// (`role_configs`), masks, common texts, shortcut favourites, custom prompts and injected
// prompts. A stored list that cannot be read fails the reader (the API configurations,
// which keep their keys apart, are the ApiConfigStore's).
#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

class Preferences;

class RecordListStore {
public:
    explicit RecordListStore(Preferences &preferences);

    // A list of flat records (of text values only when asked), or an exception naming the key.
    static Json decodeRecordList(const QString &text, const char *key, bool textValuesOnly);
    // The list under the key as stored, every value a text; [] when absent; throws when
    // it is unreadable or holds a value that is not text.
    Json readJsonList(const char *key);

    QCoro::Task<Json> getRoleConfigs();
    QCoro::Task<> saveRoleConfigs(Json roles);
    QCoro::Task<Json> getRoleConfig(std::optional<QString> id);
    // Through the recycle bin; false when nothing was deleted.
    QCoro::Task<bool> deleteRoleConfig(QString id);
    QCoro::Task<Json> getMaskConfigs();
    QCoro::Task<> saveMaskConfigs(Json masks);
    QCoro::Task<Json> getCommonTexts();
    QCoro::Task<> saveCommonTexts(Json texts);
    QCoro::Task<QStringList> getShortcutFavorites();
    QCoro::Task<> saveShortcutFavorites(QStringList ids);
    QCoro::Task<Json> getCustomPrompts();
    QCoro::Task<> saveCustomPrompts(Json prompts);
    QCoro::Task<Json> getInjectedPrompts();
    QCoro::Task<bool> saveInjectedPrompts(Json prompts);
    QCoro::Task<bool> addInjectedPrompt(Json &prompt);
    QCoro::Task<bool> updateInjectedPrompt(Json prompt);
    QCoro::Task<bool> deleteInjectedPrompt(QString id);
    QCoro::Task<bool> reorderInjectedPrompts(Json prompts);

private:
    Json readRoleList();

    Preferences &m_prefs;
};
