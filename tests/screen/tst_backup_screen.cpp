// Screenshots of the backup page in English and Chinese: the page without a preview, the
// preview of an archive with its lists open, the password dialog, the preview with the
// restore's progress bar and the restore's completion dialog.
#include "DrivenTimers.h"
#include "Fakes.h"
#include "ScreenShots.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "pages/backup/BackupSettingsPage.h"
#include "platform/Preferences.h"
#include "platform/Timers.h"
#include "services/database/DbService.h"
#include "services/storage/BackupArchive.h"
#include "services/storage/KeyVault.h"
#include "services/storage/StorageService.h"
#include "utils/files/PathUtils.h"
#include "widgets/dialogs/DialogAwait.h"

#include <QCoro/QCoroTimer>
#include <QLineEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QToolButton>

namespace {
// Walks the backup page through creating, previewing and restoring, taking a picture at each
// stage. The fixture stores roles, addresses, chats and an API configuration once, writes them to
// a real archive and keeps its path for both language rows; J() lets its JSON be written with
// single quotes. The preview reads that archive through the fake file picker, while the restore is
// replaced by a coroutine that the test holds and releases. Answers, timers and the restore
// replacement have to be in place before the click that uses them.
Json J(const char *text) { return Json::parse(QByteArray(text).replace('\'', '"').toStdString()); }
} // namespace

// The two language rows share the archive made in initTestCase(), so a row must leave the file
// where it is and must undo its process-wide replacements.
class TestBackupScreen : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    // Path of the archive inside m_dir. It is good for as long as m_dir exists, since
    // QTemporaryDir removes its contents when destroyed.
    QString m_archive;

