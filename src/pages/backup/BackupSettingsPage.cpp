/*
 * Shows the backup page as a stack of a loading view and a scrolling view, and runs backup,
 * preview and restore as coroutines started by its buttons. Each coroutine sets the state members
 * and then calls setStatus or rebuild, which alone carry that state into the widgets. Choosing a
 * file fills the selection, the preview and the password that a later restore uses. A coroutine
 * can outlive the page, so it holds a QPointer to it and tests that after a wait before touching
 * members again.
 */
#include "pages/backup/BackupSettingsPage.h"

#include "core/FireAndForget.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "pages/backup/BackupPasswordDialog.h"
#include "pages/backup/BackupPreviewView.h"
#include "platform/FilePicker.h"
#include "platform/Preferences.h"
#include "platform/Timers.h"
#include "platform/UserFolders.h"
#include "services/storage/StorageService.h"
#include "services/zip/ZipError.h"
#include "utils/files/SystemOpenUtils.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/navigation/SettingsEntries.h"
#include "widgets/progress/Spinner.h"
#include "widgets/share/ShareUtils.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <stdexcept>

namespace {

constexpr int kPathToastMs = 5000;

// Exception text can carry keys or other secrets, so it goes through redactSecrets before it
// reaches a toast.
QString what(const std::exception &e) { return redactSecrets(QString::fromUtf8(e.what())); }

// One override shared by all pages; while it is empty, restoreBackup calls the storage service.
// The function-local static is created on first use, so it does not depend on the order in which
// globals are initialised.
BackupSettingsPage::RestoreFn &restoreOverride() {
    static BackupSettingsPage::RestoreFn fn;
    return fn;
}

// The format is fixed to plain text because QLabel otherwise guesses, and a message or note
// containing markup would be rendered instead of shown as written.
QLabel *plain(const QString &text, QWidget *parent, const QString &name = {}) {
    auto *l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    if (!name.isEmpty()) l->setObjectName(name);
    return l;
}

// What a restore that succeeded left out, under its heading.
QString notesText(const QStringList &notes) {
    if (notes.isEmpty()) return QString();
    return L("以下内容未恢复：", "Not restored:") + QLatin1Char('\n') + notes.join(QLatin1Char('\n'));
}

QLabel *heading(const QString &text, QWidget *parent) {
    QLabel *l = plain(text, parent);
    QFont f = l->font();
    f.setBold(true);
    f.setPointSize(AppTheme::metrics().fontSize + 2);
    l->setFont(f);
    return l;
}

QLabel *grey(const QString &text, QWidget *parent) {
    QLabel *l = plain(text, parent);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, AppTheme::colors().onSurfaceVariant);
    l->setPalette(p);
    return l;
}

} // namespace

