// Start-up: preferences, theme, paths, language and the main window, in that order.

#include "MainWindow.h"
#include "core/FireAndForget.h"
#include "core/LogHandler.h"
#include "l10n/GlobalLocalizationService.h"
#include "platform/Preferences.h"
#include "services/app/AppWindowListener.h"
#include "services/app/LocaleService.h"
#include "services/app/ThemeService.h"
#include "services/app/WindowManagerService.h"
#include "utils/files/PathUtils.h"
#include "widgets/theme/AppTheme.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace {

// Qt's own dialog texts follow the chosen language.
void installQtTranslations(QApplication &app) {
    static QTranslator translator;
    const QString language = LocaleService::instance().effectiveLanguage();
    app.removeTranslator(&translator);
    if (language == QLatin1String("zh") &&
        translator.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        app.installTranslator(&translator);
    }
}

} // namespace

int main(int argc, char *argv[]) {
    installLogHandler();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kovra"));
    QApplication::setApplicationDisplayName(QStringLiteral("Kovra"));
    QApplication::setApplicationVersion(QStringLiteral(KOVRA_VERSION));

    MainWindow window;
    WindowManagerService::setWindow(&window);

    ThemeService theme(Preferences::instance());
    const QColor seed = theme.getThemeColor();
    AppTheme::apply(app, seed);
    theme.notifyThemeColorChanged(seed);
    QObject::connect(&ThemeService::themeColorStream(), &ThemeColorStream::colorChanged, &app,
                     [&app](const QColor &color) { AppTheme::apply(app, color); });

    PathUtils::init();
    LocaleService::instance().initialize();
    GlobalLocalizationService::instance().initialize();
    installQtTranslations(app);
    QObject::connect(&LocaleService::instance(), &LocaleService::localeChanged, &app,
                     [&app](const QString &) { installQtTranslations(app); });

    fireAndForget(WindowManagerService::initialize());
    new AppWindowListener(&window);

    const int rc = app.exec();
    Preferences::instance().flush();
    return rc;
}
