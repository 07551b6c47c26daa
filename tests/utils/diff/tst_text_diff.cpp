// The character comparison: tidied segments for small known pairs, and for role JSON
// fixtures (Chinese text, emoji, greetings, rewritten, added and dropped fields) segments
// that rebuild both texts without cutting a surrogate pair.
#include "TestKit.h"
#include "core/Json.h"
#include "utils/diff/TextDiff.h"

#include <QTest>

using Segments = std::vector<DiffSegment>;
// Tests the text comparison in two ways. Short pairs have their exact segment list written out,
// which pins down the tidying choices. For longer role JSON the list is not fixed; the test
// instead checks properties that a correct result must have, starting with rebuilding both inputs
// from the segments. The list type is registered with the meta-object system here so that it can
// be a column in a test table.
Q_DECLARE_METATYPE(Segments)

namespace {

// This helper and the next two decode their literals as UTF-8, so expected segments can hold
// Chinese text and emoji.
DiffSegment eq(const char *t) { return {DiffSegment::Equal, QString::fromUtf8(t)}; }
DiffSegment del(const char *t) { return {DiffSegment::Delete, QString::fromUtf8(t)}; }
DiffSegment ins(const char *t) { return {DiffSegment::Insert, QString::fromUtf8(t)}; }

// Writes segments in a compact form for failure messages, such as ="The ", -"cat", +"dog", ="
// sat.".
QString describe(const Segments &segments) {
    QStringList parts;
    for (const DiffSegment &s : segments)
        parts << QLatin1String(s.op == DiffSegment::Equal    ? "="
                               : s.op == DiffSegment::Delete ? "-"
                                                             : "+") +
                     QLatin1Char('"') + s.text + QLatin1Char('"');
    return parts.join(QStringLiteral(", "));
}

// The emoji lie outside the basic plane, so each takes two UTF-16 units in a QString and could be
// cut in half by a comparison of single units.
Json baseRole() {
    Json r = Json::object();
    r["name"] = "莉娅 Lia 🌸";
    r["description"] = "一位温柔的图书管理员，喜欢在雨天读诗。She keeps a cat named Moss 🐈 and speaks softly.";
    r["personality"] = "安静、细心、偶尔害羞";
    r["scenario"] = "A small library on a rainy evening.";
    r["first_mes"] = "你好呀～今天也来借书吗？😊";
    r["mes_example"] = "<START>\n{{user}}: 推荐一本书吧\n{{char}}: 《小王子》怎么样？";
    r["creator_notes"] = "";
    r["system_prompt"] = "";
    r["post_history_instructions"] = "";
    r["alternate_greetings"] = Json::array({"欢迎光临！📚", "Oh, hello there!", "雨好大，快进来坐。"});
    return r;
}

} // namespace

class TestTextDiff : public QObject {
    Q_OBJECT
private slots:
    void knownPairs_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("modified");
        QTest::addColumn<Segments>("expected");
        // Where text is replaced, the deletion comes before the insertion.
        QTest::newRow("word replaced") << "The cat sat."
                                       << "The dog sat." << Segments{eq("The "), del("cat"), ins("dog"), eq(" sat.")};
        // Both words contain o and later s, so a minimal comparison would keep those letters and
        // return a string of tiny edits. The expected result is one whole replacement.
        QTest::newRow("small equalities dropped") << "mouse"
                                                  << "sofas" << Segments{del("mouse"), ins("sofas")};
        QTest::newRow("same") << "abc"
                              << "abc" << Segments{eq("abc")};
        QTest::newRow("from empty") << ""
                                    << "abc" << Segments{ins("abc")};
        QTest::newRow("to empty") << "abc"
                                  << "" << Segments{del("abc")};
        // Two empty texts give an empty list, not a single empty segment.
        QTest::newRow("both empty") << ""
                                    << "" << Segments{};
        // Inserting " big" after "The" would rebuild the same texts. This row fixes the choice
        // that starts the insertion at a word.
        QTest::newRow("insert slides to a word boundary")
            << "The cat."
            << "The big cat." << Segments{eq("The "), ins("big "), eq("cat.")};
        // The emoji are the unit pairs D83D DE00 and D83D DE03. Keeping the common D83D as equal
        // text would split both, so the whole emoji has to be replaced.
        QTest::newRow("emoji sharing a high surrogate")
            << QString::fromUtf8("a😀b") << QString::fromUtf8("a😃b") << Segments{eq("a"), del("😀"), ins("😃"), eq("b")};
    }
    void knownPairs() {
        QFETCH(QString, base);
        QFETCH(QString, modified);
        QFETCH(Segments, expected);
        const Segments got = TextDiff::compute(base, modified);
        QVERIFY2(got == expected, qPrintable(describe(got)));
    }

    void roleFixturesRebuildBothTexts_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("modified");
        const Json base = baseRole();
        auto text = [](const Json &j) { return dumpJson(j, true); };
        Json rewritten = base;
        rewritten["personality"] = "开朗、活泼、爱开玩笑，偶尔有点小迷糊 🤪";
        QTest::newRow("one field rewritten") << text(base) << text(rewritten);
        Json added = base;
        // This key already exists with an empty value, while tags below is new, so the row covers
        // both filling a field and adding one.
        added["creator_notes"] = "Made for the autumn event 🍂";
        added["tags"] = Json::array({"温柔", "library"});
        QTest::newRow("fields added") << text(base) << text(added);
        Json dropped = base;
        dropped.erase("creator_notes");
        dropped.erase("alternate_greetings");
        QTest::newRow("fields dropped") << text(base) << text(dropped);
        Json greetings = base;
        // Mixes an edited, a replaced, an unchanged and an appended greeting. The first swaps one
        // book emoji for another with the same high surrogate, D83D.
        greetings["alternate_greetings"] = Json::array({"欢迎光临！📖✨", "Hi!", "雨好大，快进来坐。", "新的问候 🎉"});
        QTest::newRow("greetings changed") << text(base) << text(greetings);
        // The two texts share little beyond JSON punctuation, so nearly everything is deleted and
        // inserted.
        QTest::newRow("everything new") << text(base) << text(Json{{"x", "完全不同的内容 🙃"}});
    }
    void roleFixturesRebuildBothTexts() {
        QFETCH(QString, base);
        QFETCH(QString, modified);
        const Segments got = TextDiff::compute(base, modified);
        // Equal and deleted text in order must give the base, and equal plus inserted text the
        // modified version, so nothing may be lost or repeated.
        QCOMPARE(TextDiff::baseText(got), base);
        QCOMPARE(TextDiff::modifiedText(got), modified);
        for (size_t i = 0; i < got.size(); ++i) {
            const DiffSegment &s = got[i];
            // Also protects the next check, since front() and back() need a non-empty string.
            QVERIFY(!s.text.isEmpty());
            // A segment that starts with a low surrogate or ends with a high one would have been
            // cut through the middle of a character.
            QVERIFY2(!s.text.front().isLowSurrogate() && !s.text.back().isHighSurrogate(), qPrintable(s.text));
            if (i > 0) QVERIFY(got[i - 1].op != s.op); // runs are merged
        }
    }
};

KOVRA_TEST_MAIN(TestTextDiff)
#include "tst_text_diff.moc"