// The storage service is held by a shared pointer so that a running coroutine can keep its own
// reference after the page is destroyed.
BackupSettingsPage::BackupSettingsPage(QWidget *parent)
    : QWidget(parent), m_storage(std::make_shared<StorageService>(Preferences::instance())) {
    setObjectName(QStringLiteral("BackupSettingsPage"));
    const auto &metrics = AppTheme::metrics();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_bar = new PageBar(this);
    m_bar->setTitle(L("备份与恢复", "Backup & Restore"));
    outer->addWidget(m_bar);

    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack, 1);

    // The loading view must be added to the stack first: rebuild selects it as index 0 and the
    // scrolling content as index 1.
    auto *loading = new QWidget(m_stack);
    loading->setObjectName(QStringLiteral("BackupLoading"));
    auto *loadingColumn = new QVBoxLayout(loading);
    loadingColumn->addStretch(1);
    loadingColumn->addWidget(new Spinner(40, 4, AppTheme::colors().primary, loading), 0, Qt::AlignHCenter);
    m_loadingText = plain(QString(), loading, QStringLiteral("BackupLoadingText"));
    m_loadingText->setAlignment(Qt::AlignHCenter);
    loadingColumn->addWidget(m_loadingText);
    loadingColumn->addStretch(1);
    m_stack->addWidget(loading);

    auto *scroll = new QScrollArea(m_stack);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(metrics.spacingLarge, metrics.spacingLarge, metrics.spacingLarge, metrics.spacingLarge);
    column->setSpacing(metrics.spacingLarge);

    m_actions = new QWidget(content);
    auto *actions = new QVBoxLayout(m_actions);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(metrics.spacing);
    actions->addWidget(heading(L("数据备份", "Data Backup"), m_actions));
    actions->addWidget(
        grey(L("备份将保存您的所有设置、聊天记录、故事和知识库数据。您可以使用备份文件在其他设备上恢复您的数据。",
               "Backup will save all your settings, chat records, stories, and knowledge book data. You can "
               "use the backup file to restore your data on other devices."),
             m_actions));
    m_create = new QPushButton(L("创建备份", "Create Backup"), m_actions);
    m_create->setObjectName(QStringLiteral("BackupCreateButton"));
    actions->addWidget(m_create);
    actions->addSpacing(metrics.spacingLarge);
    actions->addWidget(heading(L("恢复备份", "Restore Backup"), m_actions));
    actions->addWidget(grey(L("从备份文件恢复您的数据。您可以选择要恢复的内容。",
                              "Restore your data from a backup file. You can select what to restore."),
                            m_actions));
    m_select = new QPushButton(L("选择备份文件", "Select Backup File"), m_actions);
    m_select->setObjectName(QStringLiteral("BackupSelectButton"));
    actions->addWidget(m_select);
    column->addWidget(m_actions);

    // The view works on the page's own m_selection by reference, so ticks made there are what
    // restoreBackup reads, with no step to copy them back.
    m_previewView = new BackupPreviewView(m_selection, content);
    column->addWidget(m_previewView);

    m_progressBox = new QWidget(content);
    auto *progress = new QVBoxLayout(m_progressBox);
    progress->setContentsMargins(0, 0, 0, 0);
    m_status = plain(QString(), m_progressBox, QStringLiteral("BackupStatus"));
    QFont bold = m_status->font();
    bold.setBold(true);
    m_status->setFont(bold);
    progress->addWidget(m_status);
    m_progressBar = new QProgressBar(m_progressBox);
    m_progressBar->setObjectName(QStringLiteral("BackupProgress"));
    // The bar counts whole percent, while m_progress is a fraction from 0 to 1; rebuild converts
    // between them.
    m_progressBar->setRange(0, 100);
    m_progressBar->setTextVisible(false);
    progress->addWidget(m_progressBar);
    column->addWidget(m_progressBox);
    // What the last restore left out and why; it stays until the next restore or archive.
    m_restoreNotes = plain(QString(), content, QStringLiteral("BackupRestoreNotes"));
    QPalette orange = m_restoreNotes->palette();
    orange.setColor(QPalette::WindowText, BackupPreviewView::kNoteColor);
    m_restoreNotes->setPalette(orange);
    column->addWidget(m_restoreNotes);

    QLabel *note = plain(L("注意：备份文件包含您的所有应用数据，包括API密钥和敏感信息。请妥善保管您的备份文件。",
                           "Note: Backup file contains all your app data, including API keys and sensitive information. "
                           "Please keep your backup file safe."),
                         content, QStringLiteral("BackupNote"));
    note->setAlignment(Qt::AlignHCenter);
    QFont small = note->font();
    small.setPointSize(metrics.fontSizeSmall);
    note->setFont(small);
    QPalette red = note->palette();
    red.setColor(QPalette::WindowText, AppTheme::colors().error);
    note->setPalette(red);
    column->addWidget(note);
    column->addStretch(1);
    scroll->setWidget(content);
    m_stack->addWidget(scroll);

    // A clicked signal cannot await a task, so fireAndForget starts each coroutine and the click
    // handler returns. Errors therefore have to be reported inside the coroutines.
    connect(m_create, &QPushButton::clicked, this, [this] { fireAndForget(onCreateBackupPressed()); });
    connect(m_select, &QPushButton::clicked, this, [this] { fireAndForget(selectBackupFile()); });
    connect(m_previewView, &BackupPreviewView::cancelRequested, this, &BackupSettingsPage::clearSelection);
    connect(m_previewView, &BackupPreviewView::restoreRequested, this, [this] { fireAndForget(restoreBackup()); });
    // Sets the first visible state: with no preview and no flag set, the action buttons show and
    // the preview, progress and notes are hidden.
    rebuild();
}

