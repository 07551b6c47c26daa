// The Settings tab: its sections, the language choice, theme swatches and the colour
// dialog with its history, the always-on-top switch, refreshTab keeping the deck's state,
// the keyring notice and the entry table.

#include "ArrowIcon.h"
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "pages/settings/api_list/ApiConfigDeck.h"
#include "pages/settings/tab/ApiSettingsPage.h"
#include "pages/settings/tab/ShellSettingsEntries.h"
#include "pages/settings/tab/ThemeColorDialog.h"
#include "platform/Preferences.h"
#include "platform/SecureStore.h"
#include "services/app/ThemeService.h"
#include "services/storage/StorageService.h"
#include "widgets/input/ColorPicker.h"
#include "widgets/navigation/SettingsEntries.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastHost.h"
#include "widgets/toast/ToastUtils.h"
#include "widgets/window/WindowManagerService.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <memory>

using WidgetTest::toast;

// Each case opens the real Settings page in a test window with make(), acts through the page's own
// methods and widgets, and reads the effect back from Preferences, the toast or the page.
// Preferences, SecureStore, SettingsEntries and WindowManagerService are shared by the whole
// process, so init() sets up a fresh home and a case that changes one of the others puts it back
// before the next runs.
class TestApiSettingsPage : public QObject {
    Q_OBJECT
    std::unique_ptr<WidgetTestHost> m_host; // the window with the toast host
    // Borrowed from m_host; it is the parent of the pages and is searched for the dialogs they
    // open.
    QWidget *m_window = nullptr;

