// The Settings tab's own pages as a person sees them, in English and Chinese: the recycle bin
// (both tabs, filled and empty) and its conflict question, the discovery sources with their
// dialogs, About over the gradient, the acknowledgements and a licence, the Lab page and the
// tab's new rows.

#include "Fakes.h"
#include "ScreenShots.h"
#include "TaskWait.h"
#include "WidgetTestHost.h"
#include "core/Deployment.h"
#include "core/FireAndForget.h"
#include "pages/settings/SettingsPages.h"
#include "pages/settings/about/AboutPage.h"
#include "pages/settings/about/AcknowledgementsPage.h"
#include "pages/settings/about/LabSettingsPage.h"
#include "pages/settings/discovery/HomeSettingsPage.h"
#include "pages/settings/recycle_bin/RecycleBinPage.h"
#include "pages/settings/tab/ApiSettingsPage.h"
#include "pages/settings/tab/ShellSettingsEntries.h"
#include "platform/Preferences.h"
#include "services/storage/RecycleBinService.h"
#include "services/storage/StorageService.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/navigation/SettingsEntries.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QToolButton>

using namespace WidgetTest;

namespace {

// Photographs the Settings pages one after another in a single window, with one full pass per
// language. Each page is pushed on the navigator, waited for, photographed and popped, so the
// order of the steps decides what lies beneath. The recycle bin gets its content from JSON files
// written straight into its folder, first absent and then filled. Flows that stop at a dialog are
// started without waiting, so the test can photograph the dialog and answer it. The clock, version
// and source addresses are fixed before the window is built.
void writeBin(const QString &name, const Json &record) {
    const QString dir = RecycleBinService::instance().folder();
    // Creates the folder with its parents when the fresh home does not have it yet; opening the
    // file would fail otherwise.
    QDir().mkpath(dir);
    QFile f(dir + QLatin1Char('/') + name);
    if (f.open(QIODevice::WriteOnly)) f.write(dumpJson(record).toUtf8());
}

// Measured from the clock set in screens(), 16:00 on 5 March, the first conversation was deleted
// 20 minutes ago, the role 28 hours ago and the second conversation three days and seven hours
// ago. The second conversation has no title and an empty last message, which shows how the page
// fills such a row.
void fillBin() {
    writeBin(QStringLiteral("c1_1.json"), Json{{"id", "c1"},
                                               {"title", "Evening walk with Luna"},
                                               {"last_message", "See you tomorrow by the lake, then."},
                                               {"deleted_at", "2025-03-05T15:40:00.000"},
                                               {"type", "conversation"}});
    writeBin(
        QStringLiteral("c2_2.json"),
        Json{{"id", "c2"}, {"last_message", ""}, {"deleted_at", "2025-03-02T09:00:00.000"}, {"type", "conversation"}});
    writeBin(QStringLiteral("role_r1_3.json"), Json{{"id", "r1"},
                                                    {"name", "Luna"},
                                                    {"desp", "A calm astronomer who loves long walks."},
                                                    {"deleted_at", "2025-03-04T12:00:00.000"},
                                                    {"type", "role"}});
}

} // namespace

class TestSettingsPagesScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<WidgetTestHost> m_host;

    void shoot(QWidget *w, const QString &name) { QVERIFY(ScreenShots::shoot(w, name)); }

