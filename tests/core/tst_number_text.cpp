/*
 * Fixes the exact text of numbers: reals use the shortest digits that read back as the same double
 * and keep ".0" when whole, while integers have no fraction.
 */
#include "TestKit.h"
#include "core/NumberText.h"

#include <limits>

class TestNumberText : public QObject {
    Q_OBJECT
private slots:
    void reals_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole") << 1.0 << "1.0";
        QTest::newRow("zero") << 0.0 << "0.0";
        QTest::newRow("half") << 0.5 << "0.5";
        // The sum is not the double nearest 0.3, so "0.3" would read back as another value.
        QTest::newRow("shortest round trip") << 0.1 + 0.2 << "0.30000000000000004";
        QTest::newRow("negative") << -2.25 << "-2.25";
        QTest::newRow("large whole") << 1e20 << "100000000000000000000.0";
        // Plain digits end between 1e20 and 1e21; at the small end 0.000001 is still plain and
        // 1e-7 is not.
        QTest::newRow("exponent from 1e21") << 1e21 << "1e+21";
        QTest::newRow("small") << 0.000001 << "0.000001";
        QTest::newRow("exponent below 1e-6") << 1e-7 << "1e-7";
        QTest::newRow("mantissa with exponent") << 1.5e-7 << "1.5e-7";
        QTest::newRow("hundred") << 100.0 << "100.0";
        QTest::newRow("third") << 1.0 / 3 << "0.3333333333333333";
    }
    void reals() {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(numberText(value), text);
    }
    void specials() {
        QCOMPARE(numberText(std::numeric_limits<double>::quiet_NaN()), QStringLiteral("NaN"));
        QCOMPARE(numberText(std::numeric_limits<double>::infinity()), QStringLiteral("Infinity"));
        // The overload decides the form: integer 42 gives "42", whereas the double 100.0 above
        // gives "100.0".
        QCOMPARE(numberText(qint64(42)), QStringLiteral("42"));
        QCOMPARE(numberText(3), QStringLiteral("3"));
    }
};

KOVRA_TEST_MAIN(TestNumberText)
#include "tst_number_text.moc"
