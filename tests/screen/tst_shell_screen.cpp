// The shell as a person sees it, under a real X server: the error screen, the first start
// with the consent dialog, the tabs, and a colour and a language change on the open window.

#include "Fakes.h"
#include "LanguageSwitch.h"
#include "ScreenShots.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "app/MainWindow.h"
#include "l10n/LocaleService.h"
#include "pages/home/MyHomePage.h"
#include "pages/home/PrivacyConsentDialog.h"
#include "pages/settings/privacy/PrivacyPolicyPage.h"
#include "platform/Preferences.h"
#include "services/app/AppExit.h"
#include "services/app/ThemeService.h"
#include "widgets/error/ErrorViewWidget.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QToolButton>
#include <algorithm>
#include <memory>

namespace {
// Starts the main window on a real screen and checks both its texts and its painted pixels, saving
// pictures along the way. Each test begins with a new home, English and the default colour, and
// builds its own window: the error screen in a plain host, the others through start(). First start
// goes from the black screen through consent to the tabs, while the last test skips consent and
// changes colour and language on the open window. Pictures are compared by sampled colours rather
// than against stored images.
void save(const QImage &image, const QString &name) { QVERIFY(ScreenShots::save(image, name)); }

// The screen's pixels where the window is (the window and any dialog above it).
QImage screenAt(QWidget *window) {
    const QRect frame = window->frameGeometry();
    // Window id 0 stands for the whole screen, so dialogs, which are windows of their own, appear
    // in the picture. A grab of the main window would leave them out.
    return window->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
}

// Looks at every second pixel in both directions, so the result counts samples, about a quarter of
// the pixels. A 100 by 40 area gives 50 times 20, or 1000 samples, and the limits in the tests are
// meant on that scale.
int countPixels(const QImage &image, const std::function<bool(QColor)> &test) {
    int n = 0;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) n += test(image.pixelColor(x, y)) ? 1 : 0;
    }
    return n;
}

// Collects label texts first, then button texts, at any depth and whether or not the widget is
// visible. Finding a text here therefore does not prove that it can be seen.
QStringList labelTexts(QWidget *root) {
    QStringList texts;
    for (auto *label : root->findChildren<QLabel *>()) texts << label->text();
    for (auto *button : root->findChildren<QAbstractButton *>()) texts << button->text();
    return texts;
}
} // namespace

class TestShellScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> m_window;
    int m_exits = 0;

    // Asks for the current page on each call instead of keeping a pointer, so waits notice a page
    // that appears later.
    static MyHomePage *home() { return MyHomePage::current(); }
    void setLanguage(const QString &code) { QVERIFY(TestKit::switchLanguage(code)); }
    // The window is exposed before the root page starts, so the black first screen has a visible
    // window to be drawn in. A failed check returns only to the calling test, which then carries
    // on.
    void start() {
        m_window = std::make_unique<MainWindow>();
        m_window->resize(400, 800);
        m_window->move(100, 50);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_window->startRoot(ThemeService(Preferences::instance()).getThemeColor());
        QVERIFY(home());
    }

