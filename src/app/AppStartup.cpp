#include "app/AppStartup.h"

#include "app/MainWindow.h"
#include "app/PreferencesNotices.h"
#include "core/FireAndForget.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "platform/MotionSettings.h"
#include "platform/Preferences.h"
#include "services/app/AppExit.h"
#include "services/app/AudioBackend.h"
#include "services/app/ThemeService.h"
#include "services/storage/BackupRecovery.h"
#include "utils/files/PathUtils.h"
#include "widgets/error/ErrorHooks.h"
#include "widgets/toast/ToastUtils.h"
#include "widgets/window/AppWindowListener.h"
#include "widgets/window/WindowManagerService.h"

#include <QApplication>
#include <QPointer>

namespace AppStartup {

StartupSteps steps(MainWindow &window) {
    QPointer<MainWindow> w(&window);
    StartupSteps s;
    s.initializeBinding = [] {
        QApplication::setApplicationName(QStringLiteral("Kovra"));
        QApplication::setApplicationDisplayName(QStringLiteral("Kovra"));
    };
    s.registerHeadlessTask = []() -> QCoro::Task<> {
        if (auto &hook = StartupHooks::headlessTask()) co_await hook();
    };
    // libmpv and its media libraries load at the first audio played, not with the home page.
    s.initializeAudio = [] { AudioBackend::initializeOnFirstUse(); };
    s.restoreWindow = [w]() -> QCoro::Task<> {
        WindowManagerService::setWindow(w.data());
        co_await WindowManagerService::initialize();
    };
    s.registerWindowListener = [w] {
        if (w) new AppWindowListener(w.data());
    };
    s.openPreferences = [] { Preferences::instance(); };
    s.readAndPublishThemeColor = [] {
        ThemeService theme(Preferences::instance());
        const QColor seed = theme.getThemeColor();
        theme.notifyThemeColorChanged(seed);
        return seed;
    };
    s.initializePaths = [] {
        PathUtils::init();
        MotionSettings::queryDesktop();
    };
    s.initializeLocale = [] { LocaleService::instance().initialize(); };
    s.initializeLocalization = []() -> QCoro::Task<> {
        GlobalLocalizationService::instance().initialize();
        co_return;
    };
    s.initializeFonts = []() -> QCoro::Task<> {
        if (auto &hook = StartupHooks::fonts()) co_await hook();
    };
    s.preInitialize = []() -> QCoro::Task<> {
        if (auto &hook = StartupHooks::persistentMemory()) co_await hook();
    };
    s.installErrorHooks = [] {
        ErrorHooks::installFrameworkHook();
        ErrorHooks::installPlatformHook();
    };
    s.startRoot = [w](const QColor &seed) {
        if (w) w->startRoot(seed);
        // With the toast host up: a preferences file kept aside, later failed writes.
        PreferencesNotices::attach(Preferences::instance());
        // A restore cut off by the last run is finished or undone where it can be and named;
        // what backups and restores left in the temporary folder goes.
        const QString restoreNotice = BackupRecovery::atStart();
        if (!restoreNotice.isEmpty()) ToastUtils::showError(restoreNotice);
    };
    return s;
}

QCoro::Task<> run(MainWindow &window) {
    return StartupSequence::runGuarded(steps(window), [] { AppExit::request(1); });
}

} // namespace AppStartup
