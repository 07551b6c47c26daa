// The LivePage settings: the preselected configuration, Save without a choice (also before the
// load ends), a stored id whose configuration is gone, the variables stored from the rows, the
// stored values shown as texts, and unreadable stored variables kept aside before a save.
#include "LivePageTestUtil.h"
#include "l10n/GlobalLocalizationService.h"
#include "platform/Clock.h"

#include <QRadioButton>
#include <QToolButton>

using namespace LivePageTest;

namespace {

// Builds one configuration. isActive is the text "true" or "false", not a JSON boolean, and
// without a name the key is left out entirely, which is how the tests reach the "Unknown" label.
Json apiConfig(const char *id, bool active, const char *name = nullptr) {
    Json c{{"id", id}, {"isActive", active ? "true" : "false"}, {"apiSpec", "openai"}, {"chatModel", "gpt-4o"}};
    if (name) c["name"] = name;
    return c;
}

// Saves through a short-lived StorageService on the shared Preferences and waits for the end, so
// the configurations are in place before a page reads them.
void saveConfigs(const Json &configs) {
    StorageService storage(Preferences::instance());
    TestKit::wait(storage.apiConfigs().saveApiConfigs(configs));
}

// Opens the settings page and waits for its load. The callback given to the page sets *saved, so
// the caller's bool must outlive the page; with null it does nothing.
LivePageSettingsPage *openSettings(WidgetTestHost &host, bool *saved = nullptr) {
    auto *page = new LivePageSettingsPage([saved] {
        if (saved) *saved = true;
    });
    // An empty page goes underneath first, so the settings page has one to return to when it
    // closes after a save.
    host.nav->push(new QWidget, QStringLiteral("/"));
    host.nav->push(page, QStringLiteral("/livepage_settings"));
    TestKit::waitFor([page] { return page->isLoaded(); });
    return page;
}

// Gives "-" for a key that was never written, which keeps a missing value apart from a stored
// empty text.
QString stored(const char *key) {
    return Preferences::instance().readString(QString::fromLatin1(key)).value.value_or(QStringLiteral("-"));
}

// Lets pending events run first, then leaves out hidden rows. isHidden() looks only at the row's
// own state, so rows count even if a parent is not on screen.
QList<QWidget *> apiRows(QWidget *page) {
    TestKit::flushEvents();
    QList<QWidget *> out;
    for (QWidget *w : page->findChildren<QWidget *>(QStringLiteral("LivePageApiRow")))
        if (!w->isHidden()) out << w;
    return out;
}

// Reads the variable rows afresh on every call; after an add or a remove, call it again instead of
// keeping an older list.
QList<QWidget *> envRows(QWidget *page) {
    TestKit::flushEvents();
    QList<QWidget *> out;
    for (QWidget *w : page->findChildren<QWidget *>(QStringLiteral("LivePageEnvRow")))
        if (!w->isHidden()) out << w;
    return out;
}

} // namespace

