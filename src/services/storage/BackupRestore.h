#pragma once
// The selective restore of a backup archive (see StorageService::restoreBackupSelective):
// the entries the backup's stores own are unpacked into <temporary root>/restore (both the
// temporary and the data folder's disk must hold them), then the restore runs in two halves.
//
// The unpacking leaves out, unread, every entry over its store's bound (BackupArchive::
// entryBound, from the sizes the archive declares). The check changes nothing: it reads the
// index, opens the archived database read-only and checks it (PRAGMA quick_check) when the
// chosen sections use it, reads the event books, lists every file it will write, each of
// which must be in the archive (one left out for its size is noted instead), and reads each
// chosen list or object preference as its store reads it (BackupRestoreMerge::
// readArchivedPreference): one that does not read is never written, elements that do not are
// skipped, and notes() says so. A failure here ends the restore with nothing changed.
//
// Then, recorded step by step in the restore journal (RestoreJournal): the database (chats
// absent locally, moments, notebook rows; see BackupRestoreDatabase), the files of chats,
// stories, knowledge books, memories and pictures (each written beside its target first,
// then all put in place by renaming), the event books, and last the preferences (with the
// `knowledge_books_meta` entries of the books restored, merged by book name). So files
// and preferences come only after the database step has committed, and a restore cut off
// (killed) is named, finished or undone at the next start (BackupRecovery).
//
// It merges, never deletes: archived items are added or take the place of local items of
// the same id or path, and local items the archive lacks stay. Everything read from the
// archive is outside data: JSON through parseOutsideJson (256 MB a file), index paths that
// could leave the staging or documents folder, that no store owns and ids that are no plain
// file name are skipped (logged), keys go to the secure store through the stores that keep
// them. The result is true or false, never an exception; lastError() then says, in the
// current language, which step failed and why, and what was restored and what was not.
// The staging folder goes after success and failure alike (it holds the archive's keys).
#include "core/Json.h"
#include "services/storage/BackupRestoreMerge.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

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

    // The report of the last restore that failed ("" after a success): the step, the reason
    // and what was and was not restored, in the current language, for the page and the log.
    QString lastError() const { return m_lastError; }
    // What the last restore left out and why, one line each in the current language, after a
    // success as well: archived preferences that their store cannot read (the local value
    // stays as it was), elements of them it skipped, every file of a chosen section over its
    // store's bound (also one its item selection could not offer; not one whose item it turned
    // off). Most are known from its check, before it changes anything.
    QStringList notes() const { return m_notes; }

    // --- the preference steps, public for the tests ---
    QCoro::Task<> restorePreferenceItem(const Json &index, QString key, const Json *detailedOptions);
    QCoro::Task<> mergePreferenceData(QString key, Json value, QString type);
    QCoro::Task<> mergePreferenceListData(QString key, Json chosen);
    // Files below the folder relative to it ("/" separated), links not followed, leaving out
    // those whose relative path starts with one of the prefixes.
    static QStringList listFilesInDirectory(const QString &folder, const QStringList &excludedPrefixes);

    // The files step's end: each target's file written beside it (<target>.kovra-restore)
    // renamed over it, in order; one without such a file counts as put in place already.
    // Returns how many are in place and stops at the first that cannot be put there (its
    // reason in *error). Targets are relative to the documents folder.
    static int commitParts(const QStringList &targets, const QString &documents, QString *error);
    // Removes the files written beside the targets that are still there.
    static void removeParts(const QStringList &targets, const QString &documents);
    // "Restore failed while <step>: <reason>", then the parts restored and those not (journal
    // step names), in the current language.
    static QString failureReport(const QString &step, const QString &reason, const QStringList &restored,
                                 const QStringList &notRestored);

private:
    // Saves the checked event books (merged with the local books of their ids) through the
    // store; returns how many were saved, stopping at the first that fails (*error says which).
    QCoro::Task<int> saveEventBooks(std::vector<Json> books, QString *error);
    // The chosen preference sections from the index.
    QCoro::Task<> restorePreferences(Json index, Json sections, Json items, QStringList books);
    // Merges a checked archived value into the local one (lists by id, objects key by key);
    // an empty one, or one that changes nothing, writes nothing. A failure is noted and
    // leaves the local value.
    QCoro::Task<> mergeArchivedValue(QString key, Json archived);
    // The archived `knowledge_books_meta` entries of the restored books merged by book name.
    QCoro::Task<> restoreKnowledgeBookMeta(const Json &index, QStringList books);
    void note(const QString &text);
    void notePreference(const QString &key, const BackupRestoreMerge::ArchivedPreference &read);
    void noteMergeFailure(const QString &key, const QString &reason);
    // The current value of a JSON-text preference; none when it is absent or empty, and
    // none when it does not decode as a list (or an object): that text is then kept aside
    // under "<key>_unreadable_<epoch ms>" first, so the restore never overwrites it.
    std::optional<Json> currentJson(const QString &key, bool wantList);
    QCoro::Task<> writeList(QString key, Json list);

    Preferences &m_prefs;
    StorageDatabase &m_database;
    ApiConfigStore &m_apiConfigs;
    MomentStore &m_moments;
    EventBookStore &m_eventBooks;
    McpServerStore &m_mcpServers;
    QString m_lastError;
    QStringList m_notes;
};
