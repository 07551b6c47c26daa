// The text steps of message text: recall markers, the status bar, details repair and parsing,
// the think split, exact tag matching, and LivePage parts with their own think blocks.

#include "LanguageSwitch.h"
#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "widgets/markdown/MessageText.h"

namespace {
using Kind = TextSegment::Kind;
// A compact form of a plan: kind letter and text, "|" between segments.
QString describe(const std::vector<TextSegment> &plan) {
    // A segment of a kind without a case here would add nothing to the plan, so an expected string
    // would simply lack it. An empty plan gives an empty string.
    QStringList parts;
    for (const TextSegment &s : plan) {
        switch (s.kind) {
        case Kind::Markdown: parts << QStringLiteral("M(%1)").arg(s.text); break;
        case Kind::Think:
            // Both values go to one arg() call, which fills the places in a single pass. Chained
            // calls would search the inserted text again, and a "%2" inside a thought would be
            // replaced.
            parts << QStringLiteral("T(%1%2)").arg(s.text, s.thinking ? QStringLiteral(",thinking") : QString());
            break;
        case Kind::Details: parts << QStringLiteral("D(%1:%2)").arg(s.summary, s.text); break;
        // Only the slug is printed, so the rows below say nothing about the body a LivePage
        // segment carries.
        case Kind::LivePage: parts << QStringLiteral("L(%1)").arg(s.slug); break;
        }
    }
    return parts.join(QLatin1Char('|'));
}
} // namespace

class TestMessageText : public QObject {
    Q_OBJECT

private slots:
    // The plans contain a localized word, the default label "Details", so the localization service
    // has to be running before any row is compared.
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }

    void recallMarkers_data() {
        // QFETCH finds a column by its name and type, so the names here must equal the variables
        // in recallMarkers().
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("slice 3 after a word") << "word^^recall slice 3^^"
                                              << "word³";
        // Only 1 to 9 become superscript digits in these rows. 10, 0 and 03 come out as ordinary
        // text, the last with its leading zero kept.
        QTest::newRow("slice 10") << "^^recall slice 10^^"
                                  << "10";
        QTest::newRow("slice 0") << "^^recall slice 0^^"
                                 << "0";
        QTest::newRow("slice 03") << "^^recall slice 03^^"
                                  << "03";
        QTest::newRow("two markers") << "a^^recall slice 1^^b^^recall slice 9^^"
                                     << "a¹b⁹";
        QTest::newRow("other case is text") << "^^Recall slice 2^^"
                                            << "^^Recall slice 2^^";
        QTest::newRow("status bar only") << "<statusBar><HP>3</HP></statusBar>"
                                         << "";
        // The bar is cut out first and the ends trimmed after it: "Hi " plus the newline leaves
        // "Hi", with neither the space before the bar nor the line break behind it.
        QTest::newRow("status bar removed and trimmed") << "Hi <statusBar><HP>3</HP></statusBar>\n"
                                                        << "Hi";
    }
    void recallMarkers() {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(MessageText::prepareMarkdownBody(input), expected);
    }

    void plans_data() {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "Hello *world*"
                               << "M(Hello *world*)";
        // Two openers and one closer: the repair adds a closer at the end, the outer block takes
        // everything up to it, and the added line break is trimmed from the content.
        QTest::newRow("nested details, one closer") << "<details>a<details>b</details>"
                                                    << "D(Details:a<details>b</details>)";
        // One opener and one closer, yet the block still needs repair, because a closer standing
        // before the opener closes nothing. Comparing plain counts would miss this.
        QTest::newRow("closer before opener") << "</details>x<details>y"
                                              << "M(</details>x)|D(Details:y)";
        QTest::newRow("unclosed, no summary") << "<details>x"
                                              << "D(Details:x)";
        // The tags balance, so nothing is added. The content starts after the first summary, which
        // drops "t" and the inner opener, and it ends before the last closer, which leaves the
        // inner closer as text.
        QTest::newRow("outer takes inner summary") << "<details>t<details><summary>S</summary>b</details></details>"
                                                   << "D(S:b</details>)";
        QTest::newRow("summary closer before opener") << "<details></summary>x<summary>y"
                                                      << "D(Details:</summary>x<summary>y)";
        QTest::newRow("thinking") << "pre<think>abc"
                                  << "M(pre)|T(abc,thinking)";
        QTest::newRow("only the first think") << "<think>a</think>b<think>c"
                                              << "T(a)|M(b<think>c)";
        QTest::newRow("closer before opener stays") << "x</think>y<think>r</think>z"
                                                    << "M(x</think>y)|T(r)|M(z)";
        QTest::newRow("upper-case details") << "<DETAILS>a</DETAILS>"
                                            << "M(<DETAILS>a</DETAILS>)";
        QTest::newRow("details with attribute") << "<details open>a</details>"
                                                << "M(<details open>a</details>)";
        QTest::newRow("details then think around") << "a<details><summary> S </summary> c </details><think>r</think>z"
                                                   << "M(a)|D(S:c)|T(r)|M(z)";
        // The line break between the two blocks is kept as a Markdown segment of its own.
        QTest::newRow("livepage and think") << "<LivePage slug=\"p\">{\"a\":1}</LivePage>\n<think>r</think>"
                                            << "L(p)|M(\n)|T(r)";
        // A body that is not JSON makes no part, and the tags stay visible as written.
        QTest::newRow("livepage with non-json body only") << "<LivePage slug=\"p\">x</LivePage>"
                                                          << "M(<LivePage slug=\"p\">x</LivePage>)";
    }
    void plans() {
        QFETCH(QString, content);
        QFETCH(QString, expected);
        QCOMPARE(describe(MessageText::plan(content)), expected);
    }

    void repairAppendsOnce() {
        QCOMPARE(MessageText::fixIncompleteDetailsTags(QStringLiteral("<details>a<details>b</details>")),
                 QStringLiteral("<details>a<details>b</details>\n</details>"));
        QCOMPARE(MessageText::fixIncompleteDetailsTags(QStringLiteral("</details>x<details>y")),
                 QStringLiteral("</details>x<details>y\n</details>"));
        // The input is the repaired string from the first check, so this shows that the parser
        // pairs the added closer with the outer opener and finds one block, not two.
        const auto blocks = MessageText::parseDetailsBlocks(QStringLiteral("<details>a<details>b</details>\n</details>"));
        QCOMPARE(blocks.size(), size_t(1));
        // The check is for containment, which leaves open how the white space around the inner
        // block is treated.
        QVERIFY(blocks[0].content.contains(QStringLiteral("<details>b</details>")));
    }

    void thinkSpacing() {
        const auto plan = MessageText::plan(QStringLiteral("pre<think>abc</think>post"));
        QCOMPARE(plan.size(), size_t(3));
        // The margin of 4 lies on the sides where text and thought meet: below "pre", on both
        // sides of the thought, and above "post".
        QCOMPARE(plan[0].bottom, 4);
        QCOMPARE(plan[1].top, 4);
        QCOMPARE(plan[1].bottom, 4);
        QCOMPARE(plan[2].top, 4);
    }

    void chineseLabel() {
        // The default label is looked up when the plan is made, so the language has to change
        // before plan() runs. English is set again at the end because the other rows expect
        // "Details".
        QVERIFY(TestKit::switchLanguage(QStringLiteral("zh")));
        QCOMPARE(describe(MessageText::plan(QStringLiteral("<details>x"))), QStringLiteral("D(详情:x)"));
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
    }
};

KOVRA_TEST_MAIN(TestMessageText)
#include "tst_message_text.moc"
