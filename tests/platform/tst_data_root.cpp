#include "TestKit.h"
#include "platform/DataRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

class TestDataRoot : public QObject {
    Q_OBJECT
private slots:
    void documentsRootFollowsKovraHome() {
        const QString home = TestKit::freshHome();
        QCOMPARE(DataRoot::documentsRoot(), QDir(home).absolutePath());
    }

    // Each data folder has a temporary folder of its own (two instances with different data
    // folders never share working folders), private like the user's folder that holds them.
    void temporaryRootPerDataFolder() {
        QTemporaryDir systemTemp;
        qputenv("TMPDIR", systemTemp.path().toUtf8());
        const QString user = systemTemp.path() + QStringLiteral("/kovra-%1").arg(::getuid());
        TestKit::freshHome();
        const QString first = DataRoot::temporaryRoot();
        QCOMPARE(DataRoot::temporaryRoot(), first);
        TestKit::freshHome();
        const QString second = DataRoot::temporaryRoot();
        QVERIFY(first != second);
        for (const QString &root : {first, second}) {
            QCOMPARE(QFileInfo(root).path(), user);
            QVERIFY(QFileInfo(root).fileName().startsWith(QStringLiteral("data-")));
            struct stat st {};
            QCOMPARE(::lstat(QFile::encodeName(root).constData(), &st), 0);
            QVERIFY(S_ISDIR(st.st_mode));
            QCOMPARE(int(st.st_mode & 0777), 0700);
        }
        QCOMPARE(DataRoot::sharedTemporaryRoot(), user);
        // A link put where a data folder's temporary folder goes is replaced, not followed.
        QTemporaryDir elsewhere;
        QVERIFY(QDir(second).removeRecursively());
        QVERIFY(QFile::link(elsewhere.path(), second));
        QCOMPARE(DataRoot::temporaryRoot(), second);
        QVERIFY(!QFileInfo(second).isSymLink());
        qunsetenv("TMPDIR");
    }

    // A link planted at the temporary root's name is not followed.
    void plantedSymlinkNotFollowed() {
        QTemporaryDir systemTemp;
        QTemporaryDir target;
        qputenv("TMPDIR", systemTemp.path().toUtf8());
        const QString expected = systemTemp.path() + QStringLiteral("/kovra-%1").arg(::getuid());
        QVERIFY(QFile::link(target.path(), expected));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not a private folder")));
        const QString root = DataRoot::temporaryRoot();
        QVERIFY(!root.isEmpty());
        QVERIFY(root != expected);
        QVERIFY(!root.startsWith(target.path()));
        QVERIFY(!root.startsWith(expected + QLatin1Char('/')));
        QFileInfo info(root);
        QVERIFY(info.isDir() && !info.isSymLink());
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(root).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0700);
        qunsetenv("TMPDIR");
    }
};

KOVRA_TEST_MAIN(TestDataRoot)
#include "tst_data_root.moc"
