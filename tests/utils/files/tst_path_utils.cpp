#include "Fakes.h"
#include "TestKit.h"
#include "utils/files/PathUtils.h"
#include "utils/files/SystemOpenUtils.h"

#include <QDir>

class TestPathUtils : public QObject {
    Q_OBJECT
    QString m_docs;

private slots:
    // The home must exist before PathUtils::init is first called, because the documents folder
    // found there is compared with m_docs throughout. The path is made absolute so that it can be
    // compared as a plain string.
    void initTestCase() { m_docs = QDir(TestKit::freshHome()).absolutePath(); }

    // Before init: the folders throw and "rel://" resolves to nothing.
    void beforeInit() {
        // Clears what an earlier init left behind, so the checks below do not depend on the order
        // of the tests.
        PathUtils::resetForTests();
        try {
            PathUtils::documentsPath();
            QFAIL("no exception");
        } catch (const std::runtime_error &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("PathUtils 未初始化，请先调用 PathUtils.init()"));
        }
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, PathUtils::cachePath());
        // Must be announced before the call that logs it. An expected message that never arrives
        // also fails the test, so this proves the warning as well.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not initialised")));
        QCOMPARE(PathUtils::getAbsolutePath(QStringLiteral("rel://x")), QString());
        // A path outside the documents folder needs no folders to be known, so it is converted
        // even before init.
        QCOMPARE(PathUtils::getRelativePath(QStringLiteral("/tmp/x.png")), QStringLiteral("file:///tmp/x.png"));
        PathUtils::init();
        QCOMPARE(PathUtils::documentsPath(), m_docs);
    }

    void absolute_data() {
        QTest::addColumn<QString>("reference");
        QTest::addColumn<QString>("path");
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("file") << "file:///tmp/a.png"
                              << "/tmp/a.png";
        QTest::newRow("network") << "https://x/a.png"
                                 << "https://x/a.png";
        QTest::newRow("rel") << "rel://avatars/a.png"
                             << "DOCS/avatars/a.png";
        // A reference may not lead out of the documents folder, so the answer is an empty path and
        // not a resolved one.
        QTest::newRow("rel climbing out") << "rel://../../x"
                                          << "";
        QTest::newRow("plain path") << "/abs/p.png"
                                    << "/abs/p.png";
    }
    void absolute() {
        QFETCH(QString, reference);
        QFETCH(QString, path);
        PathUtils::init();
        // Only the climbing row logs a warning. Expecting it for the other rows would make them
        // fail for a message that never came.
        if (reference.contains(QLatin1String("..")))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("leaves")));
        QCOMPARE(PathUtils::getAbsolutePath(reference), path.replace(QStringLiteral("DOCS"), m_docs));
    }

    void relative_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reference");
        QTest::newRow("under docs") << "DOCS/avatars/a.png"
                                    << "rel://avatars/a.png";
        // This documents folder is not the current one, so the part below it is not trusted to
        // match: "img/" is dropped and only the file name is kept. Compare the row under DOCS,
        // which keeps "avatars/".
        QTest::newRow("macOS container") << "/Users/bob/Library/Containers/x/Data/Documents/img/a.png"
                                         << "rel://a.png";
        QTest::newRow("windows roaming") << "C:\\Users\\bob\\AppData\\Roaming\\x\\img\\a.png"
                                         << "rel://a.png";
        QTest::newRow("iOS") << "/var/mobile/data/Containers/Data/Application/ABC/Documents/p/q.jpg"
                             << "rel://q.jpg";
        QTest::newRow("android") << "/data/user/0/com.x.app/app_flutter/img/b.png"
                                 << "rel://b.png";
        QTest::newRow("elsewhere") << "/tmp/x.png"
                                   << "file:///tmp/x.png";
        QTest::newRow("already rel") << "rel://a/b"
                                     << "rel://a/b";
        QTest::newRow("already file") << "file:///a/b"
                                      << "file:///a/b";
    }
    void relative() {
        QFETCH(QString, path);
        QFETCH(QString, reference);
        PathUtils::init();
        // QFETCH made a local copy of the path, so replacing DOCS in place does not touch the
        // table row.
        QCOMPARE(PathUtils::getRelativePath(path.replace(QStringLiteral("DOCS"), m_docs)), reference);
    }

    void roundTrip() {
        PathUtils::init();
        const QString path = m_docs + QStringLiteral("/avatars/a.png");
        QCOMPARE(PathUtils::getAbsolutePath(PathUtils::getRelativePath(path)), path);
    }

    void speechCacheIsCreated() {
        PathUtils::init();
        const QString speech = PathUtils::speechCachePath();
        QVERIFY(speech.endsWith(QStringLiteral("/speech_cache")));
        QVERIFY(QDir(speech).exists());
        // The cache has to lie outside the documents folder.
        QVERIFY(!speech.startsWith(m_docs));
    }

    void revealGoesThroughPlatform() {
        // The fake is shared by the whole process, so entries from earlier calls must go before
        // the list is compared exactly.
        TestKit::fileReveal().revealed.clear();
        QVERIFY(TestKit::runTask(SystemOpenUtils::revealFile(QStringLiteral("/tmp/r.json"))));
        QCOMPARE(TestKit::fileReveal().revealed, QStringList{QStringLiteral("/tmp/r.json")});
    }
};

KOVRA_TEST_MAIN(TestPathUtils)
#include "tst_path_utils.moc"
