/*
 * Runs a table of raw names through FileNameUtils::sanitizeFileName and compares each result with
 * an exact expected string. The rows pin down how the rules combine: unsafe characters become
 * underscores, runs collapse to one, the ends are cleaned, and a name with nothing left becomes
 * "unnamed_file".
 */
#include "TestKit.h"
#include "utils/files/FileNameUtils.h"

class TestFileNameUtils : public QObject {
    Q_OBJECT
private slots:
    void sanitize_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("spaces colons questions") << "a b:c?d"
                                                 << "a_b_c_d";
        QTest::newRow("only unsafe") << "?? ::"
                                     << "unnamed_file";
        QTest::newRow("empty") << ""
                               << "unnamed_file";
        QTest::newRow("emoji") << QStringLiteral("a😀b") << "a_b";
        QTest::newRow("chinese kept") << QStringLiteral("中文.txt") << QStringLiteral("中文.txt");
        QTest::newRow("leading dot dropped") << ".x"
                                             << "x";
        QTest::newRow("extension alone") << ".txt"
                                         << "txt";
        QTest::newRow("inner and trailing dots kept") << "a..b."
                                                      << "a..b.";
        QTest::newRow("runs collapse, ends trimmed") << "__a  --  b__"
                                                     << "a_b";
        // The character becomes an underscore like other unsafe ones, and that underscore is then
        // cut from the start, so only "a" is left.
        QTest::newRow("outside the CJK range") << QStringLiteral("ㄅa") << "a";
        QTest::newRow("dotdot") << ".."
                                << "unnamed_file";
        // Slashes turn into underscores, giving ".._.._etc_x", and the mixed run of leading dots
        // and underscores has to go as a whole.
        QTest::newRow("climbing path") << "../../etc/x"
                                       << "etc_x";
        QTest::newRow("dots behind underscores") << "_._.a.txt"
                                                 << "a.txt";
    }
    void sanitize() {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(FileNameUtils::sanitizeFileName(name), expected);
    }
};

KOVRA_TEST_MAIN(TestFileNameUtils)
#include "tst_file_name_utils.moc"