// Covers an archive already stored in m_archive. One that finishes after the page is gone never
// gets there, and createBackup deletes it itself.
BackupSettingsPage::~BackupSettingsPage() {
    // The temporary archive holds every key; the copy saved to Downloads is the user's.
    if (!m_archive.isEmpty()) QFile::remove(m_archive);
}

void BackupSettingsPage::registerFeature() {
    SettingsEntries::add({SettingsEntries::Backup,
                          [] { return L("备份与恢复", "Backup & Restore"); },
                          [](QWidget *tab) {
                              // The page is made only when the entry is opened and a navigator is
                              // found for the tab; without one, nothing is created.
                              if (AppNavigator *nav = AppNavigator::of(tab)) nav->push(new BackupSettingsPage());
                          },
                          {},
                          {}});
}

// Takes a fraction from 0 to 1. The one message feeds both the loading text and the progress
// status; which of them is seen depends on the flags, so set those before calling.
void BackupSettingsPage::setStatus(double progress, const QString &message) {
    m_progress = progress;
    m_statusMessage = message;
    rebuild();
}

// Derives the widgets' state from the members and changes none of them, so it can be called at any
// point and repeatedly. Code that changes a flag, the preview or the notes must call it
// afterwards, or the page keeps showing the old state. The preview's buttons start as null
// pointers, hence the tests on them.
void BackupSettingsPage::rebuild() {
    m_stack->setCurrentIndex(m_isLoading ? 0 : 1);
    m_loadingText->setText(m_statusMessage);
    const bool previewShown = m_backupPreview.has_value();
    m_actions->setVisible(!previewShown);
    m_previewView->setVisible(previewShown);
    m_create->setEnabled(!m_isCreatingBackup);
    m_select->setEnabled(!m_isCreatingBackup);
    m_progressBox->setVisible(m_isCreatingBackup || m_isRestoring);
    m_status->setText(m_statusMessage);
    // Adding 0.5 rounds to the nearest percent, since the cast alone cuts off: 0.3 becomes 30.5
    // and then 30, and a product just below a whole number does not lose a point.
    m_progressBar->setValue(int(m_progress * 100 + 0.5));
    m_restoreNotes->setText(notesText(m_notes));
    m_restoreNotes->setVisible(!m_notes.isEmpty());
    // While a restore runs, the preview it restores from stays.
    if (QPushButton *restore = m_previewView->restoreButton()) restore->setEnabled(!m_isRestoring);
    if (QPushButton *cancel = m_previewView->cancelButton()) cancel->setEnabled(!m_isRestoring);
}

QCoro::Task<> BackupSettingsPage::onCreateBackupPressed() {
    QPointer<BackupSettingsPage> self(this);
    const std::optional<QString> password = co_await BackupPasswordDialog::prompt(this);
    // No value means the dialog was left without a password being given, and the backup ends
    // before any state has changed.
    if (!self || !password) co_return;
    co_await createBackup(*password);
}

