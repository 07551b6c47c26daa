/*
 * Checks which file names may be joined to a folder. Refused names must fail both the yes/no test
 * and safeChildPath, which throws, while accepted ones must appear in the path unaltered.
 */
#include "TestKit.h"
#include "core/SafePath.h"

class TestSafePath : public QObject {
    Q_OBJECT
private slots:
    void refused_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << "";
        QTest::newRow("dot") << ".";
        QTest::newRow("dotdot") << "..";
        QTest::newRow("slash") << "a/b";
        QTest::newRow("backslash") << "a\\b";
        // Built from parts, as a plain literal would end at the NUL.
        QTest::newRow("nul") << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b"));
        QTest::newRow("control") << "a\nb";
        QTest::newRow("too long") << QString(201, QLatin1Char('x'));
        // The limit counts UTF-8 bytes: 101 characters of three bytes each make 303, over the 200
        // allowed.
        QTest::newRow("too long in bytes") << QString(101, QChar(0x4E2D));
    }
    void refused() {
        QFETCH(QString, name);
        QVERIFY(!isSafeFileName(name));
        try {
            safeChildPath(QStringLiteral("/tmp/folder"), name);
            // Reached only when nothing was thrown.
            QFAIL("accepted an unsafe name");
        } catch (const SafePathError &e) {
            QVERIFY(QString::fromUtf8(e.what()).startsWith(QStringLiteral("Unsafe file name")));
        }
    }

    void usedUnchanged_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("uuid") << "0b7c6f0e-3c1a-4d5e-9f00-1a2b3c4d5e6f";
        QTest::newRow("role id") << "role_r1_1700000000000";
        // Two dots are refused as a whole name, not inside a longer one.
        QTest::newRow("dots inside") << "a..b.json";
        QTest::newRow("chinese") << "中文.txt";
        QTest::newRow("200 bytes") << QString(200, QLatin1Char('x'));
    }
    void usedUnchanged() {
        QFETCH(QString, name);
        QCOMPARE(safeChildPath(QStringLiteral("/tmp/folder"), name), QStringLiteral("/tmp/folder/") + name);
    }
};

KOVRA_TEST_MAIN(TestSafePath)
#include "tst_safe_path.moc"
