#pragma once
// Record lists in the preferences, each the compact JSON text of a list: roles
// (`role_configs`), masks, common texts, shortcut favourites, custom prompts and injected
// prompts. The role list is held parsed once for the process (one immutable record per
// role, shared by every snapshot) and kept in step by its own writes; it is parsed again
// only when the stored text changed by another way (a restore, a sync). Its text is made
// and written off the event loop. A stored list that cannot be read fails the reader (the API configurations,
// which keep their keys apart, are the ApiConfigStore's). Before masks, custom prompts or
// injected prompts are written over a stored text that cannot be read, that text is kept
// aside under "<key>_unreadable_<epoch ms>" (logged, and told to the notice), so a write
// never loses it.
#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Preferences;

// One stored role, never changed in place: a change replaces the pointer.
using RoleRef = std::shared_ptr<const Json>;
using RoleRefs = std::vector<RoleRef>;
using RoleSnapshot = std::shared_ptr<const RoleRefs>;

class RecordListStore {
public:
    explicit RecordListStore(Preferences &preferences);

    // A list of flat records (of text values only when asked), or an exception naming the key.
    static Json decodeRecordList(const QString &text, const char *key, bool textValuesOnly);
    // The list under the key as stored, every value a text; [] when absent; throws when
    // it is unreadable or holds a value that is not text.
    Json readJsonList(const char *key);

    // The parsed role list, every value a text, in stored order; throws when the stored list
    // cannot be read. Cheap while the list is unchanged or changed only through storeRoles.
    RoleSnapshot roleSnapshot();
    // As roleSnapshot, but a list that must be parsed is parsed off the event loop.
    QCoro::Task<RoleSnapshot> loadRoleSnapshot();
    // Stores the role list: the held copy at once, the stored text written later, coalesced.
    void storeRoles(RoleRefs roles);
    static RoleRefs toRefs(Json roles);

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
    // The list getInjectedPrompts reads, shared and never changed; read and parsed again only
    // when the stored value changed.
    std::shared_ptr<const Json> injectedPromptsSnapshot();
    QCoro::Task<bool> saveInjectedPrompts(Json prompts);
    QCoro::Task<bool> addInjectedPrompt(Json &prompt);
    QCoro::Task<bool> updateInjectedPrompt(Json prompt);
    QCoro::Task<bool> deleteInjectedPrompt(QString id);
    QCoro::Task<bool> reorderInjectedPrompts(Json prompts);

    // Told of every text kept aside: the list's key and the key that now holds the text.
    // The application shows it; unset, it is only logged.
    using KeptAsideNotice = std::function<void(const QString &key, const QString &asideKey)>;
    static void setKeptAsideNotice(KeptAsideNotice notice);

private:
    Json readRoleList();
    // Moves an unreadable stored text of the key aside before it is overwritten.
    void keepAsideUnreadable(const char *key);

    Preferences &m_prefs;
    // The injected prompts as last read, and the revision of the stored value they were read from.
    std::shared_ptr<const Json> m_injected;
    quint64 m_injectedRevision = 0;
};
