#include "app/AppStartup.h"

#include "app/DamagedDatabase.h"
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
#include "services/database/DbHealth.h"
#include "services/database/DbService.h"
#include "services/storage/BackupRecovery.h"
#include "utils/files/PathUtils.h"
#include "widgets/error/ErrorHooks.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"
#include "widgets/window/AppWindowListener.h"
#include "widgets/window/WindowManagerService.h"

#include <QApplication>
#include <QCoro/QCoroFuture>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <coroutine>
#include <memory>
#include <vector>

namespace {

// How long the toast that names the kept-aside file stays.
constexpr int kKeptNoticeMs = 12000;
// Set when the whole check after the root found damage: the next start waits for the whole
// check, whatever the file's size, and so asks before the root.
const QString kDamageFoundKey = QStringLiteral("database_damage_found");

// The database's check, from the first step to the choice at the last; what waits for it.
struct DatabaseCheck {
    QString path;
    // Whole: the start waits for the quick check; else only for the readable check, the whole
    // one running after the root (a large file, whose quick check would hold the start).
    bool whole = true;
    QFuture<DbHealth::Finding> finding;
    bool settled = false;
    bool goOn = false;
    QString keptAt;
    std::vector<std::coroutine_handle<>> waiting;

    void settle(bool go) {
        settled = true;
        goOn = go;
        for (std::coroutine_handle<> waiter : std::exchange(waiting, {})) waiter.resume();
    }
};

// Resumes once the check is settled (the pre-initialisation, queued before the last step,
// opens the database).
struct UntilSettled {
    DatabaseCheck &check;
    bool await_ready() const noexcept { return check.settled; }
    void await_suspend(std::coroutine_handle<> waiter) { check.waiting.push_back(waiter); }
    void await_resume() const noexcept {}
};

// A damaged file is named and the user chooses; true when the start goes on.
QCoro::Task<bool> settleDatabase(QPointer<MainWindow> w, std::shared_ptr<DatabaseCheck> check, QColor seed) {
    DbHealth::Finding finding = co_await check->finding;
    Preferences &prefs = Preferences::instance();
    if (!finding.damaged && !check->whole && prefs.getBool(kDamageFoundKey)) {
        check->whole = true;
        finding = co_await QtConcurrent::run([path = check->path] { return DbHealth::check(path); });
    }
    if (!finding.damaged) {
        if (!finding.detail.isEmpty())
            qWarning().noquote() << "Start-up - the database check could not read" << check->path << ":"
                                 << finding.detail;
        if (check->whole && prefs.contains(kDamageFoundKey)) prefs.remove(kDamageFoundKey);
        co_return true;
    }
    // The question comes before the root, in the window's theme.
    AppTheme::apply(*qApp, seed);
    const bool goOn = co_await DamagedDatabase::resolve(w.data(), check->path, finding, &check->keptAt);
    if (goOn && prefs.contains(kDamageFoundKey)) prefs.remove(kDamageFoundKey);
    co_return goOn;
}

// The whole check of a file too large to wait for, once the root is up: the pages hold the
// file open by then, so its side files are theirs. Damage found is named, and the next start
// asks before the root.
QCoro::Task<> checkWholeLater(QString path) {
    try {
        DbService db;
        co_await db.database();
    } catch (const std::exception &) {
        // The pages name a file that cannot be opened themselves.
        co_return;
    }
    const DbHealth::Finding finding = co_await QtConcurrent::run(
        [path] { return DbHealth::check(path, DbHealth::Depth::Whole, false); });
    if (!finding.damaged) co_return;
    qWarning().noquote() << "Start-up - the whole check found the database" << path << "damaged:" << finding.detail;
    Preferences::instance().setBool(kDamageFoundKey, true);
    ToastUtils::showError(DamagedDatabase::foundLaterText(path));
}

StartupSteps steps(MainWindow &window, std::shared_ptr<DatabaseCheck> check) {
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
    s.preInitialize = [check]() -> QCoro::Task<> {
        // It opens the database: not before the last step has settled it, and not at all when
        // the user quit there.
        co_await UntilSettled{*check};
        if (!check->goOn) co_return;
        if (auto &hook = StartupHooks::persistentMemory()) co_await hook();
    };
    s.installErrorHooks = [] {
        ErrorHooks::installFrameworkHook();
        ErrorHooks::installPlatformHook();
    };
    s.startRoot = [w, check](QColor seed) -> QCoro::Task<> {
        // The database the root is about to use, before anything else changes a file: a
        // damaged one is named, and quitting there leaves every file as it was.
        const bool goOn = co_await settleDatabase(w, check, seed);
        check->settle(goOn);
        if (!goOn) {
            AppExit::request(0);
            co_return;
        }
        if (w) w->startRoot(seed);
        // With the toast host up: a preferences file kept aside, later failed writes.
        PreferencesNotices::attach(Preferences::instance());
        if (!check->keptAt.isEmpty()) ToastUtils::showInfo(DamagedDatabase::keptText(check->keptAt), kKeptNoticeMs);
        if (!check->whole) fireAndForget(checkWholeLater(check->path));
        // A restore cut off by the last run is finished or undone where it can be and named;
        // what backups and restores left in the temporary folder goes.
        const QString restoreNotice = BackupRecovery::atStart();
        if (!restoreNotice.isEmpty()) ToastUtils::showError(restoreNotice);
    };
    return s;
}

std::shared_ptr<DatabaseCheck> beginCheck() {
    auto check = std::make_shared<DatabaseCheck>();
    check->path = DbService::getDatabasePath();
    check->whole = QFileInfo(check->path).size() <= DbHealth::wholeAtStartBytes();
    const DbHealth::Depth depth = check->whole ? DbHealth::Depth::Whole : DbHealth::Depth::Readable;
    check->finding = QtConcurrent::run([path = check->path, depth] { return DbHealth::check(path, depth); });
    return check;
}

std::shared_ptr<DatabaseCheck> &earlyCheck() {
    static std::shared_ptr<DatabaseCheck> check;
    return check;
}

} // namespace

namespace AppStartup {

void beginDatabaseCheck() { earlyCheck() = beginCheck(); }

QCoro::Task<> run(MainWindow &window) {
    // Off the window thread, so that reading a large file overlaps the steps before the last
    // one (nothing opens the database until then); begun here unless main began it.
    std::shared_ptr<DatabaseCheck> check = std::exchange(earlyCheck(), nullptr);
    if (!check) check = beginCheck();
    co_await StartupSequence::runGuarded(steps(window, check), [] { AppExit::request(1); });
    // A start that ended before its last step: nothing waits for the check any more.
    if (!check->settled) check->settle(false);
}

} // namespace AppStartup
