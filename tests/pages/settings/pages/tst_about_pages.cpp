// About, acknowledgements, Lab and the gradient behind them; the Settings tab's new rows and
// the version gesture that shows the Lab row, end to end.

#include "Fakes.h"
#include "TaskWait.h"
#include "WidgetTestHost.h"
#include "core/FireAndForget.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/chat_list/ChatRecordDialog.h"
#include "pages/settings/SettingsPages.h"
#include "pages/settings/about/AboutPage.h"
#include "pages/settings/about/AcknowledgementsPage.h"
#include "pages/settings/about/LabSettingsPage.h"
#include "pages/settings/tab/ApiSettingsPage.h"
#include "pages/settings/tab/ShellSettingsEntries.h"
#include "platform/Assets.h"
#include "platform/Preferences.h"
#include "services/storage/StorageService.h"
#include "widgets/layout/AnimatedGradientBackground.h"
#include "widgets/navigation/SettingsEntries.h"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

using namespace WidgetTest;

namespace {

// A flag that was never stored reads as false, so a fresh home counts as having the Lab hidden.
bool labStored() { return Preferences::instance().readBool(QStringLiteral("lab_enabled")).valueOr(false); }

// Clicks the version button and moves the test clock 300 ms on after each click. Five taps
// therefore span 1200 ms from first to last, and the clock stands 300 ms past the last one on
// return, which adds to any pause the caller makes next. The page must already have its version
// button.
void tap(AboutPage *page, int times) {
    auto *version = page->findChild<QPushButton *>(QStringLiteral("AboutVersion"));
    for (int i = 0; i < times; ++i) {
        version->click();
        TestKit::clock().advanceMs(300);
    }
}

} // namespace

// Every test and data row gets a fresh home, pinned version numbers and its own window host, while
// the settings rows are registered once and shared by all of them.
class TestAboutPages : public QObject {
    Q_OBJECT

