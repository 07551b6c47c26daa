// LivePage tags: the split into text and LivePage parts, extraction with offsets, presence,
// removal, and what is not a tag.

#include "TestKit.h"
#include "utils/filters/LivePageExtractor.h"

// Covers the tag parser from three sides that must agree on what a tag is but differ in what they
// do with its body. Splitting and extraction need a JSON object in the body, while the presence
// check and the removal look only at the tag's form. Results are compared as compact JSON text, so
// key order and the order of the parts count too.
class TestLivePageExtractor : public QObject {
    Q_OBJECT

private slots:
    void split_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // compact JSON of the parts

        // Text parts keep their line breaks and spaces. The content of a tag part is the source as
        // written, with the space in {"v": 1}, while data is the parsed value and prints as
        // {"v":1}.
        QTest::newRow("three parts")
            << "Hello\n<LivePage slug=\"hp\">{\"v\": 1}</LivePage>\n bye "
            << "[{\"type\":\"text\",\"content\":\"Hello\\n\"},{\"type\":\"livepage\",\"content\":\"<LivePage slug=\\\"hp\\\">{\\\"v\\\": 1}</LivePage>\",\"slug\":\"hp\",\"data\":{\"v\":1}},{\"type\":\"text\",\"content\":\"\\n bye \"}]";
        // A fence that holds nothing but the tag disappears with its language word and inner line
        // breaks. The break before the opening fence and the one after the closing fence stay in
        // the neighbouring texts.
        QTest::newRow("fenced json tag")
            << "A\n```json\n<LivePage slug=\"s\">{\"a\":2}</LivePage>\n```\nB"
            << "[{\"type\":\"text\",\"content\":\"A\\n\"},{\"type\":\"livepage\",\"content\":\"<LivePage slug=\\\"s\\\">{\\\"a\\\":2}</LivePage>\",\"slug\":\"s\",\"data\":{\"a\":2}},{\"type\":\"text\",\"content\":\"\\nB\"}]";
        // With other words inside, the fence is ordinary text, so its two halves end up in the
        // parts before and after the tag.
        QTest::newRow("fence with a sentence stays")
            << "```\nsee <LivePage slug=\"s\">{}</LivePage>\n```"
            << "[{\"type\":\"text\",\"content\":\"```\\nsee \"},{\"type\":\"livepage\",\"content\":\"<LivePage slug=\\\"s\\\">{}</LivePage>\",\"slug\":\"s\",\"data\":{}},{\"type\":\"text\",\"content\":\"\\n```\"}]";
        // The rejected tag becomes a text part of its own and is not joined to the "x " before it.
        QTest::newRow("body not json")
            << "x <LivePage slug=\"s\">nope</LivePage>"
            << "[{\"type\":\"text\",\"content\":\"x \"},{\"type\":\"text\",\"content\":\"<LivePage slug=\\\"s\\\">nope</LivePage>\"}]";
        // Valid JSON is not enough: the body has to be an object.
        QTest::newRow("array body is text")
            << "<LivePage slug=\"s\">[1]</LivePage>"
            << "[{\"type\":\"text\",\"content\":\"<LivePage slug=\\\"s\\\">[1]</LivePage>\"}]";
        // Dropping the empty tag would leave no parts at all for a text that is not blank, so the
        // whole text comes back as one part. The next row shows the tag dropped when other parts
        // exist.
        QTest::newRow("only an empty tag")
            << "<LivePage slug=\"s\">  </LivePage>"
            << "[{\"type\":\"text\",\"content\":\"<LivePage slug=\\\"s\\\">  </LivePage>\"}]";
        QTest::newRow("empty tag between texts is dropped")
            << "a<LivePage slug=\"s\"></LivePage>b"
            << "[{\"type\":\"text\",\"content\":\"a\"},{\"type\":\"text\",\"content\":\"b\"}]";
        // Tag and attribute names match in any case, but the slug value keeps its own: "Ab" is not
        // lowered.
        QTest::newRow("any letter case")
            << "<livepage SLUG=\"Ab\">{}</LIVEPAGE>"
            << "[{\"type\":\"livepage\",\"content\":\"<livepage SLUG=\\\"Ab\\\">{}</LIVEPAGE>\",\"slug\":\"Ab\",\"data\":{}}]";
        QTest::newRow("single quotes are no tag")
            << "<LivePage slug='s'>{}</LivePage>"
            << "[{\"type\":\"text\",\"content\":\"<LivePage slug='s'>{}</LivePage>\"}]";
        QTest::newRow("extra attribute is no tag")
            << "<LivePage slug=\"s\" x=\"1\">{}</LivePage>"
            << "[{\"type\":\"text\",\"content\":\"<LivePage slug=\\\"s\\\" x=\\\"1\\\">{}</LivePage>\"}]";
        QTest::newRow("no closing tag") << "<LivePage slug=\"s\">{}"
                                        << "[{\"type\":\"text\",\"content\":\"<LivePage slug=\\\"s\\\">{}\"}]";
        // The fallback to one text part does not apply to blank input, which gives an empty list.
        QTest::newRow("blank") << "   "
                               << "[]";
        QTest::newRow("empty") << ""
                               << "[]";
    }
    void split() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(dumpJson(LivePageExtractor::splitContentWithLivePages(text)), expected);
    }

    void extractAndPresence() {
        const QString text = QStringLiteral("😀<LivePage slug=\"a\">{\"n\":1}</LivePage><LivePage slug=\"b\">bad</LivePage>"
                                            "<LivePage slug=\"c\"></LivePage>");
        // Only the first of the three tags has an object as its body, so "b" and "c" are left out.
        const Json tags = LivePageExtractor::extractFromContent(text);
        QCOMPARE(tags.size(), size_t(1));
        QCOMPARE(tags[0]["slug"].get<std::string>(), std::string("a"));
        QCOMPARE(tags[0]["startIndex"].get<qint64>(), 2); // the emoji counts two units
        // The end index is exclusive. The tag is 37 units long, so it spans 2 up to 39.
        QCOMPARE(tags[0]["endIndex"].get<qint64>(),
                 2 + qint64(QStringLiteral("<LivePage slug=\"a\">{\"n\":1}</LivePage>").size()));
        // An empty or unreadable body still counts as present, although extraction skips both.
        QVERIFY(LivePageExtractor::hasLivePageTag(QStringLiteral("<LivePage slug=\"c\"></LivePage>")));
        QVERIFY(LivePageExtractor::hasLivePageTag(QStringLiteral("<LivePage slug=\"b\">bad</LivePage>")));
        QVERIFY(!LivePageExtractor::hasLivePageTag(QString()));
        // The slug needs at least one character for the form to count as a tag.
        QVERIFY(!LivePageExtractor::hasLivePageTag(QStringLiteral("<LivePage slug=\"\">{}</LivePage>")));
        // The result is trimmed even when there was no tag to remove.
        QCOMPARE(LivePageExtractor::removeLivePageTags(QStringLiteral("  word  ")), QStringLiteral("word"));
        QCOMPARE(LivePageExtractor::removeLivePageTags(QStringLiteral("a <LivePage slug=\"c\"></LivePage> ")),
                 QStringLiteral("a"));
    }

    void fromMessages() {
        Json messages = Json::array();
        messages.push_back({{"content", "<LivePage slug=\"old\">{\"x\":1}</LivePage>"}});
        messages.push_back({{"content", "<LivePage slug=\"s\">{\"v\":1}</LivePage><LivePage slug=\"t\">{}</LivePage>"
                                        "<LivePage slug=\"s\">{\"v\":2}</LivePage>"}});
        // Only the last message is used, so "old" is missing. Within it a repeated slug keeps its
        // later value, here v 2 and not 1, and an empty object is still an entry.
        QCOMPARE(dumpJson(LivePageExtractor::extractFromMessages(messages)),
                 QStringLiteral("{\"s\":{\"v\":2},\"t\":{}}"));
        QCOMPARE(dumpJson(LivePageExtractor::extractFromMessages(Json::array())), QStringLiteral("{}"));
    }
};

KOVRA_TEST_MAIN(TestLivePageExtractor)
#include "tst_livepage_extractor.moc"
