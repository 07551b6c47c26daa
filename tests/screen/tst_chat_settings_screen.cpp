// The conversation settings as a person sees them, in English and Chinese: the Basic tab
// with its pickers and the limit fields, the Interface tab with both selectors open, the
// Prompt tab with groups, the colour dialog and the font picker in each of its modes.

#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/L.h"
#include "l10n/LocaleService.h"
#include "pages/chat_settings/ChatManagementPage.h"
#include "platform/Preferences.h"
#include "services/storage/StorageService.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/text_style/ColorPickerDialog.h"
#include "widgets/text_style/FontPickerDialog.h"
#include "widgets/text_style/TextStyleColorSelector.h"
#include "widgets/text_style/TextStyleFontSelector.h"
#include "widgets/theme/AppTheme.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>

class TestChatSettingsScreen : public QObject {
    Q_OBJECT

    static void save(QWidget *w, const QString &name) {
        // Not a condition wait: lets layout, painting and animations settle for the picture.
        QTest::qWait(120);
        QVERIFY(w->grab().save(TestKit::screenshotDir() + QLatin1Char('/') + name));
    }

private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        AppTheme::apply(*qApp, QColor(0xFFD4AF37));
    }

    void screens_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("zh") << "zh";
    }
    void screens() {
        QFETCH(QString, language);
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage(language));
        StorageService storage(Preferences::instance());
        TestKit::wait(storage.saveRoleConfigs(Json::parse(
            R"([{"id":"r1","name":"Alice"},{"id":"r2","name":"Bertram the Bold"},{"id":"r3","name":"Cy"}])")));
        TestKit::wait(storage.saveMaskConfigs(Json::parse(R"([{"id":"m1","name":"Bob"}])")));
        TestKit::wait(
            storage.saveApiConfigs(Json::parse(R"([{"id":"a1","name":"SiliconFlow"},{"id":"a2","name":"Local"}])")));
        TestKit::wait(storage.saveInjectedPrompts(Json::parse(
            R"([{"id":"p1","name":"Weather","group":"World","enableStatus":"manual","content":"It rains."},
                {"id":"p2","name":"Mood","group":"Style","enableStatus":"manual","position":"chat_history","depth":2},
                {"id":"p3","title":"Untitled tone","enableStatus":"manual"}])")));
        const Json record = Json::parse(R"({"id":"5f0c4a2e-7d1b-4c3e-9a8f-1b2c3d4e5f60","title":"Alice & Bob",
            "role":{"id":"r1","name":"Alice"},"mask":{"id":"m1","name":"Bob"},"api":{"id":"a1"},
            "role_play_enabled":true,"override_global_settings":true,"config":{"enabledPromptIds":["p1"]}})");

        QWidget window;
        window.resize(480, 900);
        auto *nav = new AppNavigator(&window);
        nav->setGeometry(0, 0, 480, 900);
        nav->push(new QWidget, QStringLiteral("/"));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QPointer<ChatManagementPage> page = ChatManagementPage::open(nav, record, {});
        QVERIFY(TestKit::waitFor([&page] { return page && page->isLoaded(); }));
        save(&window, QStringLiteral("chat_settings_basic_%1.png").arg(language));
        auto *basic = page->findChild<QScrollArea *>(QStringLiteral("BasicTabScroll"));
        basic->verticalScrollBar()->setValue(basic->verticalScrollBar()->maximum());
        save(&window, QStringLiteral("chat_settings_basic_limits_%1.png").arg(language));

        page->setCurrentTab(ChatManagementPage::Interface);
        for (auto *s : page->findChildren<TextStyleColorSelector *>()) s->setOpen(true);
        for (auto *s : page->findChildren<TextStyleFontSelector *>()) s->setOpen(true);
        auto *ui = page->findChild<QScrollArea *>(QStringLiteral("InterfaceTabScroll"));
        save(&window, QStringLiteral("chat_settings_interface_%1.png").arg(language));
        ui->verticalScrollBar()->setValue(ui->verticalScrollBar()->maximum() / 2);
        save(&window, QStringLiteral("chat_settings_interface_selectors_%1.png").arg(language));
        ui->verticalScrollBar()->setValue(ui->verticalScrollBar()->maximum());
        save(&window, QStringLiteral("chat_settings_interface_end_%1.png").arg(language));

        page->setCurrentTab(ChatManagementPage::Prompt);
        save(&window, QStringLiteral("chat_settings_prompt_%1.png").arg(language));

        ColorPickerDialog colour(L("选择颜色", "Select color"), QColor::fromRgba(0xCC2196F3), Qt::black, {}, &window);
        colour.show();
        save(&colour, QStringLiteral("chat_settings_colour_dialog_%1.png").arg(language));
        colour.close();

        FontPickerDialog::Options options;
        options.title = L("选择普通文字字体", "Select normal text font");
        options.currentFont = QStringLiteral("Default");
        options.availableFonts = TextStyleFontSelector::fallbackFonts();
        FontPickerDialog fonts(options, &window);
        fonts.resize(480, 900);
        fonts.show();
        const char *modes[] = {"preset", "manual", "custom"};
        for (int mode = 0; mode < 3; ++mode) {
            fonts.setInputMode(mode);
            save(&fonts, QStringLiteral("chat_settings_font_%1_%2.png").arg(QLatin1String(modes[mode]), language));
        }
        fonts.close();
        page->closePage();
        QVERIFY(TestKit::flushEvents());
    }
};

KOVRA_TEST_MAIN(TestChatSettingsScreen)
#include "tst_chat_settings_screen.moc"