private slots:
    void initTestCase() {
        // Entries and features are registered once for the whole program, before the first page is
        // built.
        ScreenShots::setUp(QColor(0xFFD4AF37));
        SettingsEntries::registerShellEntries();
        SettingsPages::registerFeatures();
    }
    void cleanup() {
        // Runs after a failed row too, so the version override is cleared even when screens()
        // stopped early.
        m_host.reset();
        AboutPage::setVersionForTests(std::nullopt, std::nullopt);
    }

    void screens_data() { ScreenShots::bothLanguages(); }
    void screens() {
        QFETCH(QString, language);
        // A new home keeps the bin files, the saved chat and the added source of the English row
        // out of the Chinese one.
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage(language));
        // With a fixed local time, the ages of the deleted items are the same on every run.
        TestKit::clock().setLocal(QDateTime(QDate(2025, 3, 5), QTime(16, 0)));
        Deployment::setValueForTests("card_hub_base_url_en", QStringLiteral("https://hub.example/en/oc"));
        Deployment::setValueForTests("card_hub_base_url_zh", QStringLiteral("https://hub.example/zh/oc"));
        // Comes after both addresses are set, so that a default source worked out from earlier
        // values is not kept.
        HomeSettingsPage::resetDefaultForTests();
        AboutPage::setVersionForTests(QStringLiteral("1.2.3"), QStringLiteral("45"));
        m_host = std::make_unique<WidgetTestHost>(QSize(420, 820));
        QWidget *window = m_host->window.get();

        // The tab's rows, Advanced Settings open, Lab shown.
        Preferences::instance().setBool(QStringLiteral("lab_enabled"), true);
        // The Lab preference above has to be set before the tab is built for its row to be among
        // the entries.
        auto *tab = new ApiSettingsPage;
        m_host->nav->push(tab, QStringLiteral("/"));
        TestKit::wait(tab->waitInitialized());
        QVERIFY(click(tab, QStringLiteral("AdvancedSettingsToggle")));
        // The extra rows are not assumed to be there when the click returns, so the entries are
        // polled until there are at least four.
        QVERIFY(TestKit::waitFor([&] { return tab->entryTexts().size() >= 4; }));
        auto *scroll = tab->findChild<QScrollArea *>();
        // Scrolls to the very end, where the opened rows are.
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        shoot(window, QStringLiteral("settings_rows_%1").arg(language));

        // The recycle bin, empty.
        auto *emptyBin = new RecycleBinPage;
        m_host->nav->push(emptyBin, QStringLiteral("/settings/recycle_bin"));
        QVERIFY(TestKit::waitFor([&] { return !emptyBin->isLoading(); }));
        shoot(window, QStringLiteral("recycle_bin_empty_conversations_%1").arg(language));
        // Index 1 is the roles tab; a new page starts on the conversations.
        emptyBin->findChild<QTabBar *>(QStringLiteral("RecycleBinTabs"))->setCurrentIndex(1);
        shoot(window, QStringLiteral("recycle_bin_empty_roles_%1").arg(language));
        m_host->nav->pop();

        // Filled, and the conflict question.
        fillBin();
        StorageService storage(Preferences::instance());
        // This stored chat has the same id, c1, as a conversation in the bin, and that is what
        // makes the restore ask about a conflict.
        Json existing{{"id", "c1"}, {"title", "Evening walk"}};
        TestKit::wait(storage.chats().saveChatRecord(existing));
        auto *bin = new RecycleBinPage;
        m_host->nav->push(bin, QStringLiteral("/settings/recycle_bin"));
        QVERIFY(TestKit::waitFor([&] { return !bin->isLoading(); }));
        shoot(window, QStringLiteral("recycle_bin_conversations_%1").arg(language));
        // The first question of the restore is answered in advance, so the conflict dialog is the
        // one that stays open.
        DialogAwait::setNextAnswer(QStringLiteral("RecycleBinRestoreDialog"), QDialog::Accepted);
        // The task cannot finish until the conflict dialog is answered, so waiting for it here
        // would never reach the click below. Index 0 has to be c1, the more recently deleted
        // conversation, because c2 has no stored counterpart.
        fireAndForget(bin->restoreConversation(bin->deletedConversations()[0]));
        QDialog *conflict = dialog(QStringLiteral("RecycleBinConflictDialog"));
        QVERIFY(conflict);
        shoot(conflict, QStringLiteral("recycle_bin_conflict_%1").arg(language));
        QVERIFY(click(conflict, QStringLiteral("RecycleBinConflictCancel")));
        // Lets the restore task run to its end after the cancel, before the page is used again.
        QVERIFY(TestKit::flushEvents());
        bin->findChild<QTabBar *>(QStringLiteral("RecycleBinTabs"))->setCurrentIndex(1);
        shoot(window, QStringLiteral("recycle_bin_roles_%1").arg(language));
        m_host->nav->pop();

        // Discovery sources and their dialogs.
        auto *sources = new HomeSettingsPage;
        m_host->nav->push(sources, QStringLiteral("/settings/discovery_sources"));
        shoot(window, QStringLiteral("discovery_sources_%1").arg(language));
        // Started without waiting for the same reason as the restore: the task ends only once the
        // dialog is closed.
        fireAndForget(sources->showAddDialog());
        QDialog *add = dialog(QStringLiteral("HomeSettingsUrlDialog"));
        QVERIFY(add);
        add->findChild<QLineEdit *>(QStringLiteral("HomeSettingsUrlField"))
            ->setText(QStringLiteral("https://cards.example/oc"));
        shoot(add, QStringLiteral("discovery_sources_add_%1").arg(language));
        QVERIFY(click(add, QStringLiteral("HomeSettingsUrlSave")));
        // Two addresses are the one present from the start and the one just typed in.
        QVERIFY(TestKit::waitFor([&] { return sources->apiUrls().size() == 2; }));
        // The page is handed over as a parameter because a coroutine copies its parameters into
        // its own frame. A capture would live in the lambda object, a temporary that is gone after
        // this statement while the task still waits on the dialog. The QPointer turns null if the
        // page is destroyed before the task starts.
        fireAndForget([](QPointer<HomeSettingsPage> p) -> QCoro::Task<> {
            if (p) co_await p->confirmDelete();
        }(sources));
        QDialog *confirm = dialog(QStringLiteral("HomeSettingsDeleteDialog"));
        QVERIFY(confirm);
        shoot(confirm, QStringLiteral("discovery_sources_delete_%1").arg(language));
        // Rejecting leaves the deletion unconfirmed.
        confirm->reject();
        QVERIFY(TestKit::flushEvents());
        m_host->nav->pop();

        // About over the gradient, the acknowledgements and one licence.
        ToastUtils::clearSnackBars();
        auto *about = new AboutPage;
        m_host->nav->push(about, QStringLiteral("/settings/about"));
        // The version text is filled in after the page is built, so the picture waits for it.
        QVERIFY(TestKit::waitFor([&] { return about->versionText().contains(QStringLiteral("1.2.3")); }));
        shoot(window, QStringLiteral("about_%1").arg(language));
        QVERIFY(click(about, QStringLiteral("AboutAcknowledgements")));
        AcknowledgementsPage *thanks = nullptr;
        // The condition both stores and tests the pointer, so thanks is set exactly when the wait
        // succeeds.
        QVERIFY(TestKit::waitFor([&] { return (thanks = window->findChild<AcknowledgementsPage *>()) != nullptr; }));
        shoot(window, QStringLiteral("acknowledgements_%1").arg(language));
        QVERIFY(click(thanks, QStringLiteral("LicenseChip_mit")));
        QDialog *license = dialog(QStringLiteral("LicenseDialog"));
        QVERIFY(license);
        shoot(license, QStringLiteral("license_dialog_%1").arg(language));
        license->accept();
        QVERIFY(TestKit::flushEvents());
        // Two pages are open here, the acknowledgements over About, so it takes two pops to get
        // back to the tab.
        m_host->nav->pop();
        m_host->nav->pop();

        auto *lab = new LabSettingsPage;
        m_host->nav->push(lab, QStringLiteral("/settings/lab"));
        QVERIFY(TestKit::waitFor([&] { return lab->isReady(); }));
        shoot(window, QStringLiteral("lab_settings_%1").arg(language));
        // The addresses belong to the whole program, not to the window. They are dropped at the
        // end of the row, and the next row sets them again at its start.
        Deployment::setValueForTests("card_hub_base_url_en", std::nullopt);
        Deployment::setValueForTests("card_hub_base_url_zh", std::nullopt);
    }
};

KOVRA_TEST_MAIN(TestSettingsPagesScreen)
#include "tst_settings_pages_screen.moc"
