/*
 * Checks the conversion between microseconds since the epoch and ISO-style time text, in both
 * directions. Text without an offset means local time, so expected values are computed in the
 * machine's own zone and the tests hold wherever they run.
 */
#include "TestKit.h"
#include "core/TimeText.h"

#include <QTimeZone>

class TestTimeText : public QObject {
    Q_OBJECT
private:
    // QDateTime holds milliseconds only, so the last three digits are added apart: 123 ms and 456
    // us become a fraction of 123456.
    static qint64 localMicros(int y, int mo, int d, int h, int mi, int s, int ms, int us = 0) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms)).toMSecsSinceEpoch() * 1000 + us;
    }

private slots:
    void writes() {
        // Whole milliseconds are written with three digits; any remaining microseconds switch to
        // six.
        QCOMPARE(TimeText::fromEpochMicros(localMicros(2024, 3, 5, 9, 7, 0, 123)),
                 QStringLiteral("2024-03-05T09:07:00.123"));
        QCOMPARE(TimeText::fromEpochMicros(localMicros(2024, 3, 5, 9, 7, 0, 123, 456)),
                 QStringLiteral("2024-03-05T09:07:00.123456"));
        // The zeros matter: 7 us is .000007, and without the padding it would read as .7.
        QCOMPARE(TimeText::fromEpochMicros(localMicros(2024, 3, 5, 9, 7, 0, 0, 7)),
                 QStringLiteral("2024-03-05T09:07:00.000007"));
    }

    void parses_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("micros");
        QTest::newRow("no fraction") << "2024-03-05T09:07:00" << localMicros(2024, 3, 5, 9, 7, 0, 0);
        QTest::newRow("three digits") << "2024-03-05T09:07:00.123" << localMicros(2024, 3, 5, 9, 7, 0, 123);
        QTest::newRow("six digits") << "2024-03-05T09:07:00.123456" << localMicros(2024, 3, 5, 9, 7, 0, 123, 456);
        QTest::newRow("space form") << "2024-03-05 09:07:00.123" << localMicros(2024, 3, 5, 9, 7, 0, 123);
        QTest::newRow("no seconds") << "2024-03-05T09:07" << localMicros(2024, 3, 5, 9, 7, 0, 0);
        // One instant for three rows: 09:07 UTC is 11:07 at +02:00 and 04:07 at -0500, the latter
        // also written without a colon.
        const qint64 utc = QDateTime(QDate(2024, 3, 5), QTime(9, 7, 0, 123), QTimeZone::utc()).toMSecsSinceEpoch() * 1000;
        QTest::newRow("Z") << "2024-03-05T09:07:00.123Z" << utc;
        QTest::newRow("offset") << "2024-03-05T11:07:00.123+02:00" << utc;
        QTest::newRow("negative offset") << "2024-03-05T04:07:00.123-0500" << utc;
    }
    void parses() {
        QFETCH(QString, text);
        QFETCH(qint64, micros);
        const auto parsed = TimeText::toEpochMicros(text);
        QVERIFY(parsed.has_value());
        QCOMPARE(*parsed, micros);
    }

    void refuses_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("garbage") << "garbage";
        QTest::newRow("bad month") << "2024-13-05T09:07:00";
        // Six digits is the finest step that microseconds can hold, so a seventh is refused, not
        // rounded.
        QTest::newRow("seven digits") << "2024-03-05T09:07:00.1234567";
        // The local part is still in year 9999, but 14 hours behind UTC puts the instant at
        // 13:59:59 on 1 January 10000.
        QTest::newRow("offset past year 9999") << "9999-12-31T23:59:59.9999-14:00";
    }
    void refuses() {
        QFETCH(QString, text);
        QVERIFY(!TimeText::toEpochMicros(text).has_value());
    }

    void roundTrip() {
        // The fraction is .999001, so losing the last microsecond or rounding to milliseconds
        // would show.
        const qint64 t = localMicros(2025, 12, 31, 23, 59, 59, 999, 1);
        QCOMPARE(*TimeText::toEpochMicros(TimeText::fromEpochMicros(t)), t);
    }
};

KOVRA_TEST_MAIN(TestTimeText)
#include "tst_time_text.moc"
