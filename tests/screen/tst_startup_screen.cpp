// What a start meets before its root, shot in English and Chinese over the window of the
// application's first size: the question about a damaged database, or one that lacks the
// tables of its data, answered by its buttons. Each picture is kept
// (startup_damaged_database_<language>.png, startup_incomplete_database_<language>.png).

#include "LanguageSwitch.h"
#include "ScreenShots.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "app/AppStartup.h"
#include "app/DamagedDatabase.h"
#include "app/MainWindow.h"
#include "core/FireAndForget.h"
#include "platform/Preferences.h"
#include "services/app/AppExit.h"
#include "services/app/AudioBackend.h"
#include "services/database/DbService.h"
#include "services/database/Sqlite.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>

using namespace WidgetTest;

// The two tests reach the same dialog by different roads. One lets the application's start run
// over a broken database until it asks, so it also covers the exit and the untouched file. The
// other builds the dialog directly with made-up paths and checks its layout alone.
class TestStartupScreen : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { ScreenShots::setUp(); }

    // The question names the file and its two ways out in the language of the start, for a
    // file SQLite cannot read and for one that lacks the table of its messages; Quit ends the
    // start before the root and the file stays as it was.
    void questionAtStart_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("damaged");
        QTest::addColumn<QString>("text");
        // Two languages by two faults give four rows. The flag picks how the file is spoiled, and
        // the text is compared whole, so a change of wording in either language has to be made
        // here too.
        for (const char *language : {"en", "zh"}) {
            const bool zh = QLatin1String(language) == QLatin1String("zh");
            QTest::addRow("damaged %s", language)
                << QString::fromLatin1(language) << true
                << (zh ? QStringLiteral("聊天数据库无法读取：文件已损坏。")
                       : QStringLiteral("The chat database cannot be read: the file is damaged."));
            QTest::addRow("incomplete %s", language)
                << QString::fromLatin1(language) << false
                << (zh ? QStringLiteral("聊天数据库不完整：缺少存放数据的表（messages）。")
                       : QStringLiteral("The chat database is incomplete: it lacks tables that hold its data "
                                        "(messages)."));
        }
    }
    void questionAtStart() {
        QFETCH(QString, language);
        QFETCH(bool, damaged);
        QFETCH(QString, text);
        TestKit::freshHome();
        // The language is stored before the start runs, and nothing else in this test switches it:
        // the Chinese rows pass only if the start takes its language from this preference.
        Preferences::instance().setString(QStringLiteral("selected_locale"), language);
        const QString path = DbService::getDatabasePath();
        if (damaged) {
            // Opening a file for writing creates the file but not its folder, so the folder has to
            // be made first.
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // 16384 bytes of one letter lack the header an SQLite file begins with, so SQLite
            // refuses the file as no database. The file object closes at the end of this block,
            // which puts the bytes on disk before they are read back below.
            f.write(QByteArray(4096 * 4, 'k'));
        } else {
            // The service builds a complete database first, then loses one table: the file stays
            // readable to SQLite and differs from a good one by that table. The wait for the close
            // comes before the copy of the bytes is taken.
            DbService db;
            TestKit::wait(db.database())->execute("DROP TABLE messages");
            TestKit::wait(db.close());
        }
        // The file as it is before the start, to compare at the end. A failed open gives an empty
        // array, which could not equal the non-empty file later.
        const QByteArray stored = [&] {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        // The start value is not the expected code, so a 0 at the end proves that the handler was
        // called.
        int exitCode = -1;
        AppExit::setHandler([&](int code) { exitCode = code; });
        // The expected warning has to be announced before the start logs it. Qt Test also fails
        // the function if it never comes, so this checks the log as well: for the incomplete file
        // the missing table must be named.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(damaged ? QStringLiteral("is damaged")
                                                        : QStringLiteral("is damaged.*missing tables: messages")));
        MainWindow window;
        bool ended = false;
        // The window and the flag are parameters, not captures: the lambda object is gone after
        // this statement, while the coroutine is still suspended at the question. Both locals
        // outlive it because the test waits for the flag before it returns.
        fireAndForget([](MainWindow &w, bool &done) -> QCoro::Task<> {
            co_await AppStartup::run(w);
            done = true;
        }(window, ended));

        QDialog *question = dialog(DamagedDatabase::kDialogName, TestKit::kPatienceMs);
        QVERIFY(question);
        const auto *shown = question->findChild<QLabel *>(DamagedDatabase::kDialogName + QStringLiteral("Text"));
        const auto *shownPath = question->findChild<QLabel *>(DamagedDatabase::kDialogName + QStringLiteral("Path"));
        QVERIFY(shown && shownPath);
        QCOMPARE(shown->text(), text);
        // The label may hold zero-width spaces (U+200B), which let a long path wrap where it has
        // no blanks. They are taken out before the comparison with the plain path.
        QCOMPARE(shownPath->text().remove(QChar(0x200B)), QDir::toNativeSeparators(path));
        const auto *quit = question->findChild<QPushButton *>(DamagedDatabase::kDialogName + QStringLiteral("No"));
        const auto *keep = question->findChild<QPushButton *>(DamagedDatabase::kDialogName + QStringLiteral("Yes"));
        QVERIFY(quit && keep);
        const bool zh = language == QLatin1String("zh");
        QCOMPARE(quit->text(), zh ? QStringLiteral("退出") : QStringLiteral("Quit"));
        QCOMPARE(keep->text(), zh ? QStringLiteral("留在一旁并启动") : QStringLiteral("Keep it aside and start"));
        // The start is still waiting for the answer here, so the root must not be there behind the
        // question.
        QVERIFY(!window.rootStarted());
        const QString shot = damaged ? QStringLiteral("startup_damaged_database_")
                                     : QStringLiteral("startup_incomplete_database_");
        QVERIFY(ScreenShots::shoot(question, shot + language, 200, 4));

        QVERIFY(click(question, DamagedDatabase::kDialogName + QStringLiteral("No")));
        // The click lets the coroutine go on; the flag is set once the start has returned. The
        // exit code and the file are looked at after that.
        QVERIFY(TestKit::waitFor([&] { return ended; }));
        // The handler refers to a local of this function, so it must be gone before the function
        // returns.
        AppExit::setHandler({});
        QCOMPARE(exitCode, 0);
        QVERIFY(!window.rootStarted());
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll() == stored);
        AudioBackend::shutdown();
    }

    // Every line of the question is in sight, whatever the language and the path's length: the
    // dialog is as tall as its wrapped texts.
    void damagedDatabaseQuestionShowsEveryLine_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("missing");
        // Three rows a language, each with more to wrap than the one before: a short path, a long
        // path, and the long path with six table names.
        for (const char *language : {"en", "zh"}) {
            QTest::addRow("%s short path", language)
                << QString::fromLatin1(language) << QStringLiteral("/home/ann/Kovra/database/kovra_chat.db")
                << QStringList();
            QTest::addRow("%s long path", language)
                << QString::fromLatin1(language)
                << QStringLiteral("/home/someone-with-a-long-name/.local/share/Kovra/portable/database/kovra_chat.db")
                << QStringList();
            QTest::addRow("%s long path, tables missing", language)
                << QString::fromLatin1(language)
                << QStringLiteral("/home/someone-with-a-long-name/.local/share/Kovra/portable/database/kovra_chat.db")
                << QStringList{"chats", "messages", "moments", "moment_images", "moment_likes", "moment_comments"};
        }
    }
    void damagedDatabaseQuestionShowsEveryLine() {
        QFETCH(QString, language);
        QFETCH(QString, path);
        QFETCH(QStringList, missing);
        QVERIFY(TestKit::switchLanguage(language));
        QWidget window;
        window.resize(400, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The dialog comes back hidden, and the test shows it and deletes it itself.
        QDialog *question = DamagedDatabase::makeDialog(&window, path, missing);
        question->show();
        QVERIFY(QTest::qWaitForWindowExposed(question));
        QVERIFY(TestKit::flushEvents());
        // Each label is measured at the width the layout gave it. If a text wraps to 60 px at that
        // width and its label is 40 px tall, the last line is cut off and the row fails with the
        // first 40 characters of the text.
        for (const QLabel *label : question->findChildren<QLabel *>()) {
            QVERIFY2(label->height() >= label->heightForWidth(label->width()),
                     qPrintable(QStringLiteral("\"%1\" is %2 px tall, its lines need %3 px")
                                    .arg(label->text().left(40))
                                    .arg(label->height())
                                    .arg(label->heightForWidth(label->width()))));
        }
        // The dialog goes before the language changes back, so the switch does not meet it.
        // English is put back because the language outlives this function.
        delete question;
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
    }
};

KOVRA_TEST_MAIN(TestStartupScreen)
#include "tst_startup_screen.moc"
