#pragma once
// The selective restore of a backup archive (see StorageService::restoreBackupSelective):
// the archive is unpacked into <temporary root>/restore, then the chosen sections are merged
// into the running installation in a fixed order: preferences, the files of chats, stories
// and knowledge books, event books, long-term memories, pictures, the database. It merges,
// never deletes: archived items are added or take the place of local items of the same id
// or path, and local items the archive lacks stay.
//
// Everything read from the archive is outside data: JSON through parseOutsideJson (256 MB a
// file), index paths that could leave the staging or documents folder and ids that are no
// plain file name are skipped, keys go to the secure store through the stores that keep
// them, and every file is written whole or not at all. A step that fails ends the restore
// with false (what earlier steps merged stays; the log names the step), never an exception.
#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

class ApiConfigStore;
class EventBookStore;
class McpServerStore;
class MomentStore;
class Preferences;
class StorageDatabase;

class BackupRestore {
public:
    // The stores are the storage facade's, borrowed for its lifetime.
    BackupRestore(Preferences &preferences, StorageDatabase &database, ApiConfigStore &apiConfigs, MomentStore &moments,
                  EventBookStore &eventBooks, McpServerStore &mcpServers)
        : m_prefs(preferences), m_database(database), m_apiConfigs(apiConfigs), m_moments(moments),
          m_eventBooks(eventBooks), m_mcpServers(mcpServers) {}

    // sections: section key -> bool; items: section key -> {item key ("<id>:<name>") -> bool}.
    QCoro::Task<bool> restoreBackupSelective(QString archivePath, Json sections, Json items,
                                             std::optional<QString> password);

    // The reason the last restore failed ("" after a success), for the log and the tests.
    QString lastError() const { return m_lastError; }

    // --- the steps, public for the tests ---
    QCoro::Task<> restorePreferenceItem(const Json &index, QString key, const Json *detailedOptions);
    QCoro::Task<> mergePreferenceData(QString key, Json value, QString type);
    QCoro::Task<> mergePreferenceListData(QString key, Json chosen);
    // Throws when a chosen file cannot be copied (a file the archive lacks, a failing write).
    void restoreFilesOfType(const QStringList &paths, const QString &staging, const QString &documents,
                            const QString &folder, const Json *itemMap);
    QCoro::Task<> restoreEventBooks(QString staging, const Json *itemMap, QStringList paths, QString documents);
    void restoreMemoriesData(const QString &staging, const QString &documents, const Json *itemMap);
    void restoreMediaFilesSelective(const QString &staging, const QString &documents, const Json *roles,
                                    const Json *masks);
    // Files below the folder relative to it ("/" separated), links not followed, leaving out
    // those whose relative path starts with one of the prefixes.
    static QStringList listFilesInDirectory(const QString &folder, const QStringList &excludedPrefixes);

private:
    // The current value of a JSON-text preference; none when it is absent or empty, and
    // none when it does not decode as a list (or an object): that text is then kept aside
    // under "<key>_unreadable_<epoch ms>" first, so the restore never overwrites it.
    std::optional<Json> currentJson(const QString &key, bool wantList);
    QCoro::Task<> writeList(QString key, Json list);
    QCoro::Task<> writeArchivedText(QString key, QString text);

    Preferences &m_prefs;
    StorageDatabase &m_database;
    ApiConfigStore &m_apiConfigs;
    MomentStore &m_moments;
    EventBookStore &m_eventBooks;
    McpServerStore &m_mcpServers;
    QString m_lastError;
};
