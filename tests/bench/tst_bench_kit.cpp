// The figure line every bench prints for scripts/bench.sh: one word for the figure, a plain
// number, one word for the unit.

#include "BenchKit.h"

#include <QTest>
#include <cmath>
#include <limits>

// Checks how labels, values and units turn into bench output, and how integer options are read
// from an argument list, by comparing BenchKit's results with literal expected text and numbers.
// Qt runs figureNames once for each row of its data table, while the other two tests keep their
// cases inline. No state is shared, so any test can run alone.
class TstBenchKit : public QObject {
    Q_OBJECT
private slots:
    void figureNames_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("word");
        QTest::newRow("thousands") << "context assembly, 10,000 messages"
                                   << "context_assembly_10000_messages";
        // The comma after "place" merges with its space into one underscore, while those inside
        // 10,000 and 1,536 vanish; letter case stays.
        QTest::newRow("two numbers") << "searchSimilarContent in place, 10,000 x 1,536"
                                     << "searchSimilarContent_in_place_10000_x_1536";
        // Only one digit follows this comma, so it becomes an underscore; dropping it would turn
        // 1,2 into 12.
        QTest::newRow("a comma that is no separator") << "sizes 1,2"
                                                      << "sizes_1_2";
        // The closing bracket leaves no underscore at the end.
        QTest::newRow("brackets and signs") << "active event, cache hit (x1000)"
                                            << "active_event_cache_hit_x1000";
        QTest::newRow("dots and dashes kept") << "pre-send check 0.5 s"
                                              << "pre-send_check_0.5_s";
        QTest::newRow("other scripts") << "搜索 100 KB"
                                       << "100_KB";
        // A label with no usable character still yields a word, so the line keeps its number of
        // fields.
        QTest::newRow("nothing left") << " ,; "
                                      << "figure";
    }
    void figureNames() {
        QFETCH(QString, label);
        QFETCH(QString, word);
        QCOMPARE(BenchKit::figureName(label), word);
    }

    // Values are rounded to three decimals, so 0.0104 gives 0.010, and the unit is ms when none is
    // passed.
    void figureLines() {
        QCOMPARE(BenchKit::figureLine(QStringLiteral("read 200 KB value"), 0.0104),
                 QStringLiteral("BENCH read_200_KB_value 0.010 ms"));
        QCOMPARE(BenchKit::figureLine(QStringLiteral("peak"), 1234.5678, QStringLiteral("MiB")),
                 QStringLiteral("BENCH peak 1234.568 MiB"));
        // The slash in the unit is replaced too, keeping it one word.
        QCOMPARE(BenchKit::figureLine(QStringLiteral("rate"), 2.5, QStringLiteral("MB/s")),
                 QStringLiteral("BENCH rate 2.500 MB_s"));
        // Never an exponent, which the script would not read as a number.
        QCOMPARE(BenchKit::figureLine(QStringLiteral("big"), 1.5e9), QStringLiteral("BENCH big 1500000000.000 ms"));
        QCOMPARE(BenchKit::figureLine(QStringLiteral("lost"), std::numeric_limits<double>::quiet_NaN()),
                 QStringLiteral("BENCH lost nan ms"));
        // Infinity prints as nan as well, so a reader has one spelling to handle.
        QCOMPARE(BenchKit::figureLine(QStringLiteral("lost"), std::numeric_limits<double>::infinity()),
                 QStringLiteral("BENCH lost nan ms"));
    }

    // An absent option gives the fallback, an unreadable value gives an empty optional. The longer
    // --messagesx must not be taken for --messages, whose result stays 500 and not 9.
    void intOptions() {
        const QStringList args{QStringLiteral("bench"),       QStringLiteral("--messages"), QStringLiteral("500"),
                               QStringLiteral("--runs=7"),    QStringLiteral("--books"),    QStringLiteral("three"),
                               QStringLiteral("--messagesx"), QStringLiteral("9"),          QStringLiteral("--last")};
        QCOMPARE(BenchKit::intOptionOf(args, "messages", 10000), std::optional<int>(500));
        QCOMPARE(BenchKit::intOptionOf(args, "runs", 3), std::optional<int>(7));
        // "three" is no integer, and the fallback 3 must not hide that.
        QVERIFY(!BenchKit::intOptionOf(args, "books", 3).has_value());
        QCOMPARE(BenchKit::intOptionOf(args, "prompts", 50), std::optional<int>(50));
        // A flag at the end with no value, and the program's own name, are no options.
        QCOMPARE(BenchKit::intOptionOf(args, "last", 1), std::optional<int>(1));
        QCOMPARE(BenchKit::intOptionOf({QStringLiteral("--runs")}, "runs", 2), std::optional<int>(2));
    }
};

QTEST_GUILESS_MAIN(TstBenchKit)
#include "tst_bench_kit.moc"