    std::unique_ptr<WidgetTestHost> m_host;

private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        SettingsEntries::registerShellEntries();
        SettingsPages::registerFeatures();
        // The backup row's stand-in, for the Lab row's place.
        SettingsEntries::add(
            {SettingsEntries::Backup, [] { return QStringLiteral("Backup & Restore"); }, [](QWidget *) {}, {}, {}});
    }
    // Runs before each data row as well as each test. The fresh home drops flags such as
    // lab_enabled left by an earlier test, and English is the starting language that data-driven
    // tests switch away from afterwards.
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
        AboutPage::setVersionForTests(QStringLiteral("1.2.3"), QStringLiteral("45"));
        m_host = std::make_unique<WidgetTestHost>();
    }
    // The host and the pages on it go before the overrides are lifted. The licence folder has to
    // be reset because licenceDialog points it at a temporary directory that is gone once that
    // test ends.
    void cleanup() {
        m_host.reset();
        AboutPage::setVersionForTests(std::nullopt, std::nullopt);
        AcknowledgementsPage::setLicenseFolderForTests(std::nullopt);
    }

    // The points fit an ellipse around (200, 500) with radii 200 and 500: begin lies at the angle
    // 2·3.14·t and end 3.14 further on. At t = 0.25 the angle is 1.57, so begin is 200 +
    // 200·cos(1.57) = 200.16 across and 500 + 500·sin(1.57) = 1000 down.
    void gradientAxis_data() {
        QTest::addColumn<double>("t");
        QTest::addColumn<QPointF>("begin");
        QTest::addColumn<QPointF>("end");
        QTest::newRow("0") << 0.0 << QPointF(400, 500) << QPointF(0, 500.80);
        QTest::newRow("0.25") << 0.25 << QPointF(200.16, 1000) << QPointF(199.52, 0);
        // The end point is left empty here because it is compared just for t below 0.5.
        QTest::newRow("0.5") << 0.5 << QPointF(0, 500.796) << QPointF();
    }
    void gradientAxis() {
        QFETCH(double, t);
        QFETCH(QPointF, begin);
        QFETCH(QPointF, end);
        const QLineF axis = AnimatedGradientBackground::axis(t, QRectF(0, 0, 400, 1000));
        // The expected points are rounded to two decimals, such as 500.80 for 500.796, so each
        // coordinate may be off by less than 0.01. That is still tight enough to tell 3.14 from
        // the true pi, which would give 500 there.
        const auto near = [](QPointF a, QPointF b) { return qAbs(a.x() - b.x()) < 0.01 && qAbs(a.y() - b.y()) < 0.01; };
        QVERIFY2(near(axis.p1(), begin), qPrintable(QStringLiteral("%1,%2").arg(axis.p1().x()).arg(axis.p1().y())));
        if (t < 0.5)
            QVERIFY2(near(axis.p2(), end), qPrintable(QStringLiteral("%1,%2").arg(axis.p2().x()).arg(axis.p2().y())));
        // The constant is 3.14: half a turn leaves y of the begin at 500 + 500·sin(3.14).
        if (t == 0.5) QVERIFY(qAbs(axis.p1().y() - 500.796) < 0.001);
    }

    void gradientLook() {
        const QList<QColor> stops = AnimatedGradientBackground::colours();
        QCOMPARE(stops.size(), 4);
        // The value is read as alpha, red, green, blue: 0x33 is 51 of 255, so each stop is 20%
        // opaque. The last stop repeats the first.
        QCOMPARE(stops[0].rgba(), 0x33FF6B6Bu);
        QCOMPARE(stops[1].rgba(), 0x334ECDC4u);
        QCOMPARE(stops[2].rgba(), 0x3345B7D1u);
        QCOMPARE(stops[3].rgba(), 0x33FF6B6Bu);
        AnimatedGradientBackground view(new QWidget);
        QCOMPARE(view.animation().duration(), 8000);
        // In Qt a loop count of -1 repeats until the animation is stopped.
        QCOMPARE(view.animation().loopCount(), -1);
        QCOMPARE(view.animation().easingCurve().type(), QEasingCurve::InOutSine);
        QCOMPARE(view.animation().state(), QAbstractAnimation::Stopped); // until shown
        view.resize(100, 100);
        view.show();
        QCOMPARE(view.animation().state(), QAbstractAnimation::Running);
        // A value above 0 proves that the animation drives the view, which the running state alone
        // does not.
        QVERIFY(TestKit::waitFor([&] { return view.value() > 0; }));
    }

    // Until the version is loaded both placeholders are empty, which leaves two spaces and a bare
    // pair of brackets in the line.
    void versionLine_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("en") << "en"
                            << "Version  ()"
                            << "Version 1.2.3 (45)";
        QTest::newRow("zh") << "zh"
                            << "版本  ()"
                            << "版本 1.2.3 (45)";
    }
    void versionLine() {
        QFETCH(QString, language);
        QFETCH(QString, before);
        QFETCH(QString, after);
        QVERIFY(TestKit::switchLanguage(language));
        auto *page = new AboutPage;
        // No event has been processed since the page was built, so this catches the text before
        // the version arrives.
        QCOMPARE(page->findChild<QPushButton *>(QStringLiteral("AboutVersion"))->text(), before);
        m_host->nav->push(page, QStringLiteral("/settings/about"));
        QVERIFY(TestKit::waitFor([&] { return page->versionText() == after; }));
        QCOMPARE(page->findChild<QPushButton *>(QStringLiteral("AboutVersion"))->text(), after);
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("AboutTagline"))->text(),
                 language == "zh" ? QStringLiteral("zezidaRAzu") : QStringLiteral("Truly your AI friend"));
        // The headline is the same word in both languages, unlike the tagline.
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("AboutHeadline"))->text(), QStringLiteral("Kovra"));
    }

    // The page is deleted before the event loop turns. Flushing then runs whatever is still
    // pending, and none of it may touch the deleted page.
    void openedAndLeftAtOnce() {
        auto *page = new AboutPage;
        delete page;
        QVERIFY(TestKit::flushEvents());
    }

    void labGesture() {
        auto *about = new AboutPage;
        m_host->nav->push(about, QStringLiteral("/settings/about"));
        // Eight taps in all, but the fourth and fifth lie 2300 ms apart: the 300 ms after the tap
        // plus the pause of 2000. The count has to start over, so neither group of four reaches
        // five.
        tap(about, 4);
        TestKit::clock().advanceMs(2000);
        tap(about, 4);
        // Lets pending work finish first, so that a late write or toast would be caught by the two
        // checks below.
        QVERIFY(TestKit::flushEvents());
        QVERIFY(!labStored());
        QCOMPARE(toast(), QString());
        // Five quick ones, Enter and Space among them.
        auto *version = about->findChild<QPushButton *>(QStringLiteral("AboutVersion"));
        // Separates this run from the four taps before it, which would otherwise count towards the
        // five.
        TestKit::clock().advanceMs(2000);
        tap(about, 3);
        version->setFocus();
        QTest::keyClick(version, Qt::Key_Return);
        // The fifth tap comes 1500 ms after the fourth and must still count, whereas the gap of
        // 2300 ms above broke the run.
        TestKit::clock().advanceMs(1500);
        QTest::keyClick(version, Qt::Key_Space);
        QVERIFY(TestKit::waitFor([] { return labStored(); }));
        QCOMPARE(toast(), QStringLiteral("Kovra Lab is now shown in Settings"));
        // Removes the first message, so the text awaited below can come just from the second run
        // of taps.
        ToastUtils::clearSnackBars();
        TestKit::clock().advanceMs(2000);
        tap(about, 5);
        QVERIFY(TestKit::waitFor([] { return toast() == QStringLiteral("Kovra Lab is already shown in Settings"); }));
    }

    void settingsRowsAndLab() {
        auto *tab = new ApiSettingsPage;
        m_host->nav->push(tab, QStringLiteral("/"));
        // The rows are read after the tab's first load, so a missing Lab row reflects the stored
        // flag and not a load still under way.
        TestKit::wait(tab->waitInitialized());
        QStringList rows = tab->entryTexts();
        QVERIFY(rows.contains(QStringLiteral("About")));
        QVERIFY(!rows.contains(QStringLiteral("Kovra Lab")));
        QVERIFY(click(tab, QStringLiteral("AdvancedSettingsToggle")));
        QVERIFY(TestKit::waitFor([&] { return tab->entryTexts().contains(QStringLiteral("Recycle Bin")); }));
        rows = tab->entryTexts();
        QVERIFY(rows.indexOf(QStringLiteral("Discovery Page Settings")) < rows.indexOf(QStringLiteral("Recycle Bin")));

        // About by its row, the gesture, and back: the Lab row stands after Backup & Restore.
        for (auto *row : tab->findChildren<QToolButton *>(QStringLiteral("SettingsEntry")))
            if (row->property("slot").toInt() == SettingsEntries::About) row->click();
        AboutPage *about = nullptr;
        // The row opens the page itself, so the test has to look for it in the window. The
        // condition also assigns the pointer that the taps below use.
        QVERIFY(TestKit::waitFor([&] { return (about = m_host->window->findChild<AboutPage *>()) != nullptr; }));
        tap(about, 5);
        QVERIFY(TestKit::waitFor([] { return labStored(); }));
        m_host->nav->pop();
        // This is the same tab object as before, so it must pick up the new flag on return without
        // being rebuilt.
        QVERIFY(TestKit::waitFor([&] { return tab->entryTexts().contains(QStringLiteral("Kovra Lab")); }));
        rows = tab->entryTexts();
        // The row before it is the one registered in initTestCase, without which there would be no
        // place to compare with.
        QCOMPARE(rows.indexOf(QStringLiteral("Kovra Lab")), rows.indexOf(QStringLiteral("Backup & Restore")) + 1);
        // A new tab (a restart) reads it again.
        auto *again = new ApiSettingsPage;
        m_host->nav->push(again, QStringLiteral("/again"));
        TestKit::wait(again->waitInitialized());
        QVERIFY(again->entryTexts().contains(QStringLiteral("Kovra Lab")));
    }

    void labPage_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("title");
        QTest::newRow("en") << "en"
                            << "Group Chat";
        QTest::newRow("zh") << "zh"
                            << "群聊功能";
    }
    void labPage() {
        QFETCH(QString, language);
        QFETCH(QString, title);
        QVERIFY(TestKit::switchLanguage(language));
        StorageService storage(Preferences::instance());
        Json roles = Json::array({Json{{"id", "r1"}, {"name", "One"}}, Json{{"id", "r2"}, {"name", "Two"}}});
        // The roles must be stored before the new-chat dialog is built further down, since it
        // shows one chip for each: r1 and r2 give two.
        TestKit::wait(storage.lists().saveRoleConfigs(roles));
        auto *lab = new LabSettingsPage;
        m_host->nav->push(lab, QStringLiteral("/settings/lab"));
        // The switch is checked after the page is ready, so that unchecked means the flag is off
        // and not merely unread.
        QVERIFY(TestKit::waitFor([&] { return lab->isReady(); }));
        QCOMPARE(lab->findChild<QLabel *>(QStringLiteral("LabGroupChatTitle"))->text(), title);
        auto *box = lab->findChild<QCheckBox *>(QStringLiteral("LabGroupChatSwitch"));
        QVERIFY(!box->isChecked());
        box->click();
        QVERIFY(TestKit::waitFor([&] { return box->isChecked(); }));
        // Read without a wait: by the time the box shows as checked, the flag must already be
        // stored.
        QVERIFY(Preferences::instance().readBool(QStringLiteral("group_chat_enabled")).valueOr(false));
        QCOMPARE(toast(), QString());
        // The next new-chat dialog lets two roles be picked.
        ChatRecordDialog dialog([](const Json &) {}, std::nullopt);
        QVERIFY(TestKit::waitFor([&] { return dialog.isLoaded(); }));
        QVERIFY(dialog.choices().groupChatEnabled);
        QCOMPARE(dialog.roleChips().size(), 2);
        dialog.roleChips()[0]->click();
        dialog.roleChips()[1]->click();
        QVERIFY(TestKit::waitFor([&] { return dialog.choices().selectedRoleIds.size() == 2; }));
        QVERIFY(dialog.choices().groupMode());
    }

    void everyLicenceKindHasItsText() {
        for (LicenseType kind : LicenseTypes::all()) {
            const QString path = Assets::path(LicenseTypes::assetPath(kind));
            QVERIFY2(!path.isEmpty(), qPrintable(LicenseTypes::assetPath(kind)));
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            // The lower bound of 100 bytes catches an empty or cut-off licence file. The public
            // domain text is exempt from it.
            QVERIFY(f.size() > 100 || kind == LicenseType::publicDomain);
        }
        QCOMPARE(LicenseTypes::toString(LicenseType::bsd3Clause), QStringLiteral("LicenseType.bsd3Clause"));
        QCOMPARE(LicenseTypes::label(LicenseType::apache2), QStringLiteral("Apache-2.0"));
    }

    void licenceDialog_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("zh") << "zh";
    }
    void licenceDialog() {
        QFETCH(QString, language);
        const bool zh = language == "zh";
        QVERIFY(TestKit::switchLanguage(language));
        auto *page = new AcknowledgementsPage;
        m_host->nav->push(page, QStringLiteral("/settings/acknowledgements"));
        // Each kind's chip opens its own text.
        QSet<LicenseType> seen;
        // Several entries can share a licence kind, and each kind is opened once, by the first
        // entry that has it.
        for (const AcknowledgementsPage::Entry &entry : AcknowledgementsPage::entries()) {
            if (seen.contains(entry.license)) continue;
            seen.insert(entry.license);
            // The lookup by kind returns a single chip, so for a shared kind it has to be the chip
            // of the first entry, whose name is expected in the title.
            auto *chip = page->findChild<QPushButton *>(QStringLiteral("LicenseChip_") +
                                                        LicenseTypes::name(entry.license));
            QVERIFY(chip);
            chip->click();
            QDialog *d = dialog(QStringLiteral("LicenseDialog"));
            QVERIFY(d);
            QCOMPARE(d->windowTitle(), entry.name + (zh ? QStringLiteral(" 许可证") : QStringLiteral(" License")));
            auto *text = d->findChild<QPlainTextEdit *>(QStringLiteral("LicenseText"));
            QFile asset(Assets::path(LicenseTypes::assetPath(entry.license)));
            QVERIFY(asset.open(QIODevice::ReadOnly));
            // The asset is read as raw bytes, while the text widget hands back plain newlines, so
            // a file with CRLF line ends would fail here.
            QCOMPARE(text->toPlainText(), QString::fromUtf8(asset.readAll()));
            QVERIFY(text->isReadOnly());
            QVERIFY(text->textInteractionFlags() & Qt::TextSelectableByMouse);
            auto *close = d->findChild<QPushButton *>(QStringLiteral("LicenseDialogClose"));
            QCOMPARE(close->text(), zh ? QStringLiteral("关闭") : QStringLiteral("Close"));
            close->click();
            // The next round looks a dialog up by the same name and could find this one if it were
            // still closing.
            QVERIFY(TestKit::waitFor([] { return !dialogOpen(QStringLiteral("LicenseDialog")); }));
        }
        // A missing asset: the error toast, the list stays.
        QTemporaryDir empty;
        // Set after the loop, because the loop needs the real texts.
        AcknowledgementsPage::setLicenseFolderForTests(empty.path());
        // Called directly so that the test can run the task to its end before it looks at the
        // toast.
        QVERIFY(TestKit::runTask(page->showLicenseDialog(QStringLiteral("zlib"), LicenseType::zlib)));
        QVERIFY2(toast().startsWith(zh ? QStringLiteral("错误: ") : QStringLiteral("Error: ")), qPrintable(toast()));
        QVERIFY(!dialogOpen(QStringLiteral("LicenseDialog")));
    }
};

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
KOVRA_TEST_MAIN(TestAboutPages)
#include "tst_about_pages.moc"
