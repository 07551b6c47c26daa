// The real start-up steps bring up the window, the services, the hooks and the root.

#include "ReadOnlyFolder.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "app/AppStartup.h"
#include "app/KovraApplication.h"
#include "app/MainWindow.h"
#include "app/PreferencesNotices.h"
#include "l10n/LocaleService.h"
#include "pages/home/MyHomePage.h"
#include "platform/Preferences.h"
#include "services/app/AudioBackend.h"
#include "services/app/StartupSequence.h"
#include "services/storage/BackupRecovery.h"
#include "services/storage/RestoreJournal.h"
#include "utils/files/PathUtils.h"
#include "widgets/error/ErrorHooks.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastHost.h"
#include "widgets/toast/ToastUtils.h"
#include "widgets/window/AppWindowListener.h"

#include <QFile>
#include <QListWidget>
#include <QScroller>
#include <QTextEdit>
#include <QTimer>
#include <clocale>
#include <cstring>
#include <stdexcept>

class TestAppStartup : public QObject {
    Q_OBJECT
private slots:
    void realStepsBringUpTheRoot() {
        TestKit::freshHome();
        Preferences::instance().setInt(QStringLiteral("theme_color"), 0xFF16A34A);
        Preferences::instance().setString(QStringLiteral("selected_locale"), QStringLiteral("zh"));
        bool preInitialised = false;
        bool rootUpWhenPreInitialised = false;
        MainWindow window;
        StartupHooks::persistentMemory() = [&]() -> QCoro::Task<> {
            preInitialised = true;
            rootUpWhenPreInitialised = window.rootStarted();
            co_return;
        };
        QVERIFY(TestKit::runTask(AppStartup::run(window)));

        QVERIFY(window.isVisible());
        QCOMPARE(window.size(), QSize(400, 800));
        QCOMPARE(window.windowTitle(), QStringLiteral("Kovra"));
        QVERIFY(window.rootStarted());
        QCOMPARE(window.seedColor(), QColor::fromRgba(0xFF16A34A));
        QCOMPARE(AppTheme::colors().primary, AppTheme::darkColors(QColor::fromRgba(0xFF16A34A)).primary);
        QCOMPARE(AppNavigator::root(), window.navigator());
        QCOMPARE(window.navigator()->routeNames(), QStringList{QStringLiteral("/")});
        QVERIFY(MyHomePage::current());
        QVERIFY(ToastUtils::isMounted());
        QVERIFY(window.findChild<AppWindowListener *>());
        QVERIFY(ErrorHooks::frameworkHookInstalled());
        QVERIFY(ErrorHooks::platformHookInstalled());
        QCOMPARE(LocaleService::instance().currentLocale(), std::optional<QString>(QStringLiteral("zh")));
        QVERIFY(!PathUtils::documentsPath().isEmpty());
        // libmpv needs the C numeric locale; the handle is there for the audio player.
        QCOMPARE(QString::fromLatin1(std::setlocale(LC_NUMERIC, nullptr)), QStringLiteral("C"));
        QVERIFY(AudioBackend::handle());

        QVERIFY(TestKit::waitFor([&] { return preInitialised; }));
        QVERIFY(rootUpWhenPreInitialised);
        StartupHooks::persistentMemory() = {};
        AudioBackend::shutdown();
    }

