// The real start-up steps bring up the window, the services, the hooks and the root.

#include "FileBytes.h"
#include "ReadOnlyFolder.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "app/AppStartup.h"
#include "app/DamagedDatabase.h"
#include "app/KovraApplication.h"
#include "app/MainWindow.h"
#include "app/PreferencesNotices.h"
#include "l10n/LocaleService.h"
#include "pages/home/MyHomePage.h"
#include "platform/Preferences.h"
#include "services/app/AppExit.h"
#include "services/app/AudioBackend.h"
#include "services/app/StartupSequence.h"
#include "services/database/DbHealth.h"
#include "services/database/DbService.h"
#include "services/database/Sqlite.h"
#include "services/storage/BackupRecovery.h"
#include "services/storage/RestoreJournal.h"
#include "utils/files/PathUtils.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/error/ErrorHooks.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastHost.h"
#include "widgets/toast/ToastUtils.h"
#include "widgets/window/AppWindowListener.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QListWidget>
#include <QScroller>
#include <QTextEdit>
#include <QTimer>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

using TestKit::bytesOf;

QByteArray randomBytes(int size) {
    QByteArray out(size, Qt::Uninitialized);
    for (char &c : out) c = char(std::rand() & 0xff);
    return out;
}

QString toastText() {
    return ToastUtils::host() && ToastUtils::host()->current() ? ToastUtils::host()->current()->message() : QString();
}

// Every file under the folder with its size and modification time.
QStringList filesWithTimes(const QString &folder) {
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        out << QStringLiteral("%1 %2 %3").arg(info.filePath()).arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch());
    }
    out.sort();
    return out;
}

