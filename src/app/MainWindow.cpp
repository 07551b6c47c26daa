#include "app/MainWindow.h"

#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "pages/home/MyHomePage.h"
#include "services/app/StartupSequence.h"
#include "services/app/ThemeService.h"
#include "widgets/logo/AppLogo.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastHost.h"
#include "widgets/toast/ToastUtils.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QPropertyAnimation>
#include <QTimer>
#include <QTranslator>
#include <QVBoxLayout>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {
constexpr int kCrossFadeMs = 200;
// After the root page is opened, so that its first frame and loads come first.
constexpr int kWarmupDelayMs = 800;

// Qt's own texts follow the chosen language: its dialogs, and the web view's context menu
// (the browser's Back, Reload, Save image...).
void installQtTranslations() {
    static QTranslator base, web;
    const QString language = LocaleService::instance().effectiveLanguage().section(QLatin1Char('_'), 0, 0);
    for (QTranslator *translator : {&base, &web}) QCoreApplication::removeTranslator(translator);
    if (language != QLatin1String("zh")) return;
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (base.load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"), folder))
        QCoreApplication::installTranslator(&base);
    if (web.load(chinese, QStringLiteral("qtwebengine"), QStringLiteral("_"), folder))
        QCoreApplication::installTranslator(&web);
}
} // namespace

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Kovra"));
    setObjectName(QStringLiteral("MainWindow"));
    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("RootArea"));
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    m_navigator = new AppNavigator(central);
    layout->addWidget(m_navigator);
    setCentralWidget(central);
    m_toasts = new ToastHost(this);
}

MainWindow::~MainWindow() {
    if (ToastUtils::host() == m_toasts) ToastUtils::mount(nullptr);
    if (AppNavigator::root() == m_navigator) AppNavigator::setRoot(nullptr);
}

void MainWindow::registerRootRoutes() {
    if (!AppNavigator::hasRoute(QStringLiteral("/"))) {
        AppNavigator::registerRoute(QStringLiteral("/"), [](const Json &) { return new MyHomePage(); });
    }
}

void MainWindow::startRoot(const QColor &seed) {
    if (m_started) return;
    m_started = true;
    m_seed = seed;
    AppTheme::apply(*qApp, seed);
    installQtTranslations();
    AppNavigator::setRoot(m_navigator);
    registerRootRoutes();
    connect(&ThemeService::themeColorStream(), &ThemeColorStream::colorChanged, this, &MainWindow::applyTheme);
    connect(&GlobalLocalizationService::instance(), &GlobalLocalizationService::textsChanged, this,
            &MainWindow::applyLanguage);
    // The toast host first, so the home page's first toast can show.
    if (isVisible()) ToastUtils::mount(m_toasts);
    m_navigator->pushNamed(QStringLiteral("/"));
    // The warm-ups wait until the home page has painted and loaded what it shows first.
    QTimer::singleShot(kWarmupDelayMs, this, [this] { runWarmup(0); });
}

void MainWindow::showEvent(QShowEvent *event) {
    QMainWindow::showEvent(event);
    if (m_started) ToastUtils::mount(m_toasts);
}

void MainWindow::paintEvent(QPaintEvent *event) {
    QMainWindow::paintEvent(event);
    // The icon (six sizes drawn and handed to the window system) comes after the first frame,
    // so that start-up does not wait for it.
    if (!m_iconPending) return;
    m_iconPending = false;
    QTimer::singleShot(0, this, [this] { setWindowIcon(AppLogo::windowIcon()); });
}

void MainWindow::runWarmup(size_t index) {
    const auto &warmups = StartupHooks::idleWarmups();
    if (index >= warmups.size()) {
#ifdef __GLIBC__
        // Start-up and the warm-ups leave freed pages in the allocator's arenas: handed back to
        // the system once, so the idle home page does not keep them.
        malloc_trim(0);
#endif
        return;
    }
    try {
        warmups[index]();
    } catch (const std::exception &e) {
        qWarning("A start-up warm-up failed: %s", e.what());
    }
    QTimer::singleShot(0, this, [this, index] { runWarmup(index + 1); });
}

void MainWindow::applyTheme(const QColor &seed) {
    // Start-up publishes the colour the root was started with: nothing to change then.
    if (seed == m_seed) {
        emit themeApplied(seed);
        return;
    }
    m_seed = seed;
    QWidget *area = centralWidget();
    QLabel *snapshot = nullptr;
    if (isVisible() && area->width() > 0 && area->height() > 0) {
        // The old look fades out over the new one.
        snapshot = new QLabel(area);
        snapshot->setPixmap(area->grab());
        snapshot->setGeometry(area->rect());
        snapshot->setAttribute(Qt::WA_TransparentForMouseEvents);
        snapshot->show();
        snapshot->raise();
    }
    AppTheme::apply(*qApp, seed);
    if (snapshot) {
        auto *effect = new QGraphicsOpacityEffect(snapshot);
        snapshot->setGraphicsEffect(effect);
        auto *fade = new QPropertyAnimation(effect, "opacity", snapshot);
        fade->setDuration(kCrossFadeMs);
        fade->setStartValue(1.0);
        fade->setEndValue(0.0);
        connect(fade, &QPropertyAnimation::finished, snapshot, &QObject::deleteLater);
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }
    m_toasts->raise();
    emit themeApplied(seed);
}

void MainWindow::applyLanguage() {
    installQtTranslations();
    // Pages keep their state and re-read their texts.
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows) {
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(w, &change);
    }
    emit languageApplied();
}