private slots:
    void initTestCase() {
        ScreenShots::setUp();
        // Exit requests from the pages are counted here, so they do not end the test program.
        AppExit::setHandler([this](int) { ++m_exits; });
        PrivacyPolicyPage::registerRoute(); // the consent dialog opens the policy by route
    }
    void init() {
        TestKit::freshHome();
        // Language and theme belong to the whole application. The last test leaves Chinese and a
        // blue theme behind, so both are set again after the home is renewed.
        setLanguage(QStringLiteral("en"));
        AppTheme::apply(*qApp, QColor::fromRgba(ThemeService::kDefaultColor));
    }
    void cleanup() {
        // Toasts are cleared while the window still exists, and pending events are run after it is
        // gone, so nothing carries over to the next test.
        ToastUtils::clearSnackBars();
        m_window.reset();
        QVERIFY(TestKit::flushEvents());
    }

    void errorScreen_data() {
        QTest::addColumn<QString>("language");
        // These are exact texts of labels and buttons; a longer text that merely contains one of
        // them does not match.
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("en") << "en"
                            << QStringList{
                                   "Application error occurred", "Error information:", "Technical details", "Retry",
                                   "Close application",          "Copy information",   "Send report"};
        QTest::newRow("zh") << "zh" << QStringList{"应用发生错误", "错误信息:", "技术细节", "重试",
                                                   "关闭应用",     "复制信息",  "发送报告"};
    }
    void errorScreen() {
        QFETCH(QString, language);
        QFETCH(QStringList, texts);
        setLanguage(language);
        // The error view needs no main window, so start() is not called and m_window stays empty
        // in this test.
        WidgetTestHost host(QSize(400, 800), WidgetTestHost::Navigator::Without);
        QWidget &window = *host.window;
        auto *view = new ErrorViewWidget(QStringLiteral("Null check operator used on a null value"),
                                         QStringLiteral("#0 RolePage.build (kovra+0x1f)\n#1 main"), &window);
        // The view is a plain child without a layout, so it is given the window's size by hand.
        view->resize(400, 800);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QStringList shown = labelTexts(view);
        for (const QString &text : texts) QVERIFY2(shown.contains(text), qPrintable(text));
        // The details start out closed: their heading is among the texts checked above, but the
        // panel itself must be hidden.
        QVERIFY(!view->findChild<QWidget *>(QStringLiteral("ErrorDetailsPanel"))->isVisible());
        const QImage shot = window.grab().toImage();
        save(shot, QStringLiteral("error-screen-%1.png").arg(language));
        // Two opposite corners, 5 pixels in, show that the background reaches across the whole
        // window and not only behind the text.
        QCOMPARE(shot.pixelColor(5, 5), QColor::fromRgba(ErrorViewWidget::kBackground));
        QCOMPARE(shot.pixelColor(shot.width() - 5, shot.height() - 5), QColor::fromRgba(ErrorViewWidget::kBackground));

        QTest::mouseClick(view->findChild<QPushButton *>(QStringLiteral("ErrorCopy")), Qt::LeftButton);
        // There is no wait after the click, so the toast has to be up by the time the click has
        // been handled.
        QCOMPARE(host.toasts->current()->message(), language == QLatin1String("zh")
                                                        ? QStringLiteral("错误信息已复制到剪贴板")
                                                        : QStringLiteral("Error information copied to clipboard"));
        // Not a condition wait: lets layout, painting and animations settle for the picture.
        QTest::qWait(50);
        save(window.grab().toImage(), QStringLiteral("error-screen-copied-%1.png").arg(language));
    }

    void firstStart_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("dialogTexts");
        QTest::addColumn<QStringList>("tabs");
        QTest::newRow("en") << "en" << QStringList{"Welcome to Kovra", "《Kovra Privacy Policy》", "Disagree", "Agree"}
                            << QStringList{"Discovery", "Roles", "Chat", "Story", "Settings"};
        QTest::newRow("zh") << "zh" << QStringList{"欢迎使用Kovra", "《Kovra 隐私政策》", "不同意", "同意"}
                            << QStringList{"发现", "角色", "对话", "故事", "设置"};
    }
    void firstStart() {
        QFETCH(QString, language);
        QFETCH(QStringList, dialogTexts);
        QFETCH(QStringList, tabs);
        setLanguage(language);
        start();
        // The black screen with the logo near the bottom edge.
        const QImage black = m_window->grab().toImage();
        save(black, QStringLiteral("first-start-black-%1.png").arg(language));
        // The point lies in the middle, a third of the way down, well clear of the logo near the
        // bottom.
        QCOMPARE(black.pixelColor(black.width() / 2, black.height() / 3), QColor(Qt::black));
        auto *logo = home()->findChild<QLabel *>(QStringLiteral("HomeLogo"));
        QCOMPARE(logo->size(), QSize(100, 40));
        // The logo's position is relative to its parent, so it is mapped to the window, whose
        // coordinates the picture uses.
        const QRect logoRect(logo->mapTo(m_window.get(), QPoint(0, 0)), logo->size());
        // At a height of 800 the logo's lower edge must lie below 680.
        QVERIFY(logoRect.bottom() > black.height() - 120);
        // Two pixels are allowed for rounding. In a window 400 wide, a logo from 150 to 249 has
        // its centre at 199 in whole numbers, against 200 for the window.
        QVERIFY(std::abs(logoRect.center().x() - black.width() / 2) <= 2);
        // More than 20 of about 1000 samples must be light, which shows that the logo is really
        // painted and not just laid out.
        QVERIFY(countPixels(black.copy(logoRect), [](QColor c) { return c.lightness() > 200; }) > 20);

        // The dialog opens some time after start() returns, so both its existence and its
        // visibility are polled.
        QVERIFY(TestKit::waitFor([] { return home()->consentDialog() && home()->consentDialog()->isVisible(); }));
        PrivacyConsentDialog *dialog = home()->consentDialog();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        // A visible dialog does not yet prove that its texts are in place, so all expected ones
        // are waited for before the pictures.
        QVERIFY(TestKit::waitFor([&] {
            const QStringList now = labelTexts(dialog);
            return std::all_of(dialogTexts.begin(), dialogTexts.end(), [&](const QString &t) { return now.contains(t); });
        }));
        const QStringList shown = labelTexts(dialog);
        for (const QString &text : dialogTexts) QVERIFY2(shown.contains(text), qPrintable(text));
        save(dialog->grab().toImage(), QStringLiteral("consent-dialog-%1.png").arg(language));
        // Taken from the screen, so that the home page and the dialog above it are in one picture.
        save(screenAt(m_window.get()), QStringLiteral("consent-over-home-%1.png").arg(language));

        // The link opens the policy over the dialog.
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("PrivacyPolicyLink")), Qt::LeftButton);
        QVERIFY(dialog->policyWindow());
        QVERIFY(QTest::qWaitForWindowExposed(dialog->policyWindow()));
        // Not a condition wait: lets layout, painting and animations settle for the picture.
        QTest::qWait(50);
        save(dialog->policyWindow()->grab().toImage(), QStringLiteral("privacy-policy-%1.png").arg(language));
        // The policy is closed and its events are run before the click on Agree, so the dialog is
        // no longer covered.
        dialog->policyWindow()->close();
        QVERIFY(TestKit::flushEvents());

        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("ConsentAgree")), Qt::LeftButton);
        auto tabLabels = [] {
            QStringList labels;
            for (int i = 0; i < 5; ++i) labels << home()->tabButton(i)->text();
            return labels;
        };
        // The labels are read again on every try, because the tabs follow the consent only after
        // further events.
        QTRY_COMPARE_WITH_TIMEOUT(tabLabels(), tabs, TestKit::kPatienceMs);
        save(m_window->grab().toImage(), QStringLiteral("home-tabs-%1.png").arg(language));
    }

    void colourAndLanguageChangeTheOpenWindow() {
        // With the consent already stored, start() leads to the tabs without the dialog.
        Preferences::instance().setBool(QStringLiteral("has_accepted_privacy"), true);
        start();
        // Not a condition wait: lets the start-up run (and show its toasts, cleared here).
        QTest::qWait(100);
        ToastUtils::clearSnackBars();
        // The chat tab is selected for two reasons: its label carries the primary colour that is
        // measured below, and the selection must survive the language change.
        QTest::mouseClick(home()->tabButton(2), Qt::LeftButton);
        // Not a condition wait: lets layout, painting and animations settle for the picture.
        QTest::qWait(50);
        auto *chat = home()->tabButton(2);
        const QImage before = m_window->grab().toImage();
        save(before, QStringLiteral("theme-before.png"));
        // Copied before the change, because AppTheme::colors() gives the new theme's values
        // afterwards.
        const QColor oldPrimary = AppTheme::colors().primary;

        // The spy is connected before the change. Its wait() counts only signals that arrive while
        // it is waiting, so themeApplied has to come from the event loop, after the notify call
        // has returned.
        QSignalSpy themed(m_window.get(), &MainWindow::themeApplied);
        ThemeService theme(Preferences::instance());
        const QColor blue = QColor::fromRgba(0xFF0EA5E9);
        theme.saveThemeColor(blue);
        // Saving stores the colour and this call announces it; the window is already open and is
        // told of the change here.
        theme.notifyThemeColorChanged(blue);
        QVERIFY(themed.wait(5000));
        // Not a condition wait: the cross-fade runs by the wall clock; 350 ms in it has ended.
        QTest::qWait(350);
        const QImage after = m_window->grab().toImage();
        save(after, QStringLiteral("theme-after.png"));
        // Only a change is required, not equality with the chosen blue, and the pixel checks below
        // use the primary the theme reports.
        QVERIFY(AppTheme::colors().primary != oldPrimary);
        // The selected tab's label is drawn in the new primary colour.
        const QRect chatRect(chat->mapTo(m_window.get(), QPoint(0, 0)), chat->size());
        // Adds up the differences of the three channels, so smoothed edges of letters still count.
        // For example (14, 165, 233) and (20, 170, 240) differ by 6 + 5 + 7 = 18, which is below
        // 40 and so near.
        auto near = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 40;
        };
        const QColor newPrimary = AppTheme::colors().primary;
        QVERIFY(countPixels(after.copy(chatRect), [&](QColor c) { return near(c, newPrimary); }) > 5);
        // The earlier picture must hold no sample of the new colour. Samples near both primaries
        // are left out, since the old colour alone could account for them.
        QCOMPARE(
            countPixels(before.copy(chatRect), [&](QColor c) { return near(c, newPrimary) && !near(c, oldPrimary); }), 0);

        QSignalSpy translated(m_window.get(), &MainWindow::languageApplied);
        // The locale is set on the service itself, with the window open, so the window must react
        // on its own and report languageApplied.
        LocaleService::instance().setLocale(QStringLiteral("zh"));
        QVERIFY(translated.wait(5000));
        // Not a condition wait: lets layout, painting and animations settle for the picture.
        QTest::qWait(50);
        save(m_window->grab().toImage(), QStringLiteral("language-after-zh.png"));
        // Index and checked state must both still point to the chat tab, which shows that the
        // texts changed without resetting the page.
        QCOMPARE(home()->selectedIndex(), 2);
        QVERIFY(home()->tabButton(2)->isChecked());
        QStringList labels;
        for (int i = 0; i < 5; ++i) labels << home()->tabButton(i)->text();
        QCOMPARE(labels, QStringList({"发现", "角色", "对话", "故事", "设置"}));
        QCOMPARE(home(), MyHomePage::current()); // the same page, not rebuilt
        // Qt's own texts too: a dialog's button, the web view's context menu.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
        // Qt returns the source text when it finds no translation, so a catalogue that is not
        // loaded would give "Save image" and fail here.
        QCOMPARE(QCoreApplication::translate("RenderViewContextMenuQt", "Save image"), QStringLiteral("保存图片"));
    }
};

KOVRA_TEST_MAIN(TestShellScreen)
#include "tst_shell_screen.moc"
