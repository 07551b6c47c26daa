// The Settings tab's rows of the prompt screens: their places, the chat settings row's
// reading and storing of the eight values, and the mask row's chip.
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "PromptPageTestUtil.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "core/FireAndForget.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/prompts/PromptFeatures.h"
#include "platform/Preferences.h"
#include "services/chat/messages/MessageManager.h"
#include "services/storage/StorageService.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/navigation/SettingsEntries.h"
#include "widgets/prompts/ChatConfigDialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QToolButton>

using namespace PromptTest;

namespace {
Preferences &prefs() { return Preferences::instance(); }
// Returns a copy of the first entry for the slot, or nothing when the slot has no entry, so
// callers check it before use.
std::optional<SettingsEntries::Entry> entry(SettingsEntries::Slot slot) {
    for (const auto &e : SettingsEntries::entries())
        if (e.slot == slot) return e;
    return std::nullopt;
}
} // namespace

// The rows are registered once and then looked up by slot, as the Settings tab would find them.
// Tests put values into Preferences, run a row's action or build its trailing widget, and read the
// stored text back.
class TestPromptSettingsRows : public QObject {
    Q_OBJECT
    std::unique_ptr<NavHost> m_host;

private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        // Done once for the whole run and not in init(), because the entries and routes belong to
        // the process, not to a test's window.
        PromptFeatures::registerFeatures();
    }
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
        m_host = std::make_unique<NavHost>();
    }
    void cleanup() {
        m_host.reset();
        QVERIFY(TestKit::flushEvents());
    }

    // Each tuple holds a slot, its English label and whether it belongs to the advanced rows. The
    // label is called, not stored, after init() has set the language.
    void rowsAndPlaces() {
        using S = SettingsEntries::Slot;
        for (auto [slot, label, advanced] :
             {std::tuple{S::ChatSettings, "Chat Settings", false}, std::tuple{S::MaskList, "Mask List", false},
              std::tuple{S::PromptCustomization, "Prompt Customization", true},
              std::tuple{S::PromptInjection, "Prompt Injection", true}}) {
            const auto e = entry(slot);
            QVERIFY(e);
            QCOMPARE(e->label(), QString::fromLatin1(label));
            QCOMPARE(SettingsEntries::isAdvanced(slot), advanced);
        }
        for (const char *route : {"/creator/masks", "/creator/custom_prompts", "/creator/injected_prompts"})
            QVERIFY(AppNavigator::hasRoute(route));
    }

    void chatSettingsRowStoresTheValues() {
        // The stored size (50) and the size in use (100) differ, so the wait below can tell when
        // the submitted settings have been applied: the size in use then becomes 50.
        prefs().setInt("chat_message_page_size", 50);
        MessageManager::setGlobalPageSize(100);
        bool done = false;
        // The coroutine gets its data as parameters, which are copied into its frame. Captures
        // would live in the temporary lambda, which is gone by the time the dialog is answered.
        fireAndForget([](QWidget *context, bool *flag) -> QCoro::Task<> {
            co_await PromptFeatures::openChatSettings(context);
            *flag = true;
        }(m_host->nav, &done));
        QVERIFY(TestKit::waitFor([this] { return m_host->top<ChatConfigDialog>() != nullptr; }));
        auto *dialog = m_host->top<ChatConfigDialog>();
        // Nothing is stored for this value yet, so 10 is the default.
        QCOMPARE(dialog->findChild<QLineEdit *>("ChatConfigHistory")->text(), "10");
        dialog->findChild<QLineEdit *>("ChatConfigHistory")->setText("12");
        dialog->findChild<QLineEdit *>("ChatConfigGroupMaxTokens")->setText("300");
        dialog->findChild<TextareaWithFullScreen *>("ChatConfigPrompt")->setText("global");
        dialog->findChild<QCheckBox *>("ChatConfigTemperatureSwitch")->setChecked(true);
        dialog->handleSubmit();
        QVERIFY(TestKit::waitFor([&] { return done && MessageManager::globalPageSize() == 50; }));
        // This value is waited for, while the ones after it are read straight away and so must be
        // stored by then.
        QVERIFY(TestKit::waitFor([] { return prefs().getInt("group_chat_max_tokens") == 300; }));
        QCOMPARE(prefs().getString("system_prompt"), "global");
        QCOMPARE(prefs().getInt("history_count"), qint64(12));
        QCOMPARE(prefs().getBool("enable_temperature"), true);
        QCOMPARE(prefs().getInt("chat_message_page_size"), qint64(50));
    }

    // The first save finds text that is not JSON, moves it to a key of its own and says so. The
    // second finds the "[]" written by the first, which can be read, and stays silent.
    void keptAsideListIsToldOnce() {
        // The clock takes microseconds and the key carries milliseconds, so 1709812800000 * 1000
        // here ends up as the suffix 1709812800000.
        TestKit::clock().setMicros(1709812800000LL * 1000);
        prefs().setString("mask_configs", "[broken");
        StorageService storage(prefs());
        TestKit::wait(storage.lists().saveMaskConfigs(Json::array()));
        QCOMPARE(prefs().getString("mask_configs_unreadable_1709812800000"), "[broken");
        QCOMPARE(toast(), "Stored data could not be read and was kept aside as mask_configs_unreadable_1709812800000 "
                          "(mask_configs)");
        // Without this the first toast would still be current and the check for silence would
        // fail.
        ToastUtils::clearSnackBars();
        TestKit::wait(storage.lists().saveMaskConfigs(Json::array()));
        QCOMPARE(toast(), QString());
        QCOMPARE(prefs().getString("mask_configs"), "[]");
    }

    void maskChip() {
        prefs().setString("mask_configs",
                          R"([{"id":"a","name":"Ann","isActive":"false"},{"id":"b","name":"Bo","isActive":"true"}])");
        QWidget tab;
        // The chip starts hidden and appears once an active mask is found. The tab itself is not
        // shown, so isVisible() would be false in any case; isVisibleTo() asks whether the chip
        // would show along with the tab.
        QWidget *chip = entry(SettingsEntries::MaskList)->trailing(&tab);
        QVERIFY(chip);
        QVERIFY(TestKit::waitFor([&] { return chip->isVisibleTo(&tab); }));
        QCOMPARE(chip->findChild<QLabel *>("ActiveMaskName")->text(), "Bo");
        chip->findChild<QToolButton *>("ActiveMaskClear")->click();
        // Clearing keeps Bo's entry in second place and changes its flag, which is stored as the
        // string "false" and not as a boolean.
        QVERIFY(TestKit::waitFor(
            [] { return str((*parseJson(prefs().getString("mask_configs")))[1], "isActive") == "false"; }));
        prefs().setString("mask_configs", R"([{"id":"a","name":"","isActive":"true"}])");
        QWidget *none = entry(SettingsEntries::MaskList)->trailing(&tab);
        // An active mask without a name gives no chip. There is no condition to wait for when
        // nothing should happen, so pending events are run before looking.
        QVERIFY(TestKit::flushEvents());
        QVERIFY(!none->isVisibleTo(&tab));
    }
};

KOVRA_TEST_MAIN(TestPromptSettingsRows)
#include "tst_prompt_settings_rows.moc"
