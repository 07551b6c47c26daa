// The word segmenter: both modes against the reference segmentation, the index mode's
// sub-words, token folding, and the checks that keep bad data files from aborting.

#include "TaskWait.h"
#include "TestKit.h"
#include "services/memory/JiebaSegmenter.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>

namespace {

// A file that can't be opened gives an empty list, so the callers' size checks are what report it.
// Only the empty piece after the final newline is removed; blank lines inside the file stay, which
// keeps index i equal to file line i + 1.
QStringList readLines(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

QString dataFile(const char *name) { return QStringLiteral(KOVRA_SEGMENTER_DATA "/") + QLatin1String(name); }

QString joined(const QStringList &tokens) { return tokens.join(QStringLiteral(" | ")); }

// A failing QVERIFY returns from this helper only: the test is marked as failed, but the calling
// slot goes on. Truncating matters because the rows of one test reuse the same path.
void writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

// Qt Test runs the slots in the order they are declared. All of them share the segmenter made in
// initTestCase, and the last one changes the paths for the whole process, so new tests belong
// above it.
class TestJiebaSegmenter : public QObject {
    Q_OBJECT

    std::unique_ptr<JiebaSegmenter> m_segmenter;
    // The first field of each dictionary line. It lets indexModeSubwords work out the expected
    // sub-words without asking the segmenter.
    QSet<QString> m_dictionary;
    QTemporaryDir m_dir;

private slots:
    void initTestCase() {
        // The first load takes seconds in sanitizer builds; later calls share its data.
        QVERIFY(
            TestKit::runTask([this]() -> QCoro::Task<> { m_segmenter = co_await JiebaSegmenter::create(); }(), 180000));
        QVERIFY(m_segmenter);
        // The word is the text before the first blank of a line; the frequency and tag are not
        // kept.
        for (const QString &line : readLines(JiebaSegmenter::dictionaryPath()))
            m_dictionary.insert(line.section(QLatin1Char(' '), 0, 0));
        // A missing or shortened dictionary is caught here; with an empty set, indexModeSubwords
        // would expect no sub-words at all.
        QVERIFY(m_dictionary.size() > 300000);
    }

    // Every sentence in both modes equals the reference lists, except where the differences
    // file names that sentence with exactly our tokens and the reason.
    void referenceSegmentation_data() {
        // The mode picks three things: the segmenter call, the expected file and the entries of
        // the differences file that apply.
        QTest::addColumn<QString>("mode");
        QTest::newRow("plain") << "cut";
        QTest::newRow("index") << "search";
    }
    void referenceSegmentation() {
        QFETCH(QString, mode);
        const QStringList sentences = readLines(dataFile("segmentation_sentences.txt"));
        const QStringList expected = readLines(dataFile(mode == "cut" ? "expected_cut.txt" : "expected_search.txt"));
        // The lower bound keeps an empty sentence file from passing with nothing compared. The
        // equal sizes checked next make expected[i] valid for every sentence.
        QVERIFY(sentences.size() >= 60);
        QCOMPARE(expected.size(), sentences.size());
        QHash<int, QString> allowed; // line number -> our tokens
        for (const QString &line : readLines(dataFile("known_differences.txt"))) {
            if (line.startsWith(QLatin1Char('#')) || line.trimmed().isEmpty()) continue;
            // Four fields separated by tabs: mode, line number counted from 1, our tokens, reason.
            // The reason may not be blank. Entries of the other mode are still checked for their
            // form but not stored.
            const QStringList f = line.split(QLatin1Char('\t'));
            QVERIFY2(f.size() == 4 && !f[3].trimmed().isEmpty(), qPrintable("malformed difference line: " + line));
            if (f[0] == mode) allowed.insert(f[1].toInt(), f[2]);
        }
        // Differences are collected rather than failing at the first one, so a single run shows
        // them all.
        QStringList unexplained;
        for (int i = 0; i < sentences.size(); ++i) {
            const QString ours = joined(mode == "cut" ? m_segmenter->cut(sentences[i])
                                                      : m_segmenter->cutForSearch(sentences[i]));
            if (ours == expected[i]) {
                // An entry whose sentence now matches the reference is an error too, so the list
                // has to shrink when the segmentation changes.
                QVERIFY2(!allowed.contains(i + 1),
                         qPrintable(QStringLiteral("stale difference entry at line %1").arg(i + 1)));
                continue;
            }
            // An entry excuses only the exact tokens it names; a different deviation on the same
            // line is still reported. The report has the field order of the differences file, with
            // the reference tokens in place of the reason. Both token strings go into one arg
            // call, so a percent marker inside the first is not replaced by the second.
            if (allowed.value(i + 1) != ours)
                unexplained << QStringLiteral("%1\t%2\t%3\treference: %4").arg(mode).arg(i + 1).arg(ours, expected[i]);
        }
        QVERIFY2(unexplained.isEmpty(), qPrintable(unexplained.join(QLatin1Char('\n'))));
    }

    // Index mode: each plain word, preceded by its dictionary sub-words of two and then of
    // three characters, left to right, when it is longer than two and three characters.
    void indexModeSubwords_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("long dictionary word") << "中华人民共和国成立了";
        QTest::newRow("institute") << "小明硕士毕业于中国科学院计算所";
        QTest::newRow("mixed letters") << "我在清华大学学习Python编程";
    }
    void indexModeSubwords() {
        QFETCH(QString, text);
        const QStringList plain = m_segmenter->cut(text);
        QStringList built;
        for (const QString &w : plain) {
            // A word of four characters is tried for pairs at 0, 1 and 2 and for triples at 0 and
            // 1, then added itself; a word of two adds only itself. Sizes and positions count
            // UTF-16 units, which equal characters for the texts used here.
            if (w.size() > 2)
                for (int i = 0; i + 2 <= w.size(); ++i)
                    if (m_dictionary.contains(w.mid(i, 2))) built << w.mid(i, 2);
            if (w.size() > 3)
                for (int i = 0; i + 3 <= w.size(); ++i)
                    if (m_dictionary.contains(w.mid(i, 3))) built << w.mid(i, 3);
            built << w;
        }
        QCOMPARE(joined(m_segmenter->cutForSearch(text)), joined(built));
        // At least one sub-word must have been added, or the comparison above would prove nothing
        // about them. A new row therefore needs a longer word with a dictionary sub-word, and no
        // plain token may occur twice.
        QVERIFY(plain.size() < built.size());
        QCOMPARE(QSet<QString>(plain.begin(), plain.end()).size(), plain.size());
    }

    void tokens_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("plain");
        // The three spaces between the bars are the blank token itself plus one space from each
        // separator.
        QTest::newRow("blank is a token") << "Hello World"
                                          << "hello |   | world";
        // The word is found although the text has a capital letter, and the token comes back in
        // lower case.
        QTest::newRow("dictionary word with a capital") << "我想去做B超检查"
                                                        << "我 | 想 | 去 | 做 | b超 | 检查";
        QTest::newRow("empty") << ""
                               << "";
    }
    void tokens() {
        QFETCH(QString, text);
        QFETCH(QString, plain);
        QCOMPARE(joined(m_segmenter->cut(text)), plain);
    }

