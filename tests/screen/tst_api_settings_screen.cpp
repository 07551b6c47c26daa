// The Settings tab and the API configuration editor as a person sees them, in English and
// Chinese: the tab with its deck, the editor of a new configuration (Advanced Settings
// closed) and of one with a vision key (open), and the QR scan page.

#include "LanguageSwitch.h"
#include "ScreenShots.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "l10n/LocaleService.h"
#include "pages/api_config/ApiConfigDialog.h"
#include "pages/qr_scan/QrScanPage.h"
#include "pages/settings/tab/ApiSettingsPage.h"
#include "pages/settings/tab/ShellSettingsEntries.h"
#include "platform/Preferences.h"
#include "services/storage/StorageService.h"
#include "widgets/navigation/SettingsEntries.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>

// Saves two API configurations into a fresh home, then takes pictures of the settings page, two
// states of the configuration editor and the scan page, once for each language row. The order
// matters: the language is switched and the configurations are saved before a widget is built, and
// the settings page is pictured after its own initialization has finished. The editors and the
// scan page are children of the one window and are deleted as soon as their picture is taken.
class TestApiSettingsScreen : public QObject {
    Q_OBJECT

    static void save(QWidget *w, const QString &name) { QVERIFY(ScreenShots::shoot(w, name, 80)); }

private slots:
    void initTestCase() {
        ScreenShots::setUp(QColor(0xFFD4AF37));
        SettingsEntries::registerShellEntries();
    }

    void screens_data() { ScreenShots::bothLanguages(); }
    void screens() {
        QFETCH(QString, language);
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage(language));
        StorageService storage(Preferences::instance());
        Json list = Json::array();
        // The active mark is the string "true" or "false", not a JSON boolean. Here "a" is
        // inactive and "b" further down is the active one.
        list.push_back(Json{{"id", "a"},
                            {"name", "SiliconFlow"},
                            {"apiKey", "sk-abcdefghijklmnop"},
                            {"apiBaseUrl", "https://api.example.invalid/v1"},
                            {"chatModel", "deepseek-ai/DeepSeek-V3"},
                            {"embeddingModel", "BAAI/bge-m3"},
                            {"isActive", "false"}});
        list.push_back(Json{{"id", "b"},
                            {"name", "Local Ollama"},
                            {"apiKey", ""},
                            {"apiBaseUrl", "http://127.0.0.1:11434/v1"},
                            {"chatModel", "qwen2.5"},
                            {"isActive", "true"}});
        // Waits for the save to end, so that the page built below starts with both entries stored.
        TestKit::wait(storage.apiConfigs().saveApiConfigs(list));

        QWidget window;
        window.resize(420, 900);
        auto *page = new ApiSettingsPage(&window);
        page->resize(420, 900);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        TestKit::wait(page->waitInitialized());
        // A failed check inside save() returns from save() and not from this method, so the
        // failure is recorded and the remaining pictures are still taken.
        save(&window, QStringLiteral("settings_tab_%1.png").arg(language));

        auto *fresh = new ApiConfigDialog(Json(), {}, {}, &window);
        fresh->resize(420, 900);
        fresh->show();
        save(fresh, QStringLiteral("api_config_new_%1.png").arg(language));
        fresh->close();
        delete fresh;

        // Takes a copy of entry "a", so the vision fields added here do not reach the list that
        // was saved.
        Json edited = list[0];
        edited["visionModel"] = "Qwen/Qwen2.5-VL-72B-Instruct";
        edited["visionApiKey"] = "vk-123";
        auto *advanced = new ApiConfigDialog(edited, {}, {}, &window);
        advanced->resize(420, 1400);
        advanced->setSectionOpen("vision", true);
        advanced->show();
        QVERIFY(advanced->advancedOpen());
        auto *scroll = advanced->findChild<QScrollArea *>();
        // Integer division puts the view a third of the way down: a maximum of 600 gives 200.
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum() / 3);
        save(advanced, QStringLiteral("api_config_advanced_%1.png").arg(language));
        delete advanced;

        auto *scan = new QrScanPage(&window);
        scan->resize(420, 600);
        scan->show();
        save(scan, QStringLiteral("qr_scan_page_%1.png").arg(language));
        delete scan;
    }
};

KOVRA_TEST_MAIN(TestApiSettingsScreen)
#include "tst_api_settings_screen.moc"