    // Waits until the page has finished its start, so a case can use the deck and sections at
    // once. The window owns the page and keeps it until cleanup(), so a case that calls this twice
    // has both pages alive together.
    ApiSettingsPage *make() {
        auto *page = new ApiSettingsPage(m_window);
        page->resize(420, 860);
        page->show();
        TestKit::wait(page->waitInitialized());
        return page;
    }
    // Finds the dialog by its class, so an earlier one must be destroyed first or it could be
    // returned in place of the new one. Gives null when none was opened.
    ThemeColorDialog *openColors(ApiSettingsPage *page) {
        page->openColorDialog();
        return m_window->findChild<ThemeColorDialog *>();
    }

private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        // Done once for the whole run. Cases that add rows to this table have to remove them
        // again, or later pages would show them.
        SettingsEntries::registerShellEntries();
    }
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
        // Removed after the language switch, so that the language box starts at "Follow System"
        // whatever the switch has stored.
        Preferences::instance().remove("selected_locale");
        m_host = std::make_unique<WidgetTestHost>(QSize(420, 860), WidgetTestHost::Navigator::Without);
        m_window = m_host->window.get();
        // The always-on-top case needs the service to act on this window, since it reads the flag
        // from it.
        WindowManagerService::setWindow(m_window);
    }
    void cleanup() {
        // Cleared before the window is destroyed, so the service keeps no pointer to a dead
        // window.
        WindowManagerService::setWindow(nullptr);
        m_window = nullptr;
        m_host.reset();
    }

    void sectionsAndLanguage() {
        ApiSettingsPage *page = make();
        QCOMPARE(page->sectionTitles(), (QStringList{"Language Settings", "Theme Settings", "API Settings",
                                                     "Window Settings", "Other Settings"}));
        QCOMPARE(page->languageBox()->currentText(), QStringLiteral("Follow System"));
        page->chooseLanguage("zh");
        QCOMPARE(Preferences::instance().getString("selected_locale"), QStringLiteral("zh"));
        // The choice is stored at once, but the new language may arrive later, so it is polled
        // for. The event is sent only afterwards, because the page would otherwise read its texts
        // again in the old language.
        QTRY_VERIFY_WITH_TIMEOUT(T::current().isChinese(), TestKit::kPatienceMs);
        QEvent languageChange(QEvent::LanguageChange);
        QCoreApplication::sendEvent(page, &languageChange);
        QCOMPARE(page->sectionTitles().first(), QStringLiteral("语言设置"));
        QCOMPARE(page->languageBox()->currentText(), QStringLiteral("简体中文"));
        QCOMPARE(page->languageBox()->itemText(0), QStringLiteral("跟随系统"));
        // Goes back to English for what follows, since the language belongs to the process and not
        // to this page.
        QVERIFY(TestKit::switchLanguage("en"));
    }

    void swatchStoresColour() {
        ApiSettingsPage *page = make();
        // The history keeps each colour as the decimal text of its ARGB value: 4278190335 is
        // 0xFF0000FF, opaque blue. It is filled so that the check below can show that a swatch
        // leaves it alone.
        Preferences::instance().setStringList("history_colors", {"4278190335"});
        page->chooseSwatch(QColor::fromRgba(0xFF16A34A));
        // With an opaque alpha the value is beyond a signed 32-bit integer, so it is stored and
        // compared as a positive 64-bit number.
        QCOMPARE(Preferences::instance().getInt("theme_color"), qint64(0xFF16A34A));
        QCOMPARE(Preferences::instance().getStringList("history_colors"), QStringList{"4278190335"});
        // The history entry was written after the page was built and is not among these seven.
        QCOMPARE(page->swatches().size(), 7); // six presets and the palette button
    }

    void pickerHistory() {
        ApiSettingsPage *page = make();
        // The third pick repeats the first, which tests the order as well as the limit. Newest
        // first, the history goes 11; 44, 11; 11, 44; 77, 11, 44; and at last AA, 77, 11, where 44
        // falls out as the fourth. Had the repeat not moved to the front, 44 would remain and 11
        // would be gone.
        const QList<QColor> picks{QColor(0xFF112233), QColor(0xFF445566), QColor(0xFF112233), QColor(0xFF778899),
                                  QColor(0xFFAABBCC)};
        for (const QColor &c : picks) {
            ThemeColorDialog *d = openColors(page);
            QVERIFY(d);
            d->picker()->setColor(c);
            // A QPointer turns null when the dialog is destroyed, which the bare pointer d could
            // not tell.
            QPointer<ThemeColorDialog> closing(d);
            d->findChild<QPushButton *>("ColorConfirm")->click();
            // The next one is found by its class: this one is gone first.
            QVERIFY(TestKit::waitFor([&] { return !closing; }));
        }
        const QStringList history = Preferences::instance().getStringList("history_colors");
        QCOMPARE(history,
                 (QStringList{QString::number(0xFFAABBCCu), QString::number(0xFF778899u), QString::number(0xFF112233u)}));
        // Six presets, the three colours of the history and the palette button.
        QCOMPARE(page->swatches().size(), 6 + 3 + 1);
    }

    // Confirming without a pick stores the colour the application already uses instead of leaving
    // the preference empty. rgb() gives full alpha on both sides, so only red, green and blue are
    // compared.
    void confirmingUnchangedStoresThePrimary() {
        ApiSettingsPage *page = make();
        ThemeColorDialog *d = openColors(page);
        d->findChild<QPushButton *>("ColorConfirm")->click();
        QCOMPARE(QColor::fromRgba(QRgb(Preferences::instance().getInt("theme_color"))).rgb(),
                 AppTheme::colors().primary.rgb());
    }

    void alwaysOnTop() {
        ApiSettingsPage *page = make();
        QVERIFY(!page->alwaysOnTopSwitch()->isChecked());
        page->alwaysOnTopSwitch()->click();
        // The preference is polled for, since it may be written after the click has returned.
        QVERIFY(TestKit::waitFor([] { return Preferences::instance().getBool("window_always_on_top"); }));
        QVERIFY(m_window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        page->alwaysOnTopSwitch()->click();
        // The fallback of true makes a missing key count as on, so the wait ends only when false
        // has really been stored.
        QVERIFY(TestKit::waitFor([] { return !Preferences::instance().getBool("window_always_on_top", true); }));
    }

    void refreshKeepsDeckState() {
        // A second storage over the same preferences changes the list without the page knowing, so
        // the deck can learn of the third entry only by a refresh.
        StorageService storage(Preferences::instance());
        TestKit::wait(storage.apiConfigs().saveApiConfigs(
            Json::array({Json{{"id", "a"}, {"name", "A"}, {"isActive", "true"}},
                         Json{{"id", "b"}, {"name", "GPT"}, {"isActive", "false"}}})));
        ApiSettingsPage *page = make();
        ApiConfigDeck *deck = page->deck();
        deck->setSearching(true);
        deck->setSearchQuery("a");
        // Card 0 is the first selection, so choosing card 1 gives the refresh a selection other
        // than the default to keep.
        deck->tapCard(1);
        TestKit::wait(storage.apiConfigs().saveApiConfigs(
            Json::array({Json{{"id", "a"}, {"name", "A"}, {"isActive", "true"}},
                         Json{{"id", "b"}, {"name", "GPT"}, {"isActive", "false"}},
                         Json{{"id", "c"}, {"name", "Cat"}, {"isActive", "false"}}})));
        page->refreshTab();
        // Without this wait the checks below could run on the old list, where they would pass even
        // if no refresh had happened. The search, its query, the open stack and the selected index
        // must all survive the new list.
        QVERIFY(TestKit::waitFor([&] { return deck->apiConfigs().size() == 3; }));
        QVERIFY(deck->isSearching());
        QCOMPARE(deck->searchQuery(), QStringLiteral("a"));
        QVERIFY(deck->isStackExpanded());
        QCOMPARE(deck->selectedIndex(), 1);
        // Refreshes without a page pointer while a page is alive; the call only has to run,
        // nothing is checked after it.
        ApiSettingsPage::refreshTabStatic(); // the live tab
    }

    // The notice of the fallback file comes once, as information, when a key is first kept
    // there: not while the store was only read (start-up, a first chat without a key), not
    // again for the next key nor after a restart, and never with a keyring.
    void keyringNotice_data() {
        QTest::addColumn<bool>("fallback");
        QTest::newRow("fallback file") << true;
        QTest::newRow("keyring") << false;
    }
    // The same steps run with the file store and with the memory store, which takes the part of a
    // keyring here. The toast is checked beside the page's own flag, because it would also show a
    // notice raised by another page still open.
    void keyringNotice() {
        QFETCH(bool, fallback);
        const SecureStore::Mode mode = fallback ? SecureStore::Mode::FileOnly : SecureStore::Mode::Memory;
        // Replaced before the page is made, so the page works with the store of this row.
        SecureStore::resetInstance(mode);
        // Start-up and a first chat have read the store; no key was ever typed.
        TestKit::wait(SecureStore::instance().get(QStringLiteral("probe")));
        ApiSettingsPage *page = make();
        QVERIFY2(!page->keyringNoticeShown(), "the notice came before any key was stored");
        QCOMPARE(toast(), QString());
        // The first key is stored: the open tab says so, as information.
        TestKit::wait(SecureStore::instance().set(QStringLiteral("api_config/c1"), TestKit::markerSecret(31)));
        // The page was already open when the key was stored, so the notice has to reach it without
        // a rebuild or a refresh.
        QCOMPARE(page->keyringNoticeShown(), fallback);
        if (fallback) {
            QCOMPARE(toast(), QStringLiteral("No system keyring found: API keys are kept in a file only you can read."));
            QCOMPARE(ToastUtils::host()->current()->options().kind, ToastWidget::Kind::Info);
        } else {
            QCOMPARE(toast(), QString());
        }
        // The first toast is cleared, so an empty toast() below proves that no second one came.
        ToastUtils::clearSnackBars();
        TestKit::wait(SecureStore::instance().set(QStringLiteral("api_config/c2"), TestKit::markerSecret(32)));
        // The first page was open when the second key was stored, and this one opens afterwards:
        // neither may repeat the notice.
        ApiSettingsPage *second = make();
        QVERIFY(!second->keyringNoticeShown()); // once
        QCOMPARE(toast(), QString());
        // A second start in the same data root (a new store, still without a keyring).
        SecureStore::resetInstance(mode);
        // The home is not renewed, so what the first store left on disk is still there. That the
        // notice was already shown must be known from there, since the old store object is gone.
        TestKit::wait(SecureStore::instance().get(QStringLiteral("probe")));
        QCOMPARE(SecureStore::instance().usingFallbackFile(), fallback);
        ApiSettingsPage *afterRestart = make();
        TestKit::wait(SecureStore::instance().set(QStringLiteral("api_config/c3"), TestKit::markerSecret(33)));
        QVERIFY(!afterRestart->keyringNoticeShown());
        QCOMPARE(toast(), QString());
        // The store outlives this case, so it is put back to memory and later cases do not write
        // keys to a file.
        SecureStore::resetInstance(SecureStore::Mode::Memory);
    }

    // A key kept in the file by an earlier run whose notice was never shown: the tab says so
    // when it opens.
    void keyringNoticeOfAnEarlierKey() {
        // No page is open while the key is stored, so nobody can show the notice and it remains
        // pending.
        SecureStore::resetInstance(SecureStore::Mode::FileOnly);
        TestKit::wait(SecureStore::instance().set(QStringLiteral("api_config/c1"), TestKit::markerSecret(34)));
        QVERIFY(SecureStore::instance().fallbackNoticePending());
        // Drops the store but not the home: the pending notice must come from disk and not from
        // the object.
        SecureStore::resetInstance(SecureStore::Mode::FileOnly); // a restart before the tab opened
        TestKit::wait(SecureStore::instance().get(QStringLiteral("probe")));
        ApiSettingsPage *page = make();
        // The notice appears while the page opens; no key is stored after make(), unlike in
        // keyringNotice().
        QVERIFY(page->keyringNoticeShown());
        QCOMPARE(toast(), QStringLiteral("No system keyring found: API keys are kept in a file only you can read."));
        SecureStore::resetInstance(SecureStore::Mode::Memory);
    }

    // The row added last is shown first, so its place follows from its slot and not from the order
    // of adding. A second page is built because the rows are checked as a newly opened tab shows
    // them.
    void entries() {
        ApiSettingsPage *page = make();
        QCOMPARE(page->entryTexts(), (QStringList{"User Guide", "Privacy Policy"}));
        // A later feature adds its row in place.
        SettingsEntries::add(
            {SettingsEntries::CloudService, [] { return QStringLiteral("Cloud Service"); }, [](QWidget *) {}, {}, {}});
        ApiSettingsPage *again = make();
        QCOMPARE(again->entryTexts(), (QStringList{"Cloud Service", "User Guide", "Privacy Policy"}));
        // Without the removal the row would stay in the shared table and appear in the pages of
        // later cases.
        SettingsEntries::remove(SettingsEntries::CloudService);
    }

    // The Advanced Settings card's arrow points down while it is closed and up while it is open.
    void advancedArrowFollowsTheFold() {
        // This row belongs to the Advanced Settings card and is listed only while the card is
        // open, so rows() below uses it as the sign of the fold.
        SettingsEntries::add(
            {SettingsEntries::RecycleBin, [] { return QStringLiteral("Recycle Bin"); }, [](QWidget *) {}, {}, {}});
        ApiSettingsPage *page = make();
        // The card is built again on each change: the one shown.
        const auto toggle = [page]() -> QToolButton * {
            // The search can still find the toggle of a card already replaced, so hidden ones are
            // passed over. For the same reason the toggle is looked up before each use and not
            // kept in a variable.
            for (auto *b : page->findChildren<QToolButton *>(QStringLiteral("AdvancedSettingsToggle")))
                if (!b->isHidden()) return b;
            return nullptr;
        };
        const auto rows = [page] { return page->entryTexts().contains(QStringLiteral("Recycle Bin")); };
        QVERIFY(toggle());
        QVERIFY(!rows());
        QCOMPARE(TestKit::arrowDirection(toggle()->icon()), QStringLiteral("down"));
        toggle()->click();
        // The fold is awaited before the arrow is read, because the card may be rebuilt only after
        // the click returns.
        QVERIFY(TestKit::waitFor(rows));
        QCOMPARE(TestKit::arrowDirection(toggle()->icon()), QStringLiteral("up"));
        toggle()->click();
        QVERIFY(TestKit::waitFor([&] { return !rows(); }));
        QCOMPARE(TestKit::arrowDirection(toggle()->icon()), QStringLiteral("down"));
        // Takes the row out of the shared table again, as in entries().
        SettingsEntries::remove(SettingsEntries::RecycleBin);
    }

    // Calls the entry's action directly, past the disabled button, so the action itself must stay
    // quiet without an address: no address is handed to the launcher and no toast appears.
    void userGuideWithoutAddressIsQuiet() {
        ApiSettingsPage *page = make();
        for (const auto &e : SettingsEntries::entries())
            if (e.slot == SettingsEntries::UserGuide) e.open(page);
        QVERIFY(TestKit::urlLauncher().opened.isEmpty());
        QCOMPARE(toast(), QString());
        // The row says so instead of doing nothing.
        QToolButton *row = nullptr;
        // The row is found by the slot number it carries as a property, which does not depend on
        // the language of its text.
        for (auto *card : page->findChildren<QToolButton *>(QStringLiteral("SettingsEntry")))
            if (card->property("slot").toInt() == SettingsEntries::UserGuide) row = card;
        // Checked before the row is used, so a missing row fails the case here and not in a null
        // pointer.
        QVERIFY(row);
        QVERIFY(!row->isEnabled());
        QCOMPARE(row->toolTip(), QStringLiteral("Not available: this installation has no user guide address"));
        // The privacy row must stay usable: only the entry without an address is disabled, not the
        // whole card.
        for (auto *card : page->findChildren<QToolButton *>(QStringLiteral("SettingsEntry")))
            if (card->property("slot").toInt() == SettingsEntries::PrivacyPolicy) QVERIFY(card->isEnabled());
    }
};

KOVRA_TEST_MAIN(TestApiSettingsPage)
#include "tst_api_settings_page.moc"