// A database of the application's schema with enough chats to fill more than 100,000 bytes,
// closed (its WAL written into the file).
void storeChats(int count) {
    DbService db;
    SqlConnectionPtr connection = TestKit::wait(db.database());
    connection->transaction([&] {
        for (int i = 0; i < count; ++i)
            connection->execute("INSERT INTO chats (id, title, created_at, updated_at, data) VALUES (?, ?, ?, ?, ?)",
                                {QStringLiteral("chat-%1").arg(i), QStringLiteral("Chat %1").arg(i),
                                 QStringLiteral("2024-05-01T10:00:00.000"), QStringLiteral("2024-05-01T10:00:00.000"),
                                 QString(600, QLatin1Char('x'))});
    });
    TestKit::wait(db.close());
}

} // namespace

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

    // A journal that does not read is set aside at start, never deleted, and named in the
    // language of the start.
    void unreadableJournalIsNamedAtStart_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << "en";
        QTest::newRow("Chinese") << "zh";
    }
    void unreadableJournalIsNamedAtStart() {
        QFETCH(QString, language);
        TestKit::freshHome();
        Preferences::instance().setString(QStringLiteral("selected_locale"), language);
        QVERIFY(TestKit::writeBytes(RestoreJournal::path(), "{\"step\":"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not readable JSON")));
        MainWindow window;
        QVERIFY(TestKit::runTask(AppStartup::run(window)));
        QVERIFY(!QFileInfo::exists(RestoreJournal::path()));
        const QString folder = QFileInfo(RestoreJournal::path()).path();
        const QStringList aside = QDir(folder).entryList({QStringLiteral("restore_journal.json.damaged-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(bytesOf(folder + QLatin1Char('/') + aside[0]), QByteArray("{\"step\":"));
        QVERIFY(ToastUtils::host() && ToastUtils::host()->current());
        QCOMPARE(ToastUtils::host()->current()->message(),
                 BackupRecovery::unreadableJournalNotice(aside[0], RestoreJournal::Fault::NotJson));
        QVERIFY(ToastUtils::host()->current()->message().startsWith(
            language == QLatin1String("zh") ? QStringLiteral("上次恢复无法完成，也无法撤销")
                                            : QStringLiteral("The last restore could not be finished or undone")));
        window.close();
    }

    // The database the root is about to use: a file SQLite cannot read, or one cut short, is
    // named before the root starts, with a way out. Keeping it aside renames it and its -wal
    // beside themselves, byte for byte, and the start goes on with an empty database; quitting
    // ends the start with every file as it was. A whole file asks nothing.
    void damagedDatabaseAtStart_data() {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<bool>("keepAside");
        QTest::newRow("random bytes, kept aside") << "random" << true;
        QTest::newRow("random bytes, quit") << "random" << false;
        QTest::newRow("cut to 100,000 bytes, kept aside") << "cut" << true;
        QTest::newRow("cut to 100,000 bytes, quit") << "cut" << false;
        QTest::newRow("no messages table, kept aside") << "messages" << true;
        QTest::newRow("no messages table, quit") << "messages" << false;
        QTest::newRow("no chats table, kept aside") << "chats" << true;
        QTest::newRow("whole") << "whole" << true;
        // Tables every open makes again: nothing is asked, the open makes it.
        QTest::newRow("no kvdata table") << "kvdata" << true;
    }
    void damagedDatabaseAtStart() {
        QFETCH(QString, shape);
        QFETCH(bool, keepAside);
        const QString home = TestKit::freshHome();
        Preferences::instance().setString(QStringLiteral("selected_locale"), QStringLiteral("en"));
        QVERIFY(Preferences::instance().flush());
        storeChats(300);
        const QString path = DbService::getDatabasePath();
        QByteArray stored = bytesOf(path);
        QVERIFY(stored.size() > 100000);
        // A table dropped: the file reads and its quick check finds it whole.
        const bool dropped = shape != QLatin1String("random") && shape != QLatin1String("cut") &&
                             shape != QLatin1String("whole");
        const bool damaged = shape != QLatin1String("whole") && shape != QLatin1String("kvdata");
        if (shape == QLatin1String("random")) stored = randomBytes(300000);
        if (shape == QLatin1String("cut")) stored = stored.left(100000);
        if (dropped) {
            SqlConnectionPtr db = SqlConnection::openPrivate(path);
            db->execute("DROP TABLE " + shape.toStdString()); // one of the fixed names above
            db->execute("PRAGMA wal_checkpoint(TRUNCATE)");
            db->closeBeside();
            QFile::remove(path + QStringLiteral("-wal"));
            QFile::remove(path + QStringLiteral("-shm"));
            stored = bytesOf(path);
            QVERIFY(SqlConnection::openReadOnly(path)->queryValue("PRAGMA quick_check") == Json("ok"));
        }
        QVERIFY(TestKit::writeBytes(path, stored));
        // What was beside a file that broke, kept with it.
        const QByteArray wal = damaged && !dropped ? randomBytes(5000) : QByteArray();
        if (!wal.isEmpty()) QVERIFY(TestKit::writeBytes(path + QStringLiteral("-wal"), wal));
        const QStringList before = filesWithTimes(home);

        int exitCode = -1;
        AppExit::setHandler([&](int code) { exitCode = code; });
        if (damaged)
            DialogAwait::setNextAnswer(DamagedDatabase::kDialogName, keepAside ? QDialog::Accepted : QDialog::Rejected);
        if (damaged) QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("is damaged")));
        MainWindow window;
        QVERIFY(TestKit::runTask(AppStartup::run(window)));
        AppExit::setHandler({});

        if (!keepAside) {
            QCOMPARE(exitCode, 0);
            QVERIFY(!window.rootStarted());
            QCOMPARE(filesWithTimes(home), before);
            return;
        }
        QCOMPARE(exitCode, -1);
        QVERIFY(window.rootStarted());
        const QStringList kept =
            QDir(QFileInfo(path).path()).entryList({QStringLiteral("kovra_chat.db.damaged-*")}, QDir::Files, QDir::Name);
        if (!damaged) {
            QVERIFY(kept.isEmpty());
            QCOMPARE(bytesOf(path).left(100), stored.left(100));
            if (dropped) {
                // Made again by the open, the rest as it was.
                DbService db;
                QVERIFY(TestKit::wait(db.database())->queryValue("SELECT COUNT(*) FROM chats") == Json(300));
            }
            return;
        }
        QCOMPARE(kept.size(), wal.isEmpty() ? 1 : 2);
        const QString keptPath = QFileInfo(path).path() + QLatin1Char('/') + kept[0];
        QVERIFY2(QRegularExpression(QStringLiteral("kovra_chat\\.db\\.damaged-\\d{8}-\\d{6}$")).match(kept[0]).hasMatch(),
                 qPrintable(kept[0]));
        QVERIFY(bytesOf(keptPath) == stored);
        if (!wal.isEmpty()) {
            QCOMPARE(kept[1], kept[0] + QStringLiteral("-wal"));
            QVERIFY(bytesOf(keptPath + QStringLiteral("-wal")) == wal);
        }
        QVERIFY(ToastUtils::host() && ToastUtils::host()->current());
        QCOMPARE(ToastUtils::host()->current()->message(), DamagedDatabase::keptText(keptPath));
        // The start goes on with an empty database.
        DbService db;
        QVERIFY(TestKit::wait(db.database())->queryValue("SELECT COUNT(*) FROM chats") == Json(0));
        window.close();
        AudioBackend::shutdown();
    }

    // A file too large for the start to wait for its whole check: the start waits only for
    // the readable check, the whole one runs after the root and names what it finds; the next
    // start waits for the whole check and asks before the root.
    void largeDatabaseIsCheckedWholeAfterTheRoot() {
        const QString home = TestKit::freshHome();
        Preferences::instance().setString(QStringLiteral("selected_locale"), QStringLiteral("en"));
        storeChats(300);
        const QString path = DbService::getDatabasePath();
        QByteArray stored = bytesOf(path);
        // A page near the end overwritten: the schema reads, the quick check finds the damage.
        stored.replace(stored.size() - 4096 * 2, 4096, QByteArray(4096, '\x5a'));
        QVERIFY(TestKit::writeBytes(path, stored));
        DbHealth::setWholeAtStartBytesForTests(0);
        {
            MainWindow window;
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("whole check found the database")));
            QVERIFY(TestKit::runTask(AppStartup::run(window)));
            QVERIFY(window.rootStarted());
            QVERIFY(TestKit::waitFor([&] { return toastText() == DamagedDatabase::foundLaterText(path); }));
            QVERIFY(Preferences::instance().getBool(QStringLiteral("database_damage_found")));
            window.close();
        }
        TestKit::wait(DbService().close());
        QVERIFY(Preferences::instance().flush());

        int exitCode = -1;
        AppExit::setHandler([&](int code) { exitCode = code; });
        DialogAwait::setNextAnswer(DamagedDatabase::kDialogName, QDialog::Accepted);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("is damaged")));
        MainWindow again;
        QVERIFY(TestKit::runTask(AppStartup::run(again)));
        AppExit::setHandler({});
        DbHealth::setWholeAtStartBytesForTests(-1);
        QCOMPARE(exitCode, -1);
        QVERIFY(again.rootStarted());
        QVERIFY(!QFileInfo::exists(path) || bytesOf(path) != stored);
        const QStringList kept =
            QDir(QFileInfo(path).path()).entryList({QStringLiteral("kovra_chat.db.damaged-*")}, QDir::Files, QDir::Name);
        QVERIFY2(!kept.isEmpty() && bytesOf(QFileInfo(path).path() + QLatin1Char('/') + kept[0]).size() >= stored.size(),
                 qPrintable(kept.join(", ")));
        QVERIFY(!Preferences::instance().contains(QStringLiteral("database_damage_found")));
        again.close();
        AudioBackend::shutdown();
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
