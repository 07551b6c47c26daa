#pragma once
// "Backup & Restore", opened from the Settings tab: creates a backup archive (optionally with
// a password) and saves it to Downloads or shares it; chooses an archive and shows its
// preview, asking for the password only when the archive is encrypted, with a switch per
// category and a box per item (BackupSelection); "Restore Backup" asks for confirmation and
// merges the chosen parts (BackupRestore::restoreBackupSelective; a database the preview
// found damaged is left out), then asks the user to restart the application, or shows the
// restore's report (what failed, what was and was not restored) with "Restore failed!"; what a
// restore that succeeded left out (BackupRestore::notes) stays shown under the preview
// ("BackupRestoreNotes") and in the completion dialog ("BackupRestoredDialogNotes"). Creating, previewing and
// restoring exclude each other. The archive a backup wrote in the temporary folder goes when
// the page closes (a copy saved to Downloads stays).
//
// Object names: the page "BackupSettingsPage", "BackupCreateButton", "BackupSelectButton",
// "BackupStatus", "BackupProgress", "BackupLoading", "BackupNote"; the preview block's in
// BackupPreviewView; the completion dialog "BackupCompletedDialog" (buttons
// "BackupCompletedDialogNo": save to Downloads, "BackupCompletedDialogYes": share); the
// restore's confirmation "BackupRestoreConfirm" ("BackupRestoreConfirmNo" / "...Yes") and its
// completion dialog "BackupRestoredDialog" (button "BackupRestoredDialogConfirm").
#include "core/Json.h"
#include "pages/backup/BackupSelection.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class BackupPreviewView;
class PageBar;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QWidget;
class StorageService;

class BackupSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit BackupSettingsPage(QWidget *parent = nullptr);
    ~BackupSettingsPage() override;

    // The Settings tab's "Backup & Restore" row, which pushes the page on the tab's navigator.
    static void registerFeature();

    // What a restore takes: the chosen archive, the password that opened its preview, the preview.
    QString selectedFile() const { return m_selectedFile; }
    std::optional<QString> backupPassword() const { return m_backupPassword; }
    const std::optional<Json> &backupPreview() const { return m_backupPreview; }
    BackupSelection &selection() { return m_selection; }
    bool isRestoring() const { return m_isRestoring; }

    // The restore the page runs (archive, sections, items, password); tests put a fake in place
    // of BackupRestore::restoreBackupSelective. An empty function restores the real one.
    using RestoreFn = std::function<QCoro::Task<bool>(QString, Json, Json, std::optional<QString>)>;
    static void setRestoreForTests(RestoreFn restore);
    // How long the page waits after a successful restore before asking for the restart.
    static constexpr int kRestartHintDelayMs = 2000;
    static constexpr int kRestartHintToastMs = 5000;

private:
    QCoro::Task<> onCreateBackupPressed();
    QCoro::Task<> createBackup(QString password);
    QCoro::Task<> selectBackupFile();
    // Copies the archive into Downloads, shows it and tells where it is.
    QCoro::Task<> saveToDownloads(QString archive);
    void clearSelection();
    QCoro::Task<> restoreBackup();
    void showRestoredDialog();
    void setStatus(double progress, const QString &message);
    void rebuild();

    // Shared with the tasks it hands out, which may outlive a page closed meanwhile.
    std::shared_ptr<StorageService> m_storage;
    PageBar *m_bar = nullptr;
    QStackedWidget *m_stack = nullptr;
    QLabel *m_loadingText = nullptr;
    QWidget *m_actions = nullptr;
    QPushButton *m_create = nullptr;
    QPushButton *m_select = nullptr;
    BackupPreviewView *m_previewView = nullptr;
    QWidget *m_progressBox = nullptr;
    QLabel *m_status = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QLabel *m_restoreNotes = nullptr;

    bool m_isCreatingBackup = false;
    bool m_isRestoring = false;
    bool m_isLoading = false;
    double m_progress = 0.0;
    QString m_statusMessage;
    std::optional<QString> m_backupPassword;
    std::optional<Json> m_backupPreview;
    QString m_selectedFile;
    BackupSelection m_selection;
    QString m_archive;   // the last archive this page created, removed with the page
    QStringList m_notes; // what the last restore left out (BackupRestore::notes)
};
