// The backup page as the user drives it: the Settings row, creating a backup (cancel, save
// to Downloads, share, failure), choosing an archive (plain, encrypted, wrong password,
// corrupt), the preview block's texts and the selection's boxes and switches.
#include "DrivenTimers.h"
#include "Fakes.h"
#include "FileBytes.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/backup/BackupPreviewTexts.h"
#include "pages/backup/BackupPreviewView.h"
#include "pages/backup/BackupSelection.h"
#include "pages/backup/BackupSettingsPage.h"
#include "platform/DataRoot.h"
#include "platform/Preferences.h"
#include "platform/Timers.h"
#include "platform/UserFolders.h"
#include "services/database/DbService.h"
#include "services/storage/BackupArchive.h"
#include "services/storage/KeyVault.h"
#include "services/storage/StorageService.h"
#include "services/zip/ZipReader.h"
#include "services/zip/ZipWriter.h"
#include "utils/files/PathUtils.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/navigation/SettingsEntries.h"
#include "widgets/share/ShareUtils.h"

#include <QCheckBox>
#include <QCoro/QCoroTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <memory>

namespace {

// Drives the real backup page through its named widgets and checks the labels, toasts, dialogs,
// files and preferences that result. A typical test builds a host, pushes the page with openPage,
// loads an archive with previewOf, queues the confirm dialog's answer, clicks Restore and waits
// for the outcome. init and cleanup surround each test with a fresh home, fake platform services
// and a temporary folder. Restore tests run either the real restore or a coroutine put in its
// place through a static hook. Hooks, queued answers and driven timers must be set before the
// click that uses them, and the hooks are taken out again at the end. Literal JSON here is written
// with single quotes, which this function turns into double ones, so such text cannot hold an
// apostrophe.
Json J(const char *text) { return Json::parse(QByteArray(text).replace('\'', '"').toStdString()); }

// Stands in for the system's share sheet: it reports success at once and keeps what it was given,
// so a test can look at the shared file and its texts.
class RecordingShare : public ShareBackend {
public:
    // Paths pile up over calls, while the subject and text below keep the last call's values; a
    // size of 1 therefore also shows that sharing happened once.
    QStringList files;
    QString subject, text;
    // The parameters are taken by value, so they live in the coroutine's own frame and stay valid
    // however long the task is held before it runs.
    QCoro::Task<ShareResult> shareFiles(QList<Item> items, QString s, QString t) override {
        for (const Item &i : items) files << i.path;
        subject = s;
        text = t;
        co_return ShareResult{ShareResultStatus::success};
    }
    // Records nothing: a backup sent as plain text instead of as a file would leave the file list
    // empty and fail createAndShare.
    QCoro::Task<ShareResult> shareText(QString, QString) override { co_return ShareResult{ShareResultStatus::success}; }
};

// Reads of the secure store fail (a backup cannot fill its keys).
class FailingVault : public KeyVault {
public:
    // With no co_return in its body this is an ordinary function, so the exception leaves the call
    // itself and no task is ever made. A coroutine that awaits the call meets the exception at
    // that same expression.
    QCoro::Task<std::optional<QString>> read(QString) override { throw std::runtime_error("secure store unavailable"); }
    // Writing and erasing succeed without keeping anything, so a failure seen with this vault can
    // come from a read alone.
    QCoro::Task<> write(QString, QString) override { co_return; }
    QCoro::Task<> erase(QString) override { co_return; }
};

// Finds a label by object name and gives its text, or a marker when there is none. A missing label
// then fails a comparison with a readable message instead of a null access, and stays distinct
// from a label that is present but empty.
QString labelText(QWidget *root, const char *name) {
    auto *l = root->findChild<QLabel *>(QLatin1String(name));
    return l ? l->text() : QStringLiteral("<none>");
}

} // namespace