class TestLivePageSettingsPage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        TestKit::freshHome();
        QVERIFY(language("en"));
    }

    // With nothing stored yet, the active configuration is preselected: "b" here, though it comes
    // second. Saving then stores its id, runs the callback and closes the page.
    void activePreselected() {
        saveConfigs(Json::array({apiConfig("a", false, "A"), apiConfig("b", true)}));
        WidgetTestHost host;
        bool saved = false;
        // The page is deleted after a successful save; the QPointer turns null then, which is what
        // the wait below looks for.
        QPointer<LivePageSettingsPage> page = openSettings(host, &saved);
        QCOMPARE(page->selectedApiConfigId().value_or(QString()), QStringLiteral("b"));
        const QList<QWidget *> rows = apiRows(page);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[1]->findChild<QLabel *>(QStringLiteral("LivePageApiName"))->text(), QStringLiteral("Unknown"));
        QCOMPARE(rows[0]->findChild<QLabel *>(QStringLiteral("LivePageApiSubtitle"))->text(),
                 QStringLiteral("openai - gpt-4o"));
        QVERIFY(rows[1]->property("selected").toBool() && !rows[0]->property("selected").toBool());
        QVERIFY(click(page, QStringLiteral("LivePageSettingsSave")));
        QVERIFY(toastShown(QStringLiteral("Settings saved")));
        QVERIFY(saved);
        QVERIFY(TestKit::waitFor([&] { return page.isNull(); }));
        QCOMPARE(stored("livepage_api_config_id"), QStringLiteral("b"));
        // A save with no variable rows still writes an empty object, so the key exists afterwards.
        QCOMPARE(stored("livepage_env_variables"), QStringLiteral("{}"));
    }

    // No configuration is active, so none is preselected, and saving is refused with a toast
    // before anything is written.
    void noChoice() {
        saveConfigs(Json::array({apiConfig("a", false)}));
        WidgetTestHost host;
        LivePageSettingsPage *page = openSettings(host);
        QVERIFY(!page->selectedApiConfigId());
        TestKit::wait(page->saveSettings());
        QCOMPARE(toast(), QStringLiteral("Please select an API configuration first"));
        QCOMPARE(stored("livepage_api_config_id"), QStringLiteral("-"));
        // A click on the row chooses it.
        apiRows(page)[0]->findChild<QRadioButton *>()->click();
        QCOMPARE(page->selectedApiConfigId().value_or(QString()), QStringLiteral("a"));
    }

    void saveBeforeLoadEnds() {
        saveConfigs(Json::array({apiConfig("b", true)}));
        WidgetTestHost host;
        // The page is pushed directly because openSettings() would wait for the load, and this
        // test needs the click to come before it ends.
        auto *page = new LivePageSettingsPage;
        host.nav->push(page, QStringLiteral("/livepage_settings"));
        QVERIFY(!page->isLoaded());
        QVERIFY(click(page, QStringLiteral("LivePageSettingsSave")));
        QCOMPARE(toast(), QStringLiteral("Please select an API configuration first"));
        QVERIFY(TestKit::waitFor([page] { return page->isLoaded(); }));
        // The refused save is not made up for once the load has finished, even though "b" is
        // active by then.
        QCOMPARE(stored("livepage_api_config_id"), QStringLiteral("-"));
    }

    // A stored id wins over the active configuration even when no configuration has it: no row is
    // marked, "a" is not taken instead, and saving writes "gone" back.
    void deletedConfigStaysChosen() {
        saveConfigs(Json::array({apiConfig("a", true)}));
        StorageService storage(Preferences::instance());
        TestKit::wait(storage.livePages().setLivePageApiConfigId(QStringLiteral("gone")));
        WidgetTestHost host;
        LivePageSettingsPage *page = openSettings(host);
        for (QWidget *row : apiRows(page)) QVERIFY(!row->property("selected").toBool());
        TestKit::wait(page->saveSettings());
        QCOMPARE(stored("livepage_api_config_id"), QStringLiteral("gone"));
    }

    void variablesFromRows() {
        saveConfigs(Json::array({apiConfig("a", true)}));
        WidgetTestHost host;
        LivePageSettingsPage *page = openSettings(host);
        // Traced through a save: "  a  " is trimmed to "a", the row with an empty key is dropped,
        // the second "a" replaces the first so its value is "2", and "b" is kept with an empty
        // value.
        const QList<std::pair<QString, QString>> typed = {{"  a  ", "  1 "}, {"", "x"}, {"a", "2"}, {"b", ""}};
        for (const auto &[k, v] : typed) {
            QVERIFY(click(page, QStringLiteral("LivePageEnvAdd")));
            // A new row is added at the end, so the last one is the row to fill.
            QWidget *row = envRows(page).last();
            row->findChild<QLineEdit *>(QStringLiteral("LivePageEnvKey"))->setText(k);
            row->findChild<QLineEdit *>(QStringLiteral("LivePageEnvValue"))->setText(v);
        }
        TestKit::wait(page->saveSettings());
        QCOMPARE(stored("livepage_env_variables"), QStringLiteral(R"({"a":"2","b":""})"));
    }

    // Number and boolean values appear in the fields as "5" and "true". Saving writes the field
    // texts, so t comes back as the string "true" and no longer as a boolean.
    void storedValuesAsTexts() {
        saveConfigs(Json::array({apiConfig("a", true)}));
        Preferences::instance().setString(QStringLiteral("livepage_env_variables"),
                                          QStringLiteral(R"({"n":5,"t":true})"));
        WidgetTestHost host;
        LivePageSettingsPage *page = openSettings(host);
        QList<QWidget *> rows = envRows(page);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0]->findChild<QLineEdit *>(QStringLiteral("LivePageEnvValue"))->text(), QStringLiteral("5"));
        QCOMPARE(rows[1]->findChild<QLineEdit *>(QStringLiteral("LivePageEnvValue"))->text(), QStringLiteral("true"));
        QVERIFY(page->findChild<QWidget *>(QStringLiteral("LivePageEnvEmpty"))->isHidden());
        // Removing one row removes that row only.
        rows[0]->findChild<QToolButton *>(QStringLiteral("LivePageEnvRemove"))->click();
        QCOMPARE(envRows(page).size(), 1);
        TestKit::wait(page->saveSettings());
        QCOMPARE(stored("livepage_env_variables"), QStringLiteral(R"({"t":"true"})"));
    }

    // Removing the last row brings the empty hint back, and saving replaces the old variables with
    // {} instead of leaving them stored.
    void everyRowRemoved() {
        saveConfigs(Json::array({apiConfig("a", true)}));
        Preferences::instance().setString(QStringLiteral("livepage_env_variables"),
                                          QStringLiteral(R"({"n":5,"t":true})"));
        WidgetTestHost host;
        LivePageSettingsPage *page = openSettings(host);
        // The rows are fetched again on each pass, as the click has just taken the first one away.
        while (!envRows(page).isEmpty())
            envRows(page)[0]->findChild<QToolButton *>(QStringLiteral("LivePageEnvRemove"))->click();
        QVERIFY(!page->findChild<QWidget *>(QStringLiteral("LivePageEnvEmpty"))->isHidden());
        TestKit::wait(page->saveSettings());
        QCOMPARE(stored("livepage_env_variables"), QStringLiteral("{}"));
    }

    // Text that is not valid JSON gives a page without rows. Saving copies the old text to a
    // separate key before the main key becomes {}, so nothing the user had stored is lost.
    void unreadableKeptAside() {
        saveConfigs(Json::array({apiConfig("a", true)}));
        Preferences::instance().setString(QStringLiteral("livepage_env_variables"), QStringLiteral("{broken"));
        WidgetTestHost host;
        LivePageSettingsPage *page = openSettings(host);
        QVERIFY(envRows(page).isEmpty());
        // The separate key ends in the time of the save in milliseconds. Building it beforehand
        // works because the test clock stands still between here and the save.
        const QString aside = QStringLiteral("livepage_env_variables_unreadable_") + QString::number(Clock::nowMillis());
        TestKit::wait(page->saveSettings());
        QCOMPARE(stored(aside.toLatin1().constData()), QStringLiteral("{broken"));
        QCOMPARE(stored("livepage_env_variables"), QStringLiteral("{}"));
    }
};

KOVRA_TEST_MAIN(TestLivePageSettingsPage)
#include "tst_livepage_settings_page.moc"
