/*
 * Checks which characters cleanOutsideName removes from a name: control characters and the marks
 * that embed, override or isolate text direction. The table pairs each name with its expected
 * result, and one row holds the characters just outside the removed ranges.
 */
#include "TestKit.h"
#include "core/OutsideName.h"

class TestOutsideName : public QObject {
    Q_OBJECT
private slots:
    void cleaned_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        const auto u = [](char16_t c) { return QString(QChar(c)); };
        QTest::newRow("plain") << "Mira"
                               << "Mira";
        QTest::newRow("nul") << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b")) << "ab";
        // Only the escape character goes; the rest of the terminal sequence is ordinary text and
        // stays.
        QTest::newRow("escape") << QStringLiteral("a\x1b[31mb") << "a[31mb";
        QTest::newRow("line breaks and tab") << "a\r\nb\tc"
                                             << "abc";
        QTest::newRow("delete and C1") << QString(QStringLiteral("a") + u(0x7F) + u(0x80) + u(0x85) + u(0x9F) + "b")
                                       << "ab";
        QTest::newRow("right-to-left override") << QString(u(0x202E) + QStringLiteral("evil")) << "evil";
        QTest::newRow("embeddings and overrides")
            << QString(u(0x202A) + "a" + u(0x202B) + "b" + u(0x202C) + "c" + u(0x202D) + "d") << "abcd";
        QTest::newRow("isolates") << QString(u(0x2066) + "a" + u(0x2067) + "b" + u(0x2068) + "c" + u(0x2069)) << "abc";
        // Everything else stays: marks, joiners, CJK, emoji (a surrogate pair), spaces.
        const QString kept = QString(u(0x200E) + u(0x200F) + u(0x200D) + u(0x061C)) + QStringLiteral("中文 😀 x");
        QTest::newRow("other characters kept") << kept << kept;
        // These border the removed ranges: 0x20 follows the C0 controls, 0x7E and 0xA0 enclose
        // 0x7F to 0x9F, 0x2029 and 0x202F enclose 0x202A to 0x202E, 0x2065 and 0x206A enclose
        // 0x2066 to 0x2069. A range widened by one would fail here.
        QTest::newRow("neighbours of the ranges kept")
            << QString(u(0x20) + u(0x7E) + u(0xA0) + u(0x2029) + u(0x202F) + u(0x2065) + u(0x206A))
            << QString(u(0x20) + u(0x7E) + u(0xA0) + u(0x2029) + u(0x202F) + u(0x2065) + u(0x206A));
        // A name that is not empty can come out empty.
        QTest::newRow("only dropped") << QString(QChar(0) + u(0x202E)) << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void cleaned() {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(cleanOutsideName(name), expected);
    }
};

KOVRA_TEST_MAIN(TestOutsideName)
#include "tst_outside_name.moc"