    // The idle warm-ups run once the home page has painted, once each, in their order, each in
    // its own turn; one that throws is logged and the next still runs.
    void idleWarmupsAfterTheHomePage() {
        TestKit::freshHome();
        MainWindow window;
        QStringList ran;
        bool homeShownFirst = true;
        auto &warmups = StartupHooks::idleWarmups();
        warmups.clear();
        warmups.push_back([&] {
            homeShownFirst = homeShownFirst && MyHomePage::current() && MyHomePage::current()->isVisible();
            ran << QStringLiteral("first");
            // Posted now: handled before the next warm-up only if that one waits for a new turn.
            QTimer::singleShot(0, &window, [&] { ran << QStringLiteral("turn"); });
        });
        warmups.push_back([&] {
            ran << QStringLiteral("throws");
            throw std::runtime_error("warm-up failed");
        });
        warmups.push_back([&] { ran << QStringLiteral("last"); });
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("warm-up failed")));
        QVERIFY(TestKit::runTask(AppStartup::run(window)));
        QVERIFY(ran.isEmpty()); // not before the window has painted and waited
        QVERIFY(TestKit::waitFor([&] { return ran.size() >= 4; }));
        // Not a condition wait: gives a fifth run the chance to come; there must be none.
        QTest::qWait(100);
        QCOMPARE(ran, (QStringList{QStringLiteral("first"), QStringLiteral("turn"), QStringLiteral("throws"),
                                   QStringLiteral("last")}));
        QVERIFY(homeShownFirst);
        warmups.clear();
        AudioBackend::shutdown();
    }

    // A truncated preferences file is announced once with the path it was kept at; a
    // read-only data root gives one error for a run of failed writes.
    void preferencesNotices() {
        const QString home = TestKit::freshHome();
        {
            QFile f(home + QStringLiteral("/preferences.json"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("{\"k\":\"v\",\"apiConfigs\":[{\"id\":\"a\"},{\"id\"");
        }
        Preferences::resetInstance();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("unreadable preferences file")));
        Preferences &prefs = Preferences::instance();
        WidgetTestHost window(QSize(400, 800), WidgetTestHost::Navigator::Without);
        ToastHost *host = window.toasts;
        PreferencesNotices::attach(prefs);
        QVERIFY(host->current());
        QVERIFY(!prefs.keptAsidePath().isEmpty());
        QCOMPARE(host->current()->message(), PreferencesNotices::keptAsideText(prefs.keptAsidePath()));
        QVERIFY(host->current()->message().contains(prefs.keptAsidePath()));
        host->clear();
        PreferencesNotices::attach(prefs); // once
        QVERIFY(!host->current());

        {
            const TestKit::ReadOnlyFolder readOnly(home);
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot write")));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot write")));
            prefs.setBool(QStringLiteral("k"), true);
            QVERIFY(!prefs.flush());
            QVERIFY(host->current());
            QCOMPARE(host->current()->message(),
                     PreferencesNotices::writeFailedText(prefs.filePath(), prefs.lastWriteError()));
            host->clear();
            prefs.setBool(QStringLiteral("k"), false);
            QVERIFY(!prefs.flush());
            QVERIFY(!host->current()); // one error, not one per change
        }
        QVERIFY(prefs.flush());
    }

    // A restore the last run did not finish is named once at start, as an error toast.
    void restoreCutOffIsNamedAtStart() {
        TestKit::freshHome();
        Preferences::instance().setString(QStringLiteral("selected_locale"), QStringLiteral("en"));
        RestoreJournal::State journal;
        journal.archive = QStringLiteral("kovra_backup_1.zip");
        journal.started = QStringLiteral("2024-03-05T09:07:00.123");
        journal.step = QString::fromLatin1(RestoreJournal::kDatabase);
        journal.parts = QStringList{QString::fromLatin1(RestoreJournal::kDatabase),
                                    QString::fromLatin1(RestoreJournal::kFiles)};
        RestoreJournal::write(journal);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("a restore did not finish")));
        MainWindow window;
        QVERIFY(TestKit::runTask(AppStartup::run(window)));
        QVERIFY(ToastUtils::host() && ToastUtils::host()->current());
        QCOMPARE(ToastUtils::host()->current()->message(), BackupRecovery::interruptedNotice(journal, false));
        QVERIFY(ToastUtils::host()->current()->message().startsWith(
            QStringLiteral("The last restore did not finish: the app stopped while merging the database (backup "
                           "kovra_backup_1.zip, started 2024-03-05 09:07).")));
        QVERIFY(!QFileInfo::exists(RestoreJournal::path()));
        window.close();
    }

    void dragScrollingOnlyOnPlainLists() {
        QListWidget list;
        enableDragScrolling(&list);
        QVERIFY(QScroller::hasScroller(list.viewport()));
        QListWidget reorderable;
        reorderable.setDragDropMode(QAbstractItemView::InternalMove);
        enableDragScrolling(&reorderable);
        QVERIFY(!QScroller::hasScroller(reorderable.viewport()));
        QTextEdit text;
        enableDragScrolling(&text);
        QVERIFY(!QScroller::hasScroller(text.viewport()));
    }
};

KOVRA_TEST_MAIN(TestAppStartup)
#include "tst_app_startup.moc"