// The password is taken by value so that it lives in the coroutine's frame; a reference could
// dangle once the caller's copy is gone. The flag set at the start disables both action buttons
// through rebuild, so they cannot start a second backup that would compete for m_archive.
QCoro::Task<> BackupSettingsPage::createBackup(QString password) {
    QPointer<BackupSettingsPage> self(this);
    m_isCreatingBackup = true;
    setStatus(0.1, L("准备创建备份...", "Preparing backup..."));
    setStatus(0.3, L("正在打包数据...", "Packaging data..."));
    try {
        // Deletes the previous temporary archive before a new one is made, so the page keeps at
        // most one on disk.
        if (!m_archive.isEmpty()) QFile::remove(m_archive);
        // This local reference keeps the service alive during the wait, even if the page and its
        // m_storage go away.
        const std::shared_ptr<StorageService> storage = m_storage;
        const QString archive = co_await storage->backupWriter().createBackup(password);
        // With the page gone, no destructor will run later to delete this archive, so it has to be
        // removed here.
        if (!self) {
            QFile::remove(archive);
            co_return;
        }
        // From here the destructor is responsible for the file. It stays on disk after sharing or
        // saving, until the next backup or the end of the page.
        m_archive = archive;
        setStatus(0.7, L("正在保存备份文件...", "Saving backup file..."));
        // True stands for the last label, Share; false leads to the copy in the download
        // directory.
        const bool share = co_await DialogAwait::ask(
            this, QStringLiteral("BackupCompletedDialog"), L("备份完成！", "Backup completed!"),
            L("备份文件已创建完成，您希望分享备份文件还是直接保存到下载目录？",
              "Backup file created completed, you want to share the backup file or save it to the download directory?"),
            L("保存到下载目录", "Save to download directory"), L("分享", "Share"));
        if (!self) co_return;
        if (share) {
            co_await ShareUtils::shareFiles({ShareFile::fromFile(archive)}, L("Kovra备份文件", "Kovra Backup File"),
                                            L("这是您的Kovra应用数据备份文件", "This is your Kovra app data backup file"));
        } else {
            co_await saveToDownloads(archive);
        }
        if (!self) co_return;
        setStatus(1.0, L("备份完成！", "Backup completed!"));
        // Only sharing needs this toast, since saveToDownloads shows its own with the path.
        if (share) ToastUtils::showInfo(L("备份创建成功", "Backup created successfully"));
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(L("创建备份失败: ", "Failed to create backup: ") + what(e));
    }
    // Success and failure both come through here, so the buttons are enabled again after an
    // exception too.
    if (!self) co_return;
    m_isCreatingBackup = false;
    rebuild();
}

// Errors are caught and reported here with their own wording, so they do not reach the handler in
// createBackup. The temporary archive is copied, not moved, and stays with the page.
QCoro::Task<> BackupSettingsPage::saveToDownloads(QString archive) {
    QPointer<BackupSettingsPage> self(this);
    try {
        const QString folder = UserFolders::downloads();
        // mkpath also returns true for a folder that already exists, so this throws only when
        // there is no folder name or the folder cannot be made.
        if (folder.isEmpty() || !QDir().mkpath(folder)) throw std::runtime_error("no download directory");
        const QString target = UserFolders::freePath(folder, QFileInfo(archive).fileName());
        // QFile::copy never overwrites. If the name found by freePath is taken in the meantime,
        // the copy fails and is reported, and the other file is left alone.
        if (!QFile::copy(archive, target))
            throw std::runtime_error(QStringLiteral("cannot copy the archive to %1").arg(target).toStdString());
        co_await SystemOpenUtils::revealFile(target);
        if (!self) co_return;
        ToastUtils::showInfo(QStringLiteral("Backup file created: ") + target +
                                 QStringLiteral("\n\nYou can find it at the above location."),
                             kPathToastMs);
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(L("保存到下载目录失败: ", "Save to download directory failed: ") + what(e));
    }
}