    void normalizedTokens_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("normalized");
        QTest::newRow("upper case") << "GPT"
                                    << "gpt";
        // Width and case are folded in the same call: the full-width capitals end up as plain
        // lower-case letters.
        QTest::newRow("full-width letters and digits") << "ＡＢｃ１２"
                                                       << "abc12";
        QTest::newRow("ideographic space") << QString(QChar(0x3000)) << " ";
        QTest::newRow("ideographs stay") << "苹果"
                                         << "苹果";
    }
    void normalizedTokens() {
        QFETCH(QString, token);
        QFETCH(QString, normalized);
        QCOMPARE(JiebaSegmenter::normalizeToken(token), normalized);
    }

    // Files that the library's loader would abort on are refused with a message instead.
    void badDictionary_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << QByteArray() << "not found";
        QTest::newRow("empty") << QByteArray("") << "is empty";
        QTest::newRow("two fields") << QByteArray("中国 3 n\n人民 3\n") << "line 2: expected word, frequency and tag";
        QTest::newRow("blank line") << QByteArray("中国 3 n\n\n人民 3 n\n") << "line 2";
        QTest::newRow("double blank") << QByteArray("中国  3 n\n") << "line 1";
        QTest::newRow("zero frequency") << QByteArray("中国 0 n\n") << "frequency";
        QTest::newRow("no number") << QByteArray("中国 x n\n") << "frequency";
        QTest::newRow("cut inside a character") << QByteArray("中国 3 n\n\xe4\xb8 3 n\n") << "line 2: the word";
    }
    void badDictionary() {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        const QString path = m_dir.filePath("dict.utf8");
        // The rows share one path, so the file left by the previous row has to go before the
        // "missing" row can test an absent file.
        QFile::remove(path);
        // Decided by the row's tag because writing the null content of "missing" would create an
        // empty file, which is the next row's case. Comparing with a QByteArray compares the text,
        // not the pointers.
        if (QTest::currentDataTag() != QByteArray("missing")) writeFile(path, content);
        try {
            JiebaSegmenter::checkDictionaryFile(path);
            QFAIL("no failure");
        } catch (const JiebaSegmenterError &e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(message), e.what());
        }
    }

    void badModel_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        const QByteArray row = "-0.1 -0.2 -0.3 -0.4\n";
        const QByteArray head = "#comment\n" + row + row + row + row + row;
        // Only one emission line follows the head, where the well-formed model below has four.
        QTest::newRow("truncated") << QByteArray(head + "B:-1.0\n") << "truncated";
        QTest::newRow("three numbers") << QByteArray("-0.1 -0.2 -0.3\n") << "line 1: expected four";
        QTest::newRow("bad emission") << QByteArray(head + "中:-1.0,国-2.0\n中:1\n中:1\n中:1\n") << "line 7: malformed";
        QTest::newRow("two characters") << QByteArray(head + "中国:-1.0\n中:1\n中:1\n中:1\n") << "malformed";
    }
    void badModel() {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        const QString path = m_dir.filePath("model.utf8");
        writeFile(path, content);
        try {
            JiebaSegmenter::checkModelFile(path);
            QFAIL("no failure");
        } catch (const JiebaSegmenterError &e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(message), e.what());
        }
        // A well-formed model of the same shape passes.
        const QByteArray row = "-0.1 -0.2 -0.3 -0.4\n";
        // Comment and blank lines between the emission lines must be skipped, not counted as rows.
        // An exception from the check would leave the slot and fail the test.
        writeFile(path, "#c\n" + row + row + row + row + row + "中:-1.0,国:-2.0\n中:1\n中:1\n# x\n\n中:1\n");
        JiebaSegmenter::checkModelFile(path);
    }

    // The checks report by throwing, so returning normally is the whole assertion.
    void shippedFilesPassTheChecks() {
        JiebaSegmenter::checkDictionaryFile(JiebaSegmenter::dictionaryPath());
        JiebaSegmenter::checkModelFile(JiebaSegmenter::modelPath());
    }

    // Last: a failed load is shared by every caller until the files change.
    void failedLoadIsReported() {
        const QString dict = m_dir.filePath("truncated.dict.utf8");
        QFile source(JiebaSegmenter::dictionaryPath());
        QVERIFY(source.open(QIODevice::ReadOnly));
        // Only the first 100000 bytes are copied, a small part of a dictionary with more than
        // 300000 words. The source path is read before the paths are switched below.
        writeFile(dict, source.read(100000));
        JiebaSegmenter::setPathsForTests(dict, JiebaSegmenter::modelPath());
        // The second round shows that a later call gets the failure as well, again with the path
        // of the file in its message.
        for (int i = 0; i < 2; ++i) {
            try {
                TestKit::wait(JiebaSegmenter::create());
                QFAIL("no failure");
            } catch (const JiebaSegmenterError &e) {
                QVERIFY2(QString::fromUtf8(e.what()).contains(dict), e.what());
            }
        }
        JiebaSegmenter::setPathsForTests({}, {});
        // Segmenters made before keep working on their own data.
        QCOMPARE(joined(m_segmenter->cut("苹果")), QStringLiteral("苹果"));
    }
};

KOVRA_TEST_MAIN(TestJiebaSegmenter)
#include "tst_jieba_segmenter.moc"
