// The main window as a person sees it, under a real X server: dark, 400 by 800, titled "Kovra".

#include "ScreenShots.h"
#include "TestKit.h"
#include "app/MainWindow.h"
#include "platform/Preferences.h"
#include "services/app/ThemeService.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/window/WindowManagerService.h"

#include <QApplication>
#include <QScreen>

class TestMainWindowScreen : public QObject {
    Q_OBJECT
private slots:
    void darkWindowOfTheSeedColour() {
        TestKit::freshHome();
        ThemeService theme(Preferences::instance());
        AppTheme::apply(*qApp, theme.getThemeColor());
        MainWindow window;
        WindowManagerService::setWindow(&window);
        QVERIFY(TestKit::runTask(WindowManagerService::initialize()));
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.windowTitle(), QStringLiteral("Kovra"));
        // The application's own icon, drawn from the logo (not the platform's blank one), set
        // once the first frame is painted.
        QTRY_VERIFY_WITH_TIMEOUT(!window.windowIcon().isNull(), TestKit::kPatienceMs);
        const QImage icon = window.windowIcon().pixmap(64, 64).toImage();
        QVERIFY(!icon.isNull());
        QCOMPARE(icon.pixelColor(32, 3), QColor(0xD4, 0xAF, 0x37));
        QCOMPARE(window.size(), QSize(400, 800));

        const QImage shot = window.grab().toImage();
        QVERIFY(ScreenShots::save(shot, QStringLiteral("main-window")));
        const QColor middle = shot.pixelColor(shot.width() / 2, shot.height() / 2);
        QVERIFY2(middle.lightnessF() < 0.2, qPrintable(middle.name()));
        QCOMPARE(middle, AppTheme::colors().surface);
    }
};

KOVRA_TEST_MAIN(TestMainWindowScreen)
#include "tst_main_window_screen.moc"