// Reads the preview without a password first and asks for one only if the archive needs it. The
// page's file, preview, password and selection are replaced only after a preview has been read, so
// a cancelled prompt, a wrong password or an error leaves the earlier ones in place. Each of those
// exits must clear m_isLoading and call rebuild, or the loading view would stay up.
QCoro::Task<> BackupSettingsPage::selectBackupFile() {
    QPointer<BackupSettingsPage> self(this);
    const QStringList picked = FilePicker::instance().openFiles(this, L("选择备份文件", "Select Backup File"),
                                                                QStringLiteral("ZIP (*.zip)"), false);
    // Nothing has been changed yet, so leaving the file dialog without a choice needs no clean-up.
    if (picked.isEmpty()) co_return;
    const QString file = picked.first();
    const std::shared_ptr<StorageService> storage = m_storage;
    m_isLoading = true;
    setStatus(0.1, L("正在分析备份文件...", "Analyzing backup file..."));
    try {
        std::optional<Json> preview;
        // Stays without a value for an archive that is not encrypted, and is stored that way
        // below, which also replaces a password kept from an earlier file.
        std::optional<QString> password;
        // C++ does not allow co_await inside a catch handler, so the handler only sets this flag
        // and the prompt follows after the try block. The flag named wrong below does the same for
        // the second attempt.
        bool encrypted = false;
        try {
            preview = co_await storage->backupPreview().getBackupPreview(file);
        } catch (const ZipError &e) {
            // Only an archive the codec finds encrypted asks for a password.
            if (e.code() != ZipError::Code::PasswordRequired) throw;
            encrypted = true;
        }
        if (!self) co_return;
        if (encrypted) {
            ToastUtils::showError(L("此备份已加密，请输入密码。", "This backup is encrypted. Please enter the password."));
            password = co_await BackupPasswordDialog::prompt(this);
            if (!self) co_return;
            if (!password) {
                m_isLoading = false;
                rebuild();
                co_return;
            }
            bool wrong = false;
            try {
                preview = co_await storage->backupPreview().getBackupPreview(file, *password);
            } catch (const ZipError &e) {
                // With a password supplied, both codes mean that it did not open the archive. Any
                // other code is rethrown to the outer handler as a failed preview.
                if (e.code() != ZipError::Code::WrongPassword && e.code() != ZipError::Code::PasswordRequired) throw;
                wrong = true;
            }
            if (!self) co_return;
            if (wrong) {
                ToastUtils::showError(L("备份密码不正确。", "Incorrect backup password."));
                m_isLoading = false;
                rebuild();
                co_return;
            }
        }
        // The preview has a value here, because every path without one has returned or thrown. The
        // selection must be filled before setPreview, which builds boxes that show its state.
        m_selection.selectAllOf(*preview);
        m_selectedFile = file;
        m_backupPreview = std::move(preview);
        m_backupPassword = password;
        m_isLoading = false;
        // The local preview was moved from above, so the view is given the member.
        m_previewView->setPreview(*m_backupPreview, QFileInfo(file).fileName());
        rebuild();
    } catch (const std::exception &e) {
        if (!self) co_return;
        ToastUtils::showError(L("预览备份失败: ", "Failed to preview backup: ") + what(e));
        m_isLoading = false;
        rebuild();
    }
}

// Dropping the preview brings the action buttons back through rebuild, and the empty file name
// makes restoreBackup refuse until a file is chosen again.
void BackupSettingsPage::clearSelection() {
    m_notes.clear();
    m_selectedFile.clear();
    m_backupPreview.reset();
    m_selection.clear();
    rebuild();
}

// Applies to every page in the process until it is set again; an empty function brings back the
// real restore.
void BackupSettingsPage::setRestoreForTests(RestoreFn restore) { restoreOverride() = std::move(restore); }