private slots:
    void initTestCase() {
        ScreenShots::setUp(QColor(0xFFD4AF37));
        TestKit::freshHome();
        TestKit::installFakes();
        KeyVault::replace(nullptr);
        PathUtils::init();
        m_dir = std::make_unique<QTemporaryDir>();
        StorageService s(Preferences::instance());
        Preferences::instance().setString("role_configs", "[{\"id\":\"r1\",\"name\":\"Alice\",\"description\":\"A knight "
                                                          "of the northern road\"},{\"id\":\"r2\",\"name\":\"Bob\"}]");
        Preferences::instance().setString("home_api_urls", "[{\"name\":\"Card hub\",\"url\":\"https://hub.invalid\"}]");
        // The three chats differ in their id alone, which is written over the same parsed text on
        // each turn.
        for (const char *id : {"c1", "c2", "c3"}) {
            Json chat = J(
                "{'title':'Evening at the tavern','role':{'name':'Alice'},'messages':[{'role':'user','content':'hi'}]}");
            chat["id"] = id;
            // The lambda and the chat it refers to must outlive the coroutine. They do because
            // runTask() waits within this statement, before the temporary lambda is destroyed.
            TestKit::runTask([&]() -> QCoro::Task<> { co_await s.chats().saveChatRecord(chat); }());
        }
        TestKit::runTask(s.apiConfigs().saveApiConfigs(Json::array({ApiConfigStore::defaultApiConfig()})));
        QString made;
        TestKit::runTask([&]() -> QCoro::Task<> { made = co_await s.backupWriter().createBackup(QString()); }());
        m_archive = m_dir->filePath("kovra_backup_1700000000000.zip");
        // Moves the new archive into the temporary directory under a fixed name, which both
        // language rows then hand to the page.
        QFile::rename(made, m_archive);
    }
    void cleanupTestCase() {
        TestKit::runTask(DbService().close());
        BackupArchive::removeTemporaryArchives();
    }

    void shots_data() { ScreenShots::bothLanguages(); }
    void shots() {
        QFETCH(QString, language);
        QVERIFY(WidgetTestHost::language(language));
        WidgetTestHost host(QSize(720, 1100));
        auto *page = new BackupSettingsPage();
        host.nav->push(page);
        QVERIFY(ScreenShots::shoot(host.window.get(), "backup_page_" + language, 150, 8));

        QVERIFY(WidgetTestHost::click(page, "BackupCreateButton"));
        QDialog *password = WidgetTestHost::dialog("BackupPasswordDialog");
        QVERIFY(password);
        password->findChild<QLineEdit *>("BackupPasswordField")->setText("secret");
        QVERIFY(ScreenShots::shoot(password, "backup_password_dialog_" + language, 150, 8));
        // Cancelling ends the create path here. The archive previewed below is the one from
        // initTestCase().
        QVERIFY(WidgetTestHost::click(password, "BackupPasswordCancel"));

        // The picker's answer is queued before the click, because the click is what makes the page
        // ask for a file.
        TestKit::filePicker().openAnswers << QStringList{m_archive};
        QVERIFY(WidgetTestHost::click(page, "BackupSelectButton"));
        // Reading the archive goes on after the click returns, so the list toggles are looked up
        // once the preview is there.
        QVERIFY(TestKit::waitFor([&] { return page->backupPreview().has_value(); }, TestKit::kPatienceMs));
        for (const char *list :
             {"BackupListToggle_roleConfigs", "BackupListToggle_chats", "BackupListToggle_homeSettings"})
            page->findChild<QToolButton *>(list)->click();
        QVERIFY(ScreenShots::shoot(host.window.get(), "backup_preview_" + language, 200, 8));
        auto *scroll = page->findChild<QScrollArea *>();
        scroll->ensureWidgetVisible(page->findChild<QWidget *>("BackupRestoreButton"));
        QVERIFY(ScreenShots::shoot(host.window.get(), "backup_preview_end_" + language, 200, 8));

        // A restore held at its unpacking step, then finished.
        auto driven = std::make_unique<TestKit::DrivenTimers>();
        // The plain pointer is taken before the move, which leaves the unique_ptr empty. It may be
        // used until the backend is replaced again at the end of the test.
        TestKit::DrivenTimers *timers = driven.get();
        Timers::replaceBackendForTests(std::move(driven));
        bool release = false;
        // Stands in for the restore: it looks at the flag every 10 ms and returns true once the
        // flag is set, which keeps the page at its progress bar while the picture is taken.
        BackupSettingsPage::setRestoreForTests([&](QString, Json, Json, std::optional<QString>) -> QCoro::Task<bool> {
            while (!release) co_await QCoro::sleepFor(std::chrono::milliseconds(10));
            co_return true;
        });
        DialogAwait::setNextAnswer("BackupRestoreConfirm", QDialog::Accepted);
        QVERIFY(WidgetTestHost::click(page, "BackupRestoreButton"));
        QVERIFY(TestKit::waitFor([&] { return page->findChild<QWidget *>("BackupProgress")->isVisible(); }));
        scroll->ensureWidgetVisible(page->findChild<QWidget *>("BackupNote"));
        QVERIFY(ScreenShots::shoot(host.window.get(), "backup_restore_progress_" + language, 200, 8));
        release = true;
        QVERIFY(TestKit::waitFor([&] { return page->findChild<QProgressBar *>("BackupProgress")->value() == 100; }));
        // The completion dialog waits on a delay in the driven timers, so the test moves their
        // time forward by exactly that delay.
        timers->advance(BackupSettingsPage::kRestartHintDelayMs);
        QDialog *done = WidgetTestHost::dialog("BackupRestoredDialog");
        QVERIFY(done);
        QVERIFY(ScreenShots::shoot(done, "backup_restore_done_" + language, 150, 4));
        QVERIFY(WidgetTestHost::click(done, "BackupRestoredDialogConfirm"));
        // The replacement refers to the local flag and is shared by the process, so it is taken
        // out before this method returns and the next language starts.
        BackupSettingsPage::setRestoreForTests({});
        Timers::replaceBackendForTests(nullptr);
    }
};

KOVRA_TEST_MAIN(TestBackupScreen)
#include "tst_backup_screen.moc"
