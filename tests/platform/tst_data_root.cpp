#include "TestKit.h"
#include "platform/DataRoot.h"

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