// Asks for confirmation, passes the selection to the storage service and reports the outcome. The
// service can fail in two ways: by returning false, with the reason in lastError, or by throwing,
// which ends in the catch below. Both reach the common end, where m_isRestoring is cleared.
QCoro::Task<> BackupSettingsPage::restoreBackup() {
    QPointer<BackupSettingsPage> self(this);
    if (m_selectedFile.isEmpty()) {
        ToastUtils::showError(L("请先选择备份文件", "Please select a backup file"));
        co_return;
    }
    if (m_isRestoring) co_return;
    // Set before the confirmation, so Restore and Cancel are already disabled while the question
    // is open and the chosen file cannot be cleared under it. Declining must therefore reset it.
    m_isRestoring = true;
    m_notes.clear();
    setStatus(0.1, L("准备恢复备份...", "Preparing restore backup..."));
    try {
        const bool confirmed = co_await DialogAwait::ask(
            this, QStringLiteral("BackupRestoreConfirm"), L("恢复备份", "Restore Backup"),
            L("恢复备份会更新现有数据，建议先全量备份后再继续，确定要继续吗？",
              "Restoring backup will update existing data, it is recommended to make a full backup first, are you "
              "sure you want to continue?"),
            L("取消", "Cancel"), L("确定", "Confirm"));
        if (!self) co_return;
        if (!confirmed) {
            m_isRestoring = false;
            rebuild();
            co_return;
        }
        setStatus(0.3, L("正在解压缩备份文件...", "Unpacking backup file..."));
        const std::shared_ptr<StorageService> storage = m_storage;
        // File, switches, items and password are copied into the coroutine before the wait, so the
        // restore does not depend on members of a page that may be destroyed meanwhile.
        const QString file = m_selectedFile;
        // Being a copy, this can take the extra "database" entry without changing the switches on
        // the page. The presence of "databaseDamaged" decides, not its value.
        Json sections = m_selection.restoreOptions();
        // A database the preview found damaged is not offered: the restore leaves it out.
        if (m_backupPreview && m_backupPreview->is_object() && m_backupPreview->contains("databaseDamaged"))
            sections["database"] = false;
        const Json items = m_selection.detailedOptions();
        const std::optional<QString> password = m_backupPassword;
        bool restored = false;
        QString report;    // what failed, and what was and was not restored
        QStringList notes; // what a restore that succeeded left out
        // A test override yields only success or failure; report and notes then stay empty, so a
        // failure shows the plain message.
        if (const RestoreFn &fake = restoreOverride()) {
            restored = co_await fake(file, sections, items, password);
        } else {
            restored = co_await storage->backupRestore().restoreBackupSelective(file, sections, items, password);
            // Read through the local storage pointer, which is still valid if the page went away
            // during the restore.
            report = storage->backupRestore().lastError();
            if (restored) notes = storage->backupRestore().notes();
        }
        if (!self) co_return;
        // Must come before setStatus, whose rebuild puts the notes on the page.
        m_notes = notes;
        setStatus(1.0, restored ? L("恢复完成！", "Restore completed!") : L("恢复失败！", "Restore failed!"));
        if (restored) {
            ToastUtils::showInfo(L("恢复完成！", "Restore completed!"));
            // m_isRestoring is still set during this pause, so the preview's buttons stay disabled
            // until the hint has been dealt with.
            co_await Timers::sleep(kRestartHintDelayMs);
            // The user may have closed or left the page during the pause; then both the hint and
            // the dialog are dropped. The pointer is tested first because isVisible needs a living
            // page.
            if (self && isVisible()) {
                ToastUtils::showInfo(
                    QStringLiteral("Please restart the application manually to apply the restored settings."),
                    kRestartHintToastMs);
                showRestoredDialog();
            }
        } else {
            ToastUtils::showError(report.isEmpty()
                                      ? L("恢复失败！", "Restore failed!")
                                      : L("恢复失败！", "Restore failed!") + QStringLiteral("\n\n") + report);
        }
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(L("恢复失败: ", "Restore failed: ") + what(e));
    }
    if (!self) co_return;
    m_isRestoring = false;
    rebuild();
}

// Repeats the restart hint in a dialog that stays after the toast has gone. It reads m_notes, so
// restoreBackup has to store them before calling it; with none, the notes paragraph is omitted.
void BackupSettingsPage::showRestoredDialog() {
    const DialogFrame::Frame frame = DialogFrame::make(this, {.name = QStringLiteral("BackupRestoredDialog"),
                                                              .title = L("恢复完成！", "Restore completed!"),
                                                              .onOpener = true});
    frame.heading->setWordWrap(true);
    frame.addText(QStringLiteral("Backup restored successfully!\n\nPlease close and restart the application "
                                 "manually to apply all changes."),
                  QStringLiteral("BackupRestoredDialogText"));
    if (!m_notes.isEmpty()) frame.addText(notesText(m_notes), QStringLiteral("BackupRestoredDialogNotes"));
    frame.addButton(QStringLiteral("BackupRestoredDialogConfirm"), L("确定", "Confirm"));
    DialogAwait::open(frame.dialog);
}
