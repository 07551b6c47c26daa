// The text filters on the edge cases that model replies produce.

#include "CpuTimer.h"
#include "TestKit.h"
#include "utils/filters/ContentFilter.h"
#include "utils/filters/JsonExtractor.h"
#include "utils/filters/LivePageExtractor.h"
#include "utils/filters/MarkdownUtils.h"
#include "utils/filters/RoleTalkFilter.h"
#include "utils/filters/StatusBarExtractor.h"
#include "utils/filters/TextChars.h"
#include "utils/filters/ThinkTagFilter.h"

#include <algorithm>
#include <random>

namespace {

// Maps the operation name in a table row to the filter it tests, so that one table can cover all
// the filters. Text after "talk:" is passed on as the speech mode, unknown modes included.
QString apply(const QString &op, const QString &input) {
    if (op == QLatin1String("think")) return ThinkTagFilter::filter(input);
    if (op == QLatin1String("think+newlines")) return ThinkTagFilter::filter(input, true);
    if (op == QLatin1String("cot")) return filterCotDetails(input);
    if (op == QLatin1String("statusbar")) return StatusBarExtractor::removeStatusBarTags(input);
    if (op == QLatin1String("index")) return ContentFilter::filterForIndexing(input);
    if (op == QLatin1String("fences")) return MarkdownUtils::cleanCodeBlocks(input);
    if (op == QLatin1String("livepage")) return LivePageExtractor::removeLivePageTags(input);
    if (op == QLatin1String("trim")) return trimText(input);
    if (op.startsWith(QLatin1String("talk:"))) return RoleTalkFilter::filterByType(input, op.mid(5));
    // Ends the run, so a mistyped operation in a row cannot pass unnoticed.
    qFatal("unknown operation");
}

} // namespace

namespace {
// The search as it was first written: a fresh scan from every opening bracket.
qsizetype scanEnd(const QString &text, qsizetype start) {
    // Only brackets of the starting kind are counted. In "[{]" the scan from index 0 ends at index
    // 2, and the stray brace is left for the JSON parser to reject.
    const QChar opener = text.at(start);
    const QChar closer = opener == QLatin1Char('{') ? QLatin1Char('}') : QLatin1Char(']');
    // Starts at zero because the loop visits the opener itself first and raises it to one. It
    // cannot fall below one after that, since the closer that would do so returns.
    int depth = 0;
    bool inString = false, escaped = false;
    for (qsizetype i = start; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Inside a string brackets mean nothing, and a backslash hides the next character. In
        // {"a":"x\"}"} the escaped quote does not end the string, so the brace after it is not
        // taken as the end.
        if (inString) {
            if (escaped) escaped = false;
            else if (c == QLatin1Char('\\')) escaped = true;
            else if (c == QLatin1Char('"')) inString = false;
            continue;
        }
        if (c == QLatin1Char('"')) inString = true;
        else if (c == opener) ++depth;
        else if (c == closer) {
            if (depth == 1) return i;
            --depth;
        }
    }
    // The text ran out before the opening bracket was closed, or while still in a string.
    return -1;
}
// Reference result for the one-pass search: values in text order, outermost first, with nothing
// reported twice. Each failed bracket costs a new scan, so the time grows with the square of the
// length on unclosed input. It suits only short texts.
QList<Json> rescanningSearch(const QString &text) {
    QList<Json> out;
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype brace = text.indexOf(QLatin1Char('{'), pos), bracket = text.indexOf(QLatin1Char('['), pos);
        if (brace < 0 && bracket < 0) break;
        // indexOf gives -1 for a kind that is absent, and a plain minimum would pick that -1 as
        // the start.
        const qsizetype start = brace < 0 ? bracket : bracket < 0 ? brace : std::min(brace, bracket);
        const qsizetype end = scanEnd(text, start);
        if (end >= 0) {
            // With exceptions switched off the parser returns a discarded value for bad input.
            // Balanced brackets alone do not make JSON, as with {"a":1,}.
            Json v = Json::parse(text.mid(start, end - start + 1).toStdString(), nullptr, false);
            if (!v.is_discarded()) {
                out.append(std::move(v));
                // Goes on behind the whole value, so values nested in it are not reported again.
                pos = end + 1;
                continue;
            }
        }
        // Moves on by one character only, because a valid value may sit inside the failed one:
        // "[{"a":1}" still gives {"a":1}.
        pos = start + 1;
    }
    return out;
}
} // namespace