// Qt Test calls init and cleanup around every test, and around every row of a test with a _data
// function, so no row sees the files or fakes of another. Members hold just what the helpers and
// the checks share within one test.
class TestBackupPage : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    // Not owned: init hands the object to ShareUtils and keeps this pointer for reading. Use it
    // within a test, before cleanup replaces the backend.
    RecordingShare *m_share = nullptr;

    // Answers the password dialog: its entry and Continue, or Cancel when none.
    static bool answerPassword(const std::optional<QString> &password) {
        // Waits for the dialog to show up, since it opens as a result of an earlier click. Without
        // one the answer is false, which fails the caller's QVERIFY.
        QDialog *d = WidgetTestHost::dialog(QStringLiteral("BackupPasswordDialog"));
        if (!d) return false;
        // No value and an empty string mean different things: none presses Cancel and ends the
        // creation, while an empty entry goes on and yields an unencrypted archive.
        if (!password) return WidgetTestHost::click(d, QStringLiteral("BackupPasswordCancel"));
        d->findChild<QLineEdit *>(QStringLiteral("BackupPasswordField"))->setText(*password);
        return WidgetTestHost::click(d, QStringLiteral("BackupPasswordContinue"));
    }

    // Opens the page on top of an empty one, so that a later pop has a page to go back to. The
    // navigator owns the pushed page; the returned pointer dangles once the page is popped.
    BackupSettingsPage *openPage(WidgetTestHost &host) {
        host.nav->push(new QWidget(), QStringLiteral("/")); // the Settings tab it is opened from
        auto *page = new BackupSettingsPage();
        host.nav->push(page);
        return page;
    }

    // Makes a real archive with the app's own writer, from a store holding one chat. The chat
    // stays in the local store afterwards, so a later restore in the same test meets a chat it
    // already has. Saving it twice under the id c1 still leaves one chat.
    QString archiveOf(const QString &password) {
        StorageService s(Preferences::instance());
        Json chat = J(
            "{'id':'c1','title':'First chat','role':{'name':'Alice'},'messages':[{'role':'user','content':'hi'}]}");
        // The lambda is a temporary and its captures live in it, not in the coroutine's frame.
        // This holds because runTask finishes the task inside the same full expression, before the
        // lambda is destroyed; keeping the task for later would leave the references dangling.
        TestKit::runTask([&]() -> QCoro::Task<> { co_await s.chats().saveChatRecord(chat); }());
        QString made;
        TestKit::runTask([&]() -> QCoro::Task<> { made = co_await s.backupWriter().createBackup(password); }());
        // A fixed name per kind lets a test hold a plain and an encrypted archive side by side.
        // QFile::rename does not overwrite, so make each kind once per test.
        const QString kept = m_dir->filePath(password.isEmpty() ? "plain.zip" : "secret.zip");
        QFile::rename(made, kept);
        return kept;
    }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        // The home is renewed before anything else here, so that whatever the later steps and the
        // test itself store goes into the new one.
        TestKit::freshHome();
        TestKit::installFakes();
        KeyVault::replace(nullptr);
        PathUtils::init();
        // The expected texts are English, while knowledgeBookSizes ends in the language of its
        // last row, which is Chinese. Setting it here keeps the tests independent of their order.
        QVERIFY(WidgetTestHost::language("en"));
        m_dir = std::make_unique<QTemporaryDir>();
        // Saved backups land in this test's temporary folder, not in the real Downloads folder of
        // whoever runs the tests.
        UserFolders::setDownloadsForTests(m_dir->filePath("Downloads"));
        auto share = std::make_unique<RecordingShare>();
        // The pointer is taken before the move, since the unique_ptr is empty after it.
        m_share = share.get();
        ShareUtils::replaceBackend(std::move(share));
    }
    void cleanup() {
        // The host closed its dialogs with deleteLater; let them go before the next test.
        QVERIFY(TestKit::flushEvents());
        ShareUtils::replaceBackend(nullptr);
        KeyVault::replace(nullptr);
        UserFolders::setDownloadsForTests({});
        // The next test starts with a new home, so the connection to this one's database is closed
        // first.
        TestKit::runTask(DbService().close());
        BackupArchive::removeTemporaryArchives();
    }

    void settingsRowOpensThePage() {
        WidgetTestHost host;
        BackupSettingsPage::registerFeature();
        const auto entries = SettingsEntries::entries();
        // The entry is looked up by its slot and not by its label, so that a wrong label shows up
        // as a failed comparison below and not as a missing entry.
        const auto it = std::find_if(entries.begin(), entries.end(),
                                     [](const SettingsEntries::Entry &e) { return e.slot == SettingsEntries::Backup; });
        QVERIFY(it != entries.end());
        QCOMPARE(it->label(), QStringLiteral("Backup & Restore"));
        it->open(host.nav);
        QCOMPARE(host.nav->currentPage()->objectName(), QStringLiteral("BackupSettingsPage"));
    }

    // Cancelling the password dialog must end the creation before any archive is written: the
    // temporary folder holds no backup file and the progress bar is hidden.
    void cancelCreatesNothing() {
        WidgetTestHost host;
        BackupSettingsPage *page = openPage(host);
        QVERIFY(WidgetTestHost::click(page, "BackupCreateButton"));
        QVERIFY(answerPassword(std::nullopt));
        QVERIFY(TestKit::flushEvents());
        QVERIFY(QDir(DataRoot::temporaryRoot()).entryList({"kovra_backup_*"}).isEmpty());
        QVERIFY(!page->findChild<QWidget *>("BackupProgress")->isVisible());
    }

    void createAndSaveToDownloads() {
        WidgetTestHost host;
        BackupSettingsPage *page = openPage(host);
        // Two rounds under the same clock reading give both backups the same name, which forces
        // the second copy to take a numbered one.
        for (int round = 0; round < 2; ++round) {
            QVERIFY(WidgetTestHost::click(page, "BackupCreateButton"));
            QVERIFY(answerPassword(QString()));
            QDialog *done = WidgetTestHost::dialog("BackupCompletedDialog");
            QVERIFY(done);
            // The page is still busy while the completion dialog waits for its answer: the saving
            // stage and the progress bar stay on screen until a button is pressed.
            QVERIFY(page->findChild<QWidget *>("BackupProgress")->isVisible());
            QCOMPARE(labelText(page, "BackupStatus"), QStringLiteral("Saving backup file..."));
            QVERIFY(!WidgetTestHost::click(page, "BackupCreateButton")); // disabled meanwhile
            // No is the way to Downloads and Yes, in createAndShare, the way to the share sheet;
            // the button names alone do not tell.
            QVERIFY(WidgetTestHost::click(done, "BackupCompletedDialogNo"));
            QVERIFY(TestKit::waitFor([&] { return labelText(page, "BackupStatus") == "Backup completed!"; }));
            // The status text changes before the progress bar goes. Waiting for both lets the next
            // round start on an idle page, where the create button works again.
            QVERIFY(TestKit::waitFor([&] { return !page->findChild<QWidget *>("BackupProgress")->isVisible(); }));
        }
        // Whole milliseconds, cut by integer division: 1,234,567 microseconds would give 1234. The
        // name is worked out after both rounds and still fits them, because the test clock stands
        // still unless moved.
        const QString name = QStringLiteral("kovra_backup_%1").arg(TestKit::clock().epochMicros() / 1000);
        const QString first = m_dir->filePath("Downloads/" + name + ".zip");
        const QString second = m_dir->filePath("Downloads/" + name + " (1).zip");
        QVERIFY(QFileInfo::exists(first));
        QVERIFY(QFileInfo::exists(second));
        // Each copy is shown in the file manager once, in the order of saving.
        QCOMPARE(TestKit::fileReveal().revealed, QStringList({first, second}));
        QCOMPARE(WidgetTestHost::toast(),
                 "Backup file created: " + second + "\n\nYou can find it at the above location.");
        // Unencrypted: the index reads without a password, and only its owner may read it.
        QCOMPARE(QFile::permissions(second) & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                               QFileDevice::WriteGroup | QFileDevice::WriteOther),
                 QFileDevice::Permissions());
        // Read from the numbered copy, which shows that the second round wrote a complete archive
        // and not just a name.
        ZipReader reader(second);
        QVERIFY(!reader.isEncrypted());
        QVERIFY(reader.find("index.json"));
        // The temporary archive goes with the page; the saved copies stay.
        host.nav->pop();
        QVERIFY(TestKit::flushEvents());
        QVERIFY(QDir(DataRoot::temporaryRoot()).entryList({"kovra_backup_*"}).isEmpty());
        QVERIFY(QFileInfo::exists(second));
    }

    void createAndShare() {
        WidgetTestHost host;
        BackupSettingsPage *page = openPage(host);
        QVERIFY(WidgetTestHost::click(page, "BackupCreateButton"));
        // A password that is not empty makes the archive encrypted, which the last checks read
        // back from the shared file itself.
        QVERIFY(answerPassword(QStringLiteral("pw")));
        QDialog *done = WidgetTestHost::dialog("BackupCompletedDialog");
        QVERIFY(done);
        QVERIFY(WidgetTestHost::click(done, "BackupCompletedDialogYes"));
        QVERIFY(TestKit::waitFor([&] { return WidgetTestHost::toast() == "Backup created successfully"; }));
        QCOMPARE(m_share->files.size(), 1);
        // The shared file is the temporary archive under its own name. The page is still open
        // here, so the archive is there to be read below.
        QVERIFY(QFileInfo(m_share->files.first()).fileName().startsWith("kovra_backup_"));
        QCOMPARE(m_share->text, QStringLiteral("This is your Kovra app data backup file"));
        QCOMPARE(m_share->subject, QStringLiteral("Kovra Backup File"));
        QVERIFY(ZipReader(m_share->files.first()).isEncrypted());
        // Sharing must not also take the Downloads path, which would reveal a file.
        QVERIFY(TestKit::fileReveal().revealed.isEmpty());
    }

    void creationFailure() {
        StorageService s(Preferences::instance());
        // Gives the backup an API configuration, so that there is a key to look up. It is saved
        // before the failing vault goes in, so the set-up itself does not depend on that vault.
        TestKit::runTask(s.apiConfigs().saveApiConfigs(Json::array({ApiConfigStore::defaultApiConfig()})));
        KeyVault::replace(std::make_unique<FailingVault>());
        WidgetTestHost host;
        BackupSettingsPage *page = openPage(host);
        QVERIFY(WidgetTestHost::click(page, "BackupCreateButton"));
        QVERIFY(answerPassword(QString()));
        QVERIFY(TestKit::waitFor([&] { return WidgetTestHost::toast().startsWith("Failed to create backup: "); }));
        QVERIFY(!WidgetTestHost::dialogOpen("BackupCompletedDialog"));
        // After a failure the page must be usable again: the button comes back without the page
        // being reopened.
        QVERIFY(TestKit::waitFor([&] { return page->findChild<QPushButton *>("BackupCreateButton")->isEnabled(); }));
    }

    // Takes one page through four archives in a row, so it also shows that nothing of an earlier
    // choice, such as its password or its unticked boxes, is left for the next.
    void chooseArchives() {
        const QString plain = archiveOf(QString());
        const QString secret = archiveOf(QStringLiteral("pw"));
        const QString corrupt = m_dir->filePath("corrupt.zip");
        {
            QFile f(corrupt);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("this is a text file");
        }
        WidgetTestHost host;
        BackupSettingsPage *page = openPage(host);
        auto choose = [&](const QString &file) {
            // The fake picker takes its answer from this list, so it is queued before the click
            // that opens the picker.
            TestKit::filePicker().openAnswers << QStringList{file};
            return WidgetTestHost::click(page, "BackupSelectButton");
        };
        // One preview view lives as long as the page and is shown or hidden, so the pointer can be
        // taken once, before there is anything to preview.
        auto *preview = page->findChild<BackupPreviewView *>();

        // Corrupt: no password dialog.
        QVERIFY(choose(corrupt));
        QVERIFY(TestKit::waitFor([&] { return WidgetTestHost::toast().startsWith("Failed to preview backup: "); }));
        QVERIFY(!WidgetTestHost::dialogOpen("BackupPasswordDialog"));
        QVERIFY(!preview->isVisible());

        // Encrypted, a wrong password.
        QVERIFY(choose(secret));
        QVERIFY(answerPassword(QStringLiteral("wrong")));
        QVERIFY(TestKit::waitFor([&] { return WidgetTestHost::toast() == "Incorrect backup password."; }));
        QVERIFY(!preview->isVisible());
        // With no preview to show, the select button must still be there for another try.
        QVERIFY(page->findChild<QPushButton *>("BackupSelectButton")->isVisible());

        // Encrypted, the right one: the toast said so before the dialog.
        QVERIFY(choose(secret));
        QVERIFY(WidgetTestHost::dialog("BackupPasswordDialog"));
        QCOMPARE(WidgetTestHost::toast(), QStringLiteral("This backup is encrypted. Please enter the password."));
        QVERIFY(answerPassword(QStringLiteral("pw")));
        QVERIFY(TestKit::waitFor([&] { return preview->isVisible(); }));
        // The page keeps the accepted password, as the restore has to open the same archive again
        // later.
        QCOMPARE(page->backupPassword(), std::optional<QString>(QStringLiteral("pw")));
        QCOMPARE(labelText(page, "BackupFileName"), QStringLiteral("secret.zip"));
        // archiveOf ran twice, but both times with the chat c1, so both counts are 1.
        QCOMPARE(labelText(page, "BackupSubtitle_chats"), QStringLiteral("Chat record count: 1 (database record: 1)"));
        QVERIFY(page->findChild<QPushButton *>("BackupRestoreButton")->isEnabled());

        // Switch and item box, then Cancel turns everything back.
        page->findChild<QCheckBox *>("BackupSwitch_chats")->click();
        QVERIFY(!page->selection().category("chats"));
        page->findChild<QToolButton *>("BackupListToggle_chats")->click();
        auto *selectAll = page->findChild<QCheckBox *>("BackupSelectAll_chats");
        // No choice has been made for single chats yet, and for this category an empty map counts
        // as everything selected.
        QVERIFY(selectAll->isChecked());
        // The item boxes are not there at once after the list is opened, so the first is waited
        // for before it is clicked.
        QVERIFY(TestKit::waitFor([&] { return page->findChild<QCheckBox *>("BackupItemCheck") != nullptr; }));
        page->findChild<QCheckBox *>("BackupItemCheck")->click();
        QVERIFY(!selectAll->isChecked());
        // Items are keyed by id and title joined by a colon. The single chat is unticked, so its
        // key holds false and select-all, which needs every item, goes off with it.
        QCOMPARE(dumpJson(page->selection().detailedOptions()["chats"]), QStringLiteral("{\"c1:First chat\":false}"));
        selectAll->click();
        // Ticking select-all writes true for each item instead of emptying the map; only Cancel,
        // below, brings back the empty map.
        QCOMPARE(dumpJson(page->selection().detailedOptions()["chats"]), QStringLiteral("{\"c1:First chat\":true}"));
        QVERIFY(WidgetTestHost::click(page, "BackupCancelButton"));
        QVERIFY(!preview->isVisible());
        QVERIFY(page->selection().category("chats"));
        QVERIFY(page->selection().detailedOptions()["chats"].empty());

        // A plain archive opens without a password.
        QVERIFY(choose(plain));
        QVERIFY(TestKit::waitFor([&] { return preview->isVisible(); }));
        // No value, not an empty string: the password of the encrypted archive chosen before must
        // not stay behind.
        QVERIFY(!page->backupPassword());
        QVERIFY(!WidgetTestHost::dialogOpen("BackupPasswordDialog"));
    }

    // An archive of the index and one story.
    QString storyArchive(const char *name, const QByteArray &index) {
        // These helpers stand among the private slots, yet Qt Test does not take them for tests:
        // it runs slots that return void and have no parameters.
        const QString archive = m_dir->filePath(QLatin1String(name));
        ZipWriter w(archive, QString(), QDateTime::currentDateTime());
        w.addData("index.json", index);
        w.addData("stories/s.json", "{\"title\":\"S\"}");
        // Completes the archive before its path is handed out, so the page never opens a
        // half-written file.
        w.finish();
        return archive;
    }

    // Timers the test advances (the 2-second pause before the restart hint).
    static TestKit::DrivenTimers *driveTimers() {
        auto driven = std::make_unique<TestKit::DrivenTimers>();
        // Timers takes over the object and the test keeps a pointer to advance it. The pointer is
        // good until the backend is replaced, which the callers do as their last step.
        TestKit::DrivenTimers *timers = driven.get();
        Timers::replaceBackendForTests(std::move(driven));
        return timers;
    }

    // A preview on the page of an archive made here, for the restore cases.
    BackupPreviewView *previewOf(BackupSettingsPage *page, const QString &archive = {}) {
        // Without an archive of its own a test gets the plain one from archiveOf, and with it the
        // chat that archiveOf leaves in the local store.
        TestKit::filePicker().openAnswers << QStringList{archive.isEmpty() ? archiveOf(QString()) : archive};
        if (!WidgetTestHost::click(page, "BackupSelectButton")) return nullptr;
        auto *preview = page->findChild<BackupPreviewView *>();
        // Null stands for a preview that did not appear in time, so callers check the result
        // before using it.
        return TestKit::waitFor([&] { return preview->isVisible(); }) ? preview : nullptr;
    }

    void restoreDeclinedTouchesNothing_data() {
        QTest::addColumn<int>("answer");
        QTest::newRow("cancel") << int(QDialog::Rejected);
        // Neither Rejected (0) nor Accepted (1): a dialog that ends with some other code must
        // count as a refusal too, so the page may start a restore on Accepted alone.
        QTest::newRow("closed") << 7;
    }
    void restoreDeclinedTouchesNothing() {
        QFETCH(int, answer);
        WidgetTestHost host;
        BackupSettingsPage *page = openPage(host);
        QVERIFY(previewOf(page));
        int calls = 0;
        BackupSettingsPage::setRestoreForTests([&](QString, Json, Json, std::optional<QString>) -> QCoro::Task<bool> {
            ++calls;
            co_return true;
        });
        DialogAwait::setNextAnswer("BackupRestoreConfirm", answer);
        QVERIFY(WidgetTestHost::click(page, "BackupRestoreButton"));
        QVERIFY(TestKit::waitFor([&] { return !page->isRestoring(); }));
        QCOMPARE(calls, 0);
        QVERIFY(page->findChild<QPushButton *>("BackupRestoreButton")->isEnabled());
        // The hook is static and its lambda refers to this test's locals, so it must be gone
        // before they are.
        BackupSettingsPage::setRestoreForTests({});
    }

    void restoreConfirmedRunsAndAsksForRestart() {
        TestKit::DrivenTimers *timers = driveTimers();
        WidgetTestHost host;
        BackupSettingsPage *page = openPage(host);
        QVERIFY(previewOf(page));
        // One category is turned off so that the check below can tell the page's own selection
        // from the defaults.
        page->selection().setCategory("stories", false);
        QString file;
        Json sections, items;
        std::optional<QString> password = QStringLiteral("unset");
        QStringList seen; // status texts while the restore runs
        BackupSettingsPage::setRestoreForTests(
            [&](QString f, Json s, Json i, std::optional<QString> p) -> QCoro::Task<bool> {
                // Nothing is awaited between here and the end, so once the test sees the file
                // name, all the other values are filled in as well.
                file = f;
                sections = s;
                items = i;
                password = p;
                seen << labelText(page, "BackupStatus")
                     << QString::number(page->findChild<QProgressBar *>("BackupProgress")->value());
                co_return true;
            });
        DialogAwait::setNextAnswer("BackupRestoreConfirm", QDialog::Accepted);
        QVERIFY(WidgetTestHost::click(page, "BackupRestoreButton"));
        QVERIFY(TestKit::waitFor([&] { return !file.isEmpty(); }));
        QCOMPARE(seen, QStringList({"Unpacking backup file...", "30"}));
        QCOMPARE(file, page->selectedFile());
        // A category that is turned off stays in the map with the value false; it is not dropped,
        // so the number of sections does not depend on the selection.
        QCOMPARE(int(sections.size()), 13);
        QVERIFY(sections["stories"] == Json(false));
        QCOMPARE(int(items.size()), 11);
        QCOMPARE(password, std::nullopt);
        QVERIFY(TestKit::waitFor([&] { return WidgetTestHost::toast() == "Restore completed!"; }));
        QCOMPARE(labelText(page, "BackupStatus"), QStringLiteral("Restore completed!"));
        // The completion dialog must wait for the pause. With driven timers it cannot pass by
        // itself, so this check does not depend on the machine's speed.
        QVERIFY(!WidgetTestHost::dialogOpen("BackupRestoredDialog"));
        // Moves the driven clock by exactly the page's own pause, which lets the dialog open
        // without a real wait.
        timers->advance(BackupSettingsPage::kRestartHintDelayMs);
        QDialog *done = WidgetTestHost::dialog("BackupRestoredDialog");
        QVERIFY(done);
        QCOMPARE(WidgetTestHost::toast(),
                 QStringLiteral("Please restart the application manually to apply the restored settings."));
        QCOMPARE(
            labelText(done, "BackupRestoredDialogText"),
            QStringLiteral(
                "Backup restored successfully!\n\nPlease close and restart the application manually to apply all changes."));
        QVERIFY(WidgetTestHost::click(done, "BackupRestoredDialogConfirm"));
        QVERIFY(TestKit::waitFor([&] { return !WidgetTestHost::dialogOpen("BackupRestoredDialog"); }));
        // Closing the dialog leaves the archive loaded, so it can be restored again with another
        // selection.
        QVERIFY(page->findChild<BackupPreviewView *>()->isVisible());
        BackupSettingsPage::setRestoreForTests({});
        Timers::replaceBackendForTests(nullptr);
    }

    void restoreFailureKeepsThePreview() {
        WidgetTestHost host;
        BackupSettingsPage *page = openPage(host);
        QVERIFY(previewOf(page));
        BackupSettingsPage::setRestoreForTests(
            [](QString, Json, Json, std::optional<QString>) -> QCoro::Task<bool> { co_return false; });
        DialogAwait::setNextAnswer("BackupRestoreConfirm", QDialog::Accepted);
        QVERIFY(WidgetTestHost::click(page, "BackupRestoreButton"));
        QVERIFY(TestKit::waitFor([&] { return WidgetTestHost::toast() == "Restore failed!"; }));
        QVERIFY(TestKit::waitFor([&] { return page->findChild<QPushButton *>("BackupRestoreButton")->isEnabled(); }));
        QVERIFY(page->findChild<BackupPreviewView *>()->isVisible());
        BackupSettingsPage::setRestoreForTests({});
    }

    // Takes the page away while its restore is still running: the restore may end afterwards, but
    // its result must neither touch the destroyed page nor raise a toast.
    void closingThePageMidRestore() {
        auto host = std::make_unique<WidgetTestHost>();
        BackupSettingsPage *page = openPage(*host);
        QVERIFY(previewOf(page));
        bool started = false;
        // Shared between the test and the coroutine, which polls it every 10 ms, so the flag stays
        // valid for whichever of the two lasts longer.
        auto release = std::make_shared<bool>(false);
        // The restore ends only once its page is gone, however slow the machine.
        BackupSettingsPage::setRestoreForTests(
            [&started, release](QString, Json, Json, std::optional<QString>) -> QCoro::Task<bool> {
                started = true;
                while (!*release) co_await QCoro::sleepFor(std::chrono::milliseconds(10));
                co_return true;
            });
        DialogAwait::setNextAnswer("BackupRestoreConfirm", QDialog::Accepted);
        QVERIFY(WidgetTestHost::click(page, "BackupRestoreButton"));
        QVERIFY(TestKit::waitFor([&] { return started; }));
        // A QPointer turns null when its object is destroyed. That makes it possible to wait for
        // the real end of the page, as pop need not delete it at once.
        QPointer<BackupSettingsPage> guard(page);
        host->nav->pop();
        QVERIFY(TestKit::waitFor([&] { return guard.isNull(); }));
        *release = true;
        // Not a condition wait: lets the restore's task end after its page.
        QTest::qWait(100);
        QCOMPARE(WidgetTestHost::toast(), QString());
        // Cleared after the wait, not before: the coroutine reaches its captures through the
        // lambda kept in the hook, so the lambda has to last until the task is over.
        BackupSettingsPage::setRestoreForTests({});
    }

    void restoreEndToEnd() {
        WidgetTestHost host;
        BackupSettingsPage *page = openPage(host);
        QVERIFY(previewOf(page));
        // The archive's chat is here already: the restore keeps the local one and succeeds.
        DialogAwait::setNextAnswer("BackupRestoreConfirm", QDialog::Accepted);
        QVERIFY(WidgetTestHost::click(page, "BackupRestoreButton"));
        QVERIFY(TestKit::waitFor([&] { return WidgetTestHost::toast() == "Restore completed!"; }, TestKit::kPatienceMs));
        // The toast alone does not mark the end of the work, so the page is kept until it says
        // itself that it is no longer restoring.
        QVERIFY(TestKit::waitFor([&] { return !page->isRestoring(); }, TestKit::kPatienceMs));
    }

    // An archive that fails the restore's check (an index without its file list): the toast
    // says what failed and that nothing was restored.
    void failedRestoreSaysWhy() {
        // The index offers a preference and the archive holds a story. Both could be written, so
        // the checks at the end can show that the failed check stopped either from being touched.
        const QString archive = storyArchive("nofiles.zip", "{\"shared_preferences\":{\"custom_prompts\":{\"type\":"
                                                            "\"String\",\"value\":\"{}\"}}}");
        WidgetTestHost host;
        BackupSettingsPage *page = openPage(host);
        QVERIFY(previewOf(page, archive));
        DialogAwait::setNextAnswer("BackupRestoreConfirm", QDialog::Accepted);
        QVERIFY(WidgetTestHost::click(page, "BackupRestoreButton"));
        QVERIFY(TestKit::waitFor([&] { return !page->isRestoring(); }));
        const QString toast = WidgetTestHost::toast();
        QVERIFY2(toast.startsWith("Restore failed!\n\nRestore failed while checking the backup: Backup index has no "
                                  "file list"),
                 qPrintable(toast));
        QVERIFY2(toast.contains("Restored: nothing."), qPrintable(toast));
        QCOMPARE(labelText(page, "BackupStatus"), QStringLiteral("Restore failed!"));
        QVERIFY(!QFileInfo::exists(DataRoot::documentsRoot() + "/stories/s.json"));
        // An empty string means that the preference was never set: the archive would have set it
        // to {}.
        QCOMPARE(Preferences::instance().getString("custom_prompts"), QString());
    }

    // A damaged database is shown as such and left out: the rest of the archive restores.
    void damagedDatabaseIsNotOffered() {
        const QString database = m_dir->filePath("random.db");
        {
            QFile f(database);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QByteArray bytes(32 * 1024, Qt::Uninitialized);
            // A fixed formula fills the file, so every run tests the same bytes. The first is 13
            // and the second (7919 + 13) % 251 = 151, which is not how an SQLite file begins.
            for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 7919 + 13) % 251);
            f.write(bytes);
        }
        const QString archive = m_dir->filePath("damaged.zip");
        {
            // The writer has a scope of its own, so the archive is finished and closed before the
            // page opens it.
            ZipWriter w(archive, QString(), QDateTime::currentDateTime());
            w.addData("index.json", "{\"files\":[\"stories/s.json\"]}");
            w.addData("stories/s.json", "{\"title\":\"S\"}");
            w.addFile("database/kovra_chat.db", database);
            w.finish();
        }
        WidgetTestHost host;
        BackupSettingsPage *page = openPage(host);
        BackupPreviewView *preview = previewOf(page, archive);
        QVERIFY(preview);
        // The damaged state has its own text in the place where a readable database shows Yes.
        QCOMPARE(labelText(preview, "BackupHasDatabase"), QStringLiteral("Damaged"));
        QVERIFY(labelText(preview, "BackupDatabaseDamagedNote").contains("file is not a database"));
        // The usual note about the database must give way to the one about the damage, not stand
        // beside it.
        QVERIFY(!preview->findChild<QLabel *>("BackupDatabaseNote"));
        DialogAwait::setNextAnswer("BackupRestoreConfirm", QDialog::Accepted);
        QVERIFY(WidgetTestHost::click(page, "BackupRestoreButton"));
        QVERIFY(TestKit::waitFor([&] { return WidgetTestHost::toast() == "Restore completed!"; }));
        QVERIFY(QFileInfo::exists(DataRoot::documentsRoot() + "/stories/s.json"));
        QVERIFY(TestKit::waitFor([&] { return !page->isRestoring(); }));
    }

    // A restore that succeeds but leaves something out says what and why: under the preview,
    // where it stays, and in the completion dialog; the preview said so before.
    void restoreThatLeavesSomethingOutSaysSo() {
        TestKit::DrivenTimers *timers = driveTimers();
        // A local role is stored first, so the test can tell a value left alone from one that was
        // emptied or replaced.
        Preferences::instance().setString("role_configs", "[{\"id\":\"r0\",\"name\":\"Local\"}]");
        // The archived value is the text {}, a map where a list of roles is expected; the story
        // beside it is in order and must still be restored.
        const QString archive = storyArchive("roles.zip",
                                             "{\"shared_preferences\":{\"role_configs\":{\"type\":"
                                             "\"String\",\"value\":\"{}\"}},\"files\":[\"stories/s.json\"]}");
        WidgetTestHost host;
        BackupSettingsPage *page = openPage(host);
        BackupPreviewView *preview = previewOf(page, archive);
        QVERIFY(preview);
        const QString said =
            "Roles (role_configs) cannot be restored: the archived value is not a list; the local value stays as it is.";
        // A value that is not a list counts as no roles at all, and the note below it gives the
        // reason for the 0.
        QCOMPARE(labelText(preview, "BackupSubtitle_roleConfigs"), QStringLiteral("Role count: 0"));
        QCOMPARE(labelText(preview, "BackupNote_roleConfigs"), said);
        DialogAwait::setNextAnswer("BackupRestoreConfirm", QDialog::Accepted);
        QVERIFY(WidgetTestHost::click(page, "BackupRestoreButton"));
        QVERIFY(TestKit::waitFor([&] { return WidgetTestHost::toast() == "Restore completed!"; }));
        QVERIFY(QFileInfo::exists(DataRoot::documentsRoot() + "/stories/s.json"));
        QCOMPARE(Preferences::instance().getString("role_configs"),
                 QStringLiteral("[{\"id\":\"r0\",\"name\":\"Local\"}]"));
        // The label is looked up after the restore and kept, because the last check needs the same
        // label once the dialog has been closed.
        auto *notes = page->findChild<QLabel *>("BackupRestoreNotes");
        QVERIFY(notes && notes->isVisible());
        QCOMPARE(notes->text(), "Not restored:\n" + said);
        timers->advance(BackupSettingsPage::kRestartHintDelayMs);
        QDialog *done = WidgetTestHost::dialog("BackupRestoredDialog");
        QVERIFY(done);
        QCOMPARE(labelText(done, "BackupRestoredDialogNotes"), "Not restored:\n" + said);
        QVERIFY(WidgetTestHost::click(done, "BackupRestoredDialogConfirm"));
        QVERIFY(TestKit::waitFor([&] { return !WidgetTestHost::dialogOpen("BackupRestoredDialog"); }));
        QVERIFY(TestKit::waitFor([&] { return !page->isRestoring(); }));
        QVERIFY(notes->isVisible()); // until the next restore or archive
        Timers::replaceBackendForTests(nullptr);
    }

    // A knowledge book over its bound beside one that fits: the preview names it under its
    // category and offers the other alone; once restored, the page and the completion dialog
    // name it too.
    void leftOutBookIsNamedWhenDone_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("said");
        // The size and the bound read the same, since one byte over 64 MB disappears in two
        // decimals: 67,108,865 / 1,048,576 is shown as 64.00.
        QTest::newRow("English") << "en"
                                 << "vectorBook/big.txt (64.00 MB) is left out: a knowledge book may hold at most "
                                    "64.00 MB.";
        QTest::newRow("Chinese") << "zh"
                                 << QString::fromUtf8(
                                        "vectorBook/big.txt（64.00 MB）不予恢复：知识库文件最大为 64.00 MB。");
    }
    void leftOutBookIsNamedWhenDone() {
        QFETCH(QString, language);
        QFETCH(QString, said);
        QVERIFY(WidgetTestHost::language(language));
        const bool zh = language == "zh";
        TestKit::DrivenTimers *timers = driveTimers();
        const QString archive = m_dir->filePath("books.zip");
        {
            const QString zeros = m_dir->filePath("zeros");
            QFile f(zeros);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // One byte over the bound, 67,108,865 in all, is the smallest size that is refused.
            // Growing an empty file by resize fills it with zeros, so no such buffer is needed in
            // memory.
            QVERIFY(f.resize((qint64(64) << 20) + 1));
            // Closed before the writer reads the file by its path.
            f.close();
            ZipWriter w(archive, QString(), QDateTime::currentDateTime());
            w.addData("index.json", "{\"files\":[\"vectorBook/small.txt\",\"vectorBook/big.txt\"]}");
            w.addData("vectorBook/small.txt", "small book");
            w.addFile("vectorBook/big.txt", zeros);
            w.finish();
        }
        WidgetTestHost host;
        BackupSettingsPage *page = openPage(host);
        BackupPreviewView *preview = previewOf(page, archive);
        QVERIFY(preview);
        QCOMPARE(labelText(preview, "BackupNote_knowledgeBooks"), said);
        DialogAwait::setNextAnswer("BackupRestoreConfirm", QDialog::Accepted);
        QVERIFY(WidgetTestHost::click(page, "BackupRestoreButton"));
        const QString completed = zh ? QString::fromUtf8("恢复完成！") : QStringLiteral("Restore completed!");
        // The archive holds a file of over 64 MB, so this wait is given the longer limit.
        QVERIFY(TestKit::waitFor([&] { return WidgetTestHost::toast() == completed; }, TestKit::kPatienceMs));
        QCOMPARE(TestKit::bytesOf(DataRoot::documentsRoot() + "/vectorBook/small.txt"), QByteArray("small book"));
        QVERIFY(!QFileInfo::exists(DataRoot::documentsRoot() + "/vectorBook/big.txt"));
        // The same sentence as in the preview, under a heading. The page and the dialog must both
        // show exactly this text, in the language that was chosen.
        const QString notes = (zh ? QString::fromUtf8("以下内容未恢复：") : QStringLiteral("Not restored:")) + "\n" +
                              said;
        QCOMPARE(labelText(page, "BackupRestoreNotes"), notes);
        timers->advance(BackupSettingsPage::kRestartHintDelayMs);
        QDialog *done = WidgetTestHost::dialog("BackupRestoredDialog");
        QVERIFY(done);
        QCOMPARE(labelText(done, "BackupRestoredDialogNotes"), notes);
        QVERIFY(WidgetTestHost::click(done, "BackupRestoredDialogConfirm"));
        QVERIFY(TestKit::waitFor([&] { return !page->isRestoring(); }));
        Timers::replaceBackendForTests(nullptr);
        QVERIFY(WidgetTestHost::language("en"));
    }

    // A knowledge book's size in its row: the kilobytes, and from a megabyte on the larger unit.
    void knowledgeBookSizes_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("line");
        // Below a megabyte the kilobytes stand alone; the rows after it add the larger unit: 2048
        // / 1024 = 2.00 MB, and 1,048,576 / 1024 / 1024 = 1.00 GB.
        QTest::newRow("small") << "en"
                               << "1.50 KB"
                               << "Size: 1.50 KB";
        QTest::newRow("megabytes") << "en"
                                   << "2048.00 KB"
                                   << "Size: 2048.00 KB (2.00 MB)";
        QTest::newRow("a gigabyte") << "en"
                                    << "1048576.00 KB"
                                    << "Size: 1048576.00 KB (1.00 GB)";
        // The Chinese line differs in more than its words: it uses full-width brackets with no
        // space before them, around 3072 / 1024 = 3.00 MB.
        QTest::newRow("Chinese") << "zh"
                                 << "3072.00 KB" << QString::fromUtf8("大小: 3072.00 KB（3.00 MB）");
    }
    void knowledgeBookSizes() {
        QFETCH(QString, language);
        QFETCH(QString, size);
        QFETCH(QString, line);
        QVERIFY(WidgetTestHost::language(language));
        Json book{{"id", "b"}, {"fileName", "b.txt"}, {"type", "txt"}, {"size", size.toStdString()}};
        // Asks for the row's text directly, without a page. value(1) gives an empty string if
        // there is no second line, so a missing line fails the comparison instead of reading past
        // the end.
        QCOMPARE(BackupPreviewTexts::itemRow("knowledgeBooks", book).lines.value(1), line);
    }

    void noArchiveChosen() {
        WidgetTestHost host;
        BackupSettingsPage *page = openPage(host);
        QVERIFY(previewOf(page));
        QVERIFY(WidgetTestHost::click(page, "BackupCancelButton"));
        // The preview's button, hidden once the archive is forgotten, still refuses to run.
        QVERIFY(WidgetTestHost::click(page, "BackupRestoreButton"));
        QCOMPARE(WidgetTestHost::toast(), QStringLiteral("Please select a backup file"));
        QVERIFY(!page->isRestoring());
    }

    void previewBlockTexts() {
        WidgetTestHost host;
        // The view works on the selection it is given and does not keep its own, so the click at
        // the end can be checked here.
        BackupSelection selection;
        auto *view = new BackupPreviewView(selection);
        host.nav->push(view);
        // The numbers are chosen to tell the sources apart: 12 chats in the database, 10 chat
        // files and a single listed chat. The size is 1.5 times 1,048,576 bytes and so reads 1.50
        // MB; the time is shown without seconds.
        Json preview = J("{'timestamp':'2024-03-05T09:07:00.123','size':1572864,'dbChatCount':12,"
                         "'homeSettings':[{},{},{}],'kvdata':[{'id':1},{'id':2},{'id':3}],'chats':[{'id':'1'}],"
                         "'fileChatIds':['1','2','3','4','5','6','7','8','9','10']}");
        view->setPreview(preview, "a.zip");
        QCOMPARE(labelText(view, "BackupFileSize"), QStringLiteral("1.50 MB"));
        QCOMPARE(labelText(view, "BackupCreateTime"), QStringLiteral("2024-03-05 09:07"));
        // Without the hasDatabase flag nothing about a database is shown, even though the preview
        // already carries a count of 12.
        QVERIFY(!view->findChild<QLabel *>("BackupHasDatabase"));
        QVERIFY(!view->findChild<QWidget *>("BackupChatsDatabaseBox"));
        // The space before the closing bracket belongs to this text; the notepad line below has
        // none.
        QCOMPARE(labelText(view, "BackupSubtitle_homeSettings"), QString::fromUtf8("Home settings: （3 ）"));
        QCOMPARE(labelText(view, "BackupSubtitle_kvdata"), QString::fromUtf8("Notepad data: （3）"));
        preview["hasDatabase"] = true;
        view->setPreview(preview, "a.zip");
        QCOMPARE(labelText(view, "BackupHasDatabase"), QStringLiteral("Yes"));
        // Compares dbChatCount, 12, with the 10 entries of fileChatIds; the one chat in the chats
        // list plays no part.
        QCOMPARE(labelText(view, "BackupChatsWarning"),
                 QStringLiteral("Database has 12 chats, file system has 10 chats"));
        preview["dbChatCount"] = 10;
        view->setPreview(preview, "a.zip");
        QVERIFY(view->findChild<QWidget *>("BackupChatsDatabaseBox"));
        // With 10 on both sides the box stays and the warning goes. setPreview replaces what the
        // call before it showed, so labels are looked up anew after each call.
        QVERIFY(!view->findChild<QLabel *>("BackupChatsWarning"));
        preview["homeSettings"] = Json::array();
        // A missing key and an empty list must both read as 0.
        preview.erase("kvdata");
        view->setPreview(preview, "a.zip");
        QCOMPARE(labelText(view, "BackupSubtitle_homeSettings"), QString::fromUtf8("Home settings: （0 ）"));
        QCOMPARE(labelText(view, "BackupSubtitle_kvdata"), QString::fromUtf8("Notepad data: （0）"));
        // Empty maps: select-all unticked for the three, ticked for API configurations.
        preview = J("{'apiConfigs':[{'id':'a','name':'X'}],'momentsConfigs':[{'id':'moments_config','name':'M'}]}");
        view->setPreview(preview, "a.zip");
        QVERIFY(view->findChild<QCheckBox *>("BackupSelectAll_apiConfigs")->isChecked());
        QVERIFY(!view->findChild<QCheckBox *>("BackupSelectAll_momentsConfigs")->isChecked());
        view->findChild<QCheckBox *>("BackupSelectAll_momentsConfigs")->click();
        // Ticking select-all fills the map that was empty, with the configuration's id and name as
        // the key, as for the chats.
        QCOMPARE(dumpJson(selection.detailedOptions()["momentsConfigs"]), QStringLiteral("{\"moments_config:M\":true}"));
    }
};

// The .moc file has to be included below because the class with Q_OBJECT is declared in this
// source file and not in a header; without it the class has no meta-object and the test does not
// link.
KOVRA_TEST_MAIN(TestBackupPage)
#include "tst_backup_page.moc"
