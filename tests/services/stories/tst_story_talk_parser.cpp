// The parser of the model's story replies: which lines become talks, their ids under a clock
// that does not move, and the reasoning log it writes.
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "StoryTestKit.h"
#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/stories/StoryTalkParser.h"
#include "utils/prompts/ThinkingLog.h"

#include <QSet>
#include <QTest>

namespace {

// Two roles carry the name Alice, so each row that expects a1 also checks which of two equal names
// is picked. It is a1, which stands first in the array and is the one built with true.
Json cast() {
    return Json::array(
        {StoryTest::role("a1", "Alice", true), StoryTest::role("b1", "Bob"), StoryTest::role("a2", "Alice")});
}

} // namespace

// Qt Test calls init() before each row of a data-driven slot, so no row sees the log or the home
// of the one before. The moc include at the end belongs to this class: Q_OBJECT in a .cpp needs
// its generated code in the same translation unit.
class TestStoryTalkParser : public QObject {
    Q_OBJECT
private slots:
    // Runs once, ahead of the first init(), which already switches the language through the
    // localization set up here.
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
        // The log is reached through static calls and outlives a single row. Without the clear,
        // reasoningLog() would find the lines of earlier parses in front of its own.
        ThinkingLog::clear();
    }

    void lines_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("type"); // empty: dropped
        QTest::addColumn<QString>("roleId");
        QTest::addColumn<QString>("text");
        QTest::newRow("role line") << "Alice: Hello"
                                   << "dialogue"
                                   << "a1"
                                   << "Hello";
        // Only the first colon separates name from text, so "a: b" survives whole as the text.
        QTest::newRow("first colon splits") << "Alice: a: b"
                                            << "dialogue"
                                            << "a1"
                                            << "a: b";
        // Spaces are dropped on both sides of the name, also between it and the colon; otherwise
        // "Alice  " would match no role.
        QTest::newRow("name and text trimmed") << "  Alice  : hi"
                                               << "dialogue"
                                               << "a1"
                                               << "hi";
        QTest::newRow("Chinese narration") << "[旁白] 风起了"
                                           << "aside"
                                           << "narrator"
                                           << "风起了";
        QTest::newRow("English narration") << "[Narration] The wind rose."
                                           << "aside"
                                           << "narrator"
                                           << "The wind rose.";
        // A colon after the marker is not treated as a separator. It stays in the text, which
        // therefore starts with ": ".
        QTest::newRow("marker only removed") << "[旁白]: 风起了"
                                             << "aside"
                                             << "narrator"
                                             << ": 风起了";
        QTest::newRow("bare number") << "2."
                                     << ""
                                     << ""
                                     << "";
        QTest::newRow("bare number, parenthesis") << "3)"
                                                  << ""
                                                  << ""
                                                  << "";
        // The list number is not stripped to find Bob, although he is in the cast: the whole line
        // yields no talk.
        QTest::newRow("numbered name") << "1. Bob: Hi"
                                       << ""
                                       << ""
                                       << "";
        QTest::newRow("not in the cast") << "Carol: Hey"
                                         << ""
                                         << ""
                                         << "";
        // U+FF1A does not count as the separator, so this line is dropped even though Bob is a
        // known role.
        QTest::newRow("full-width colon") << "Bob：嗯"
                                          << ""
                                          << ""
                                          << "";
        // Names must match exactly; "alice" does not find the role "Alice".
        QTest::newRow("letter case") << "alice: hi"
                                     << ""
                                     << ""
                                     << "";
        QTest::newRow("empty text") << "Alice:"
                                    << ""
                                    << ""
                                    << "";
        QTest::newRow("colon first") << ": hi"
                                     << ""
                                     << ""
                                     << "";
        // The marker alone is not enough: when only spaces follow it, no aside with empty text is
        // produced.
        QTest::newRow("empty narration") << "[Narration]   "
                                         << ""
                                         << ""
                                         << "";
    }
    void lines() {
        QFETCH(QString, line);
        QFETCH(QString, type);
        QFETCH(QString, roleId);
        QFETCH(QString, text);
        // Each row parses a single line, so the result holds either no talk or exactly one.
        const Json talks = StoryTalkParser::parse(line, cast());
        if (type.isEmpty()) {
            QCOMPARE(int(talks.size()), 0);
            // Leaves before the checks below index talks[0], which does not exist for a dropped
            // line.
            return;
        }
        QCOMPARE(int(talks.size()), 1);
        QCOMPARE(str(talks[0], "type"), type);
        QCOMPARE(str(talks[0], "role_id"), roleId);
        QCOMPARE(str(talks[0], "text"), text);
        // begin() is the first member in the object's own iteration order, so this pins id as the
        // leading key and not merely as present.
        QCOMPARE(QString::fromUtf8(talks[0].begin().key()), QStringLiteral("id"));
    }

    void idsNeverRepeatUnderAFrozenClock() {
        // The clock is set in microseconds while the ids carry milliseconds: 1718000000000000 /
        // 1000 gives the 1718000000000 expected below. As the time stands still, only the suffix
        // can tell the ids of one batch apart.
        TestKit::clock().setMicros(1718000000000000LL);
        // Seven lines go in and four talks come out: the empty line, the line of spaces and
        // "noise" give nothing. The suffixes still run 0, 1, 2, 3 without a gap, so a dropped line
        // uses up no number.
        const Json talks = StoryTalkParser::parse(QStringLiteral("Alice: a\n\n  \n[旁白] b\nBob: c\nnoise\nAlice: d"),
                                                  cast());
        QCOMPARE(int(talks.size()), 4);
        QStringList ids;
        for (const Json &t : talks) ids << str(t, "id");
        QCOMPARE(ids, (QStringList{"generated_1718000000000_0", "generated_1718000000000_1",
                                   "generated_1718000000000_2", "generated_1718000000000_3"}));
        // A second batch in the same millisecond moves past the ids the story holds.
        QSet<QString> taken(ids.begin(), ids.end());
        // The predicate answers whether an id is already in use. The clock has not moved, so
        // generated_1718000000000_0 is refused; the expected id has the millisecond raised by one
        // and the suffix back at 0, rather than suffix 4 in the old millisecond.
        const Json again = StoryTalkParser::parse(QStringLiteral("Bob: e"), cast(),
                                                  [&](const QString &id) { return taken.contains(id); });
        QCOMPARE(str(again[0], "id"), QStringLiteral("generated_1718000000001_0"));
    }

    void reasoningLog_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("lines");
        // The length 30 counts UTF-16 units of the whole reply: 12 for the Alice line, 8 for
        // Carol, 8 for the narration and 2 line breaks. UTF-8 bytes would give 40, as five
        // characters take three bytes each.
        QTest::newRow("en") << "en"
                            << QStringList{"Start parsing generated talks", "Generated text length: 30",
                                           "Parsing generated talks result: 2",
                                           "Parsing generated talks content: 1. Alice: Hello",
                                           "Parsing generated talks content: 2. Narration: 风起了"};
        QTest::newRow("zh") << "zh"
                            << QStringList{"开始解析生成的对话内容...", "原始文本长度: 30", "解析结果：成功解析 2 句对话",
                                           "解析的对话内容：1. Alice: Hello", "解析的对话内容：2. 旁白: 风起了"};
    }
    void reasoningLog() {
        QFETCH(QString, language);
        QFETCH(QStringList, lines);
        // init() has chosen English for every row, so the row's own language must be set before
        // the parse writes its log.
        QVERIFY(TestKit::switchLanguage(language));
        StoryTalkParser::parse(QStringLiteral("Alice: Hello\nCarol: x\n[旁白] 风起了"), cast());
        // Compares the whole list, order included, so an extra line fails too. Carol is not in the
        // cast and leaves no entry; the narration is therefore number 2, not 3.
        QCOMPARE(ThinkingLog::logs(), lines);
    }
};

KOVRA_TEST_MAIN(TestStoryTalkParser)
#include "tst_story_talk_parser.moc"