// Two tables carry most of the cases: one runs each text filter through apply, the other lists the
// JSON values found in a text. The JSON search is also compared with the rescanning reference on
// random texts and held to a time limit on input with thousands of brackets. The remaining tests
// cover role settings, status bar fields and text that is not valid Unicode.
class TestTextFilters : public QObject {
    Q_OBJECT

private slots:
    void filters_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // Reasoning blocks
        QTest::newRow("think closed and unclosed") << "think"
                                                   << "a<think>x</think>b<think>y"
                                                   << "ab";
        // By default only the block goes. The line break after it and the space at the end stay.
        QTest::newRow("think spans lines") << "think"
                                           << "<think>\nx\n</think>\nA "
                                           << "\nA ";
        // The extra flag turns the inner line break into a space and trims the ends.
        QTest::newRow("think newlines") << "think+newlines"
                                        << "<think>x</think>\n hello\nworld \n"
                                        << "hello world";
        QTest::newRow("think upper case stays") << "think"
                                                << "<THINK>x</THINK>"
                                                << "<THINK>x</THINK>";
        QTest::newRow("think lone closer stays") << "think"
                                                 << "a</think>b"
                                                 << "a</think>b";
        QTest::newRow("think empty") << "think"
                                     << ""
                                     << "";
        // Chain-of-thought details
        QTest::newRow("cot self-closing marker") << "cot"
                                                 << "A<details><summary>s</summary><fakecot/>...</details>B"
                                                 << "AB";
        // Case, attributes on the details tag and a space inside the marker do not matter. The
        // space before "end" shows that this filter does not trim.
        QTest::newRow("cot mixed case") << "cot"
                                        << "<DETAILS open>... <FakeCot > ...</Details> end"
                                        << " end";
        QTest::newRow("cot spoiler kept") << "cot"
                                          << "<details><summary>Spoiler</summary>text</details>"
                                          << "<details><summary>Spoiler</summary>text</details>";
        // The match has to stop at the first closing tag. Reaching on to the last one would take
        // the harmless second block with it.
        QTest::newRow("cot both") << "cot"
                                  << "<details>\n<fakecot>\nx</details> <details>keep</details>"
                                  << " <details>keep</details>";
        // Status bar
        QTest::newRow("status bar removed and trimmed") << "statusbar"
                                                        << "Hi <statusBar><HP>3</HP></statusBar>\n"
                                                        << "Hi";
        // Trimming happens even with no status bar to remove, and it covers the byte order mark
        // and the ideographic space.
        QTest::newRow("status bar without one is trimmed") << "statusbar" << QStringLiteral("\uFEFF Hi \u3000") << "Hi";
        // Indexing
        QTest::newRow("index markup, punctuation and emoji")
            << "index" << QStringLiteral("<b>Hi</b>, 世界！😀") << QStringLiteral("Hi 世界");
        // An accented letter is dropped outright, neither reduced to its base letter nor replaced
        // by a space.
        QTest::newRow("index accents dropped") << "index" << QStringLiteral("naïve café") << "nave caf";
        // The gap left by the removed bar joins the white space around it, and the whole run
        // becomes one space.
        QTest::newRow("index reasoning and bar") << "index"
                                                 << "<think>secret</think>A  <statusBar><x>1</x></statusBar>\n\tB"
                                                 << "A B";
        QTest::newRow("index kana and hangul dropped")
            << "index" << QStringLiteral("ひらがな 한국 中文 ✅ok") << QStringLiteral("中文 ok");
        QTest::newRow("index empty") << "index"
                                     << ""
                                     << "";
        // Speech
        QTest::newRow("outside brackets")
            << "talk:outside_brackets" << QStringLiteral("(smiles) Hi [note] there（笑）") << " Hi  there";
        // The first closing bracket ends the cut, so "(a (b)" goes and " c)" remains.
        QTest::newRow("brackets do not nest") << "talk:outside_brackets"
                                              << "(a (b) c)"
                                              << " c)";
        QTest::newRow("braces and emoji") << "talk:outside_brackets" << QStringLiteral("{x}ok😀☀⬛") << "ok";
        QTest::newRow("unknown mode is outside brackets") << "talk:whatever"
                                                          << "(a)b"
                                                          << "b";
        // The empty pair adds nothing but must still be consumed as a pair. Otherwise its second
        // quote would open a new one and " then " would be spoken.
        QTest::newRow("half quotes") << "talk:inside_half_quotes"
                                     << "She said \"hello\" and \"\" then \"bye\""
                                     << "hello bye";
        // A quote that is never closed contributes nothing, so "b" is not spoken.
        QTest::newRow("inside quotes is half quotes") << "talk:inside_quotes"
                                                      << "x \"a\" y \"b"
                                                      << "a";
        QTest::newRow("full quotes") << "talk:inside_full_quotes"
                                     << QStringLiteral("他说\u201C你好\u201D然后\u201C再见\u201D")
                                     << QStringLiteral("你好 再见");
        QTest::newRow("corner brackets") << "talk:inside_corner_brackets" << QStringLiteral("「早」和「」「安」")
                                         << QStringLiteral("早 安");
        // Decimal 8203 and hexadecimal 200B are the same character, and one spelling may close
        // what the other opened.
        QTest::newRow("zero width entities") << "talk:inside_zero_width_spaces"
                                             << "&#8203;Hi&#x200B;"
                                             << "Hi";
        // The raw character and the named entity also work as delimiters. The "y" lies between two
        // pairs and is skipped. A line break inside a pair is kept, while the pieces are joined by
        // a space.
        QTest::newRow("zero width spans lines")
            << "talk:inside_zero_width_spaces" << QStringLiteral("x\u200Ba\nb\u200By&ZeroWidthSpace;c&#8203;")
            << "a\nb c";
        // The space before the removed tag is trimmed here. A space left behind by a cut bracket
        // is not, as " Hi  there" shows.
        QTest::newRow("speech drops reasoning, bar and livepage")
            << "talk:outside_brackets"
            << "<statusBar><a>1</a></statusBar><think>t</think>Hi <LivePage slug=\"p\">{}</LivePage>"
            << "Hi";
        QTest::newRow("speech drops unclosed think") << "talk:outside_brackets"
                                                     << "Hi<think>never closed"
                                                     << "Hi";
        // LivePage tags
        QTest::newRow("livepage removed any case") << "livepage"
                                                   << "a <livepage SLUG=\"x\" >not json</LIVEPAGE> b"
                                                   << "a  b";
        // The ends are trimmed although there is no tag.
        QTest::newRow("livepage word trimmed") << "livepage"
                                               << "  word  "
                                               << "word";
        QTest::newRow("livepage single quotes are no tag") << "livepage"
                                                           << "<LivePage slug='x'>{}</LivePage>"
                                                           << "<LivePage slug='x'>{}</LivePage>";
        QTest::newRow("livepage extra attribute is no tag") << "livepage"
                                                            << "<LivePage id=\"1\" slug=\"x\">{}</LivePage>"
                                                            << "<LivePage id=\"1\" slug=\"x\">{}</LivePage>";
        QTest::newRow("livepage empty") << "livepage"
                                        << ""
                                        << "";
        // Code fences
        QTest::newRow("fence json") << "fences"
                                    << "```json\n[1,2]\n```"
                                    << "[1,2]";
        // The longer word has to win over the listed "c", which would leave "ss" in front of the
        // body.
        QTest::newRow("fence css whole word") << "fences"
                                              << "```css\nbody{}\n```"
                                              << "body{}";
        QTest::newRow("fence upper case word stays") << "fences"
                                                     << "```JSON\n{}\n```"
                                                     << "JSON\n{}";
        // A listed word is cut even when it only begins a longer one: "go" goes and "lang" stays.
        QTest::newRow("fence listed prefix only") << "fences"
                                                  << "```golang\nx := 1\n```"
                                                  << "lang\nx := 1";
        // Without a closing fence nothing is cleaned, so the marker and its language word stay.
        QTest::newRow("fence unclosed only trimmed") << "fences"
                                                     << "  ```json\n[1]\n"
                                                     << "```json\n[1]";
        // Both fences go, and "c" goes with its line break. The indent of "y" is kept, which is
        // why three spaces follow "b".
        QTest::newRow("fence text around kept") << "fences"
                                                << "a ```x``` b ```c\n  y\n```"
                                                << "a x b   y";
        QTest::newRow("fence space without break kept") << "fences"
                                                        << "```json [1]```"
                                                        << "[1]";
        QTest::newRow("fence javascript not java") << "fences"
                                                   << "```javascript\nf()```"
                                                   << "f()";
        // Trim
        QTest::newRow("trim white space set") << "trim" << QStringLiteral("\u0085\u00A0\u2028 x \uFEFF\u205F") << "x";
        // U+200B is not in the trimmed set, although the byte order mark in the row above is. It
        // serves as a delimiter in one of the speech modes.
        QTest::newRow("trim keeps zero width space") << "trim" << QStringLiteral("\u200Bx") << QStringLiteral("\u200Bx");
    }
    void filters() {
        QFETCH(QString, op);
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(apply(op, input), expected);
    }

    // An absent key and a null value both fall back to cutting brackets, which leaves the quotes
    // in place.
    void roleMode() {
        const QString text = QStringLiteral("(wave) \"hi\" there");
        QCOMPARE(RoleTalkFilter::filter(text, Json::object()), QStringLiteral(" \"hi\" there"));
        QCOMPARE(RoleTalkFilter::filter(text, Json{{"speech_content_filter", nullptr}}), QStringLiteral(" \"hi\" there"));
        QCOMPARE(RoleTalkFilter::filter(text, Json{{"speech_content_filter", "inside_half_quotes"}}),
                 QStringLiteral("hi"));
    }

    void statusBarFields() {
        // Only the last message counts, so "Old" is missing from the result. The code fence around
        // the bar does not hide it.
        const Json messages = Json::array(
            {Json{{"content", "<statusBar><Old>1</Old></statusBar>"}},
             Json{{"content",
                   "```xml\n<statusBar><HP> 10 </HP><Mood></Mood><Place>Inn</Place><HP>9</HP></statusBar>\n```"}}});
        const Json fields = StatusBarExtractor::extractFromMessages(messages);
        // The repeated HP keeps its later value, and the empty Mood gives no field at all.
        QCOMPARE(dumpJson(fields), QStringLiteral("{\"HP\":\"9\",\"Place\":\"Inn\"}"));
        QVERIFY(StatusBarExtractor::extractFromMessages(Json::array()).empty());
        QVERIFY(StatusBarExtractor::extractFromMessages(Json::array({Json{{"content", "plain"}}})).empty());
        // A message without a content key yields no fields and must not throw.
        QVERIFY(StatusBarExtractor::extractFromMessages(Json::array({Json::object()})).empty());
        // Tags must pair exactly, attributes included.
        const Json odd = Json::array({Json{{"content", "<statusBar><a x=\"1\">v</a><b>w</b></statusBar>"}}});
        // The opening tag carries an attribute that its closing tag lacks, so "a" is skipped, and
        // the search still goes on to find "b".
        QCOMPARE(dumpJson(StatusBarExtractor::extractFromMessages(odd)), QStringLiteral("{\"b\":\"w\"}"));
    }

    void json_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // the found values as one JSON array
        QTest::newRow("list then map with brace in string") << "Result: [1,2] then {\"a\":\"}\"} end"
                                                            << "[[1,2],{\"a\":\"}\"}]";
        // The outer bracket never closes, so the search has to look inside it.
        QTest::newRow("unclosed array gives the inner map") << "[{\"a\":1}"
                                                            << "[{\"a\":1}]";
        QTest::newRow("trailing comma is not JSON") << "{\"a\":1,}"
                                                    << "[]";
        QTest::newRow("no brackets") << "nothing here"
                                     << "[]";
        // The inner list and map are part of the first value and do not appear again on their own.
        QTest::newRow("nested not reported again") << "{\"a\":[1,{\"b\":2}]} [3]"
                                                   << "[{\"a\":[1,{\"b\":2}]},[3]]";
        QTest::newRow("escaped quote in string") << "{\"a\":\"x\\\"}\"}"
                                                 << "[{\"a\":\"x\\\"}\"}]";
        QTest::newRow("other kind of bracket ignored") << "[{]"
                                                       << "[]";
        // The backticks and the language word are passed over like other text, so the fence need
        // not be cleaned first.
        QTest::newRow("fenced answer") << "```json\n[\"fact\"]\n```"
                                       << "[[\"fact\"]]";
    }
    void json() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        Json all = Json::array();
        for (const Json &v : JsonExtractor::extractJson(text)) all.push_back(v);
        QCOMPARE(dumpJson(all), expected);
        // The single-value search must agree with the full one, both on whether there is a value
        // and on which comes first.
        const std::optional<Json> first = JsonExtractor::extractFirstJson(text);
        QCOMPARE(first.has_value(), !all.empty());
        if (first) QCOMPARE(dumpJson(*first), dumpJson(all.front()));
    }

    // The one-pass search finds what a scan from every bracket finds, on texts mixing
    // brackets, strings and escapes.
    void jsonMatchesTheRescanningSearch() {
        // The fixed seed repeats the same number sequence on each run, so a failing text can be
        // reproduced.
        std::mt19937 random(11);
        const QString alphabet = QStringLiteral("[]{}\"\\,:1a ");
        // Both ends of the range are included, hence the minus one: the 11 characters have indexes
        // 0 to 10.
        std::uniform_int_distribution<int> pick(0, int(alphabet.size()) - 1);
        std::uniform_int_distribution<int> length(0, 40);
        for (int round = 0; round < 3000; ++round) {
            QString text;
            for (int i = length(random); i > 0; --i) text += alphabet.at(pick(random));
            // Random characters seldom form valid JSON, so every third round gets a real value,
            // with a bracket inside a string to tempt the search.
            if (round % 3 == 0) text += QStringLiteral(" {\"k\":[1,\"]\"]} ");
            Json expected = Json::array();
            for (const Json &v : rescanningSearch(text)) expected.push_back(v);
            Json all = Json::array();
            for (const Json &v : JsonExtractor::extractJson(text)) all.push_back(v);
            QVERIFY2(all == expected, qPrintable(text));
        }
    }

    // Brackets that never close cost one pass, not one pass per bracket.
    void jsonSearchStaysLinear_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // A scan from every bracket would take about 200 million steps here: 20000 + 19999 + ... +
        // 1.
        QTest::newRow("20 KB of [") << QString(20000, QLatin1Char('[')) << "[]";
        // The failed brackets in front must not cost the search the one valid map at the end.
        QTest::newRow("20 KB of {") << QString(20000, QLatin1Char('{')) + QStringLiteral("{\"a\":1}") << "[{\"a\":1}]";
        // The empty expected text means that only the time is checked for this row.
        QTest::newRow("200 KB of [\" with a value after")
            << QStringLiteral("[\"").repeated(100000) + QStringLiteral("[1]") << "";
        QTest::newRow("20 KB of [ inside a string") << QStringLiteral("\"") + QString(20000, QLatin1Char('[')) << "[]";
        // Every bracket has a partner here, so finding the end succeeds each time and only parsing
        // fails, at the "x". Parsing each level afresh would read up to 10000 brackets per level,
        // about 50 million in all.
        QTest::newRow("deep arrays closed after a bad item")
            << QString(10000, QLatin1Char('[')) + QStringLiteral("x") + QString(10000, QLatin1Char(']')) << "[]";
    }
    void jsonSearchStaysLinear() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        TestKit::CpuTimer timer;
        Json all = Json::array();
        for (const Json &v : JsonExtractor::extractJson(text)) all.push_back(v);
        // About 1 ms optimised; the rescanning search took seconds here under the sanitizers.
        // Processor time of this thread, so that a busy machine does not count as work.
        QVERIFY2(timer.elapsedMs() < 1500, qPrintable(QString::number(timer.elapsedMs())));
        if (!expected.isEmpty()) QCOMPARE(dumpJson(all), expected);
    }

    void inputsAreNotChanged() {
        const QString input = QStringLiteral("a<think>x</think>b");
        const QString copy = input;
        ThinkTagFilter::filter(input);
        RoleTalkFilter::filterByType(input, QStringLiteral("outside_brackets"));
        QCOMPARE(input, copy);
    }

    // A low surrogate without its high half is not valid Unicode, and converting to UTF-8 and back
    // would replace it. The filters must pass such a unit through unchanged.
    void loneSurrogatesSurvive() {
        const QString input = QStringLiteral("(x)a") + QChar(0xDC00) + QStringLiteral("<think>t</think>");
        QCOMPARE(RoleTalkFilter::filterByType(input, QStringLiteral("outside_brackets")),
                 QStringLiteral("a") + QChar(0xDC00));
        // The reasoning filter leaves brackets alone, so "(x)" is still there, unlike in the
        // speech result above.
        QCOMPARE(ThinkTagFilter::filter(input), QStringLiteral("(x)a") + QChar(0xDC00));
    }
};

KOVRA_TEST_MAIN(TestTextFilters)
#include "tst_text_filters.moc"
