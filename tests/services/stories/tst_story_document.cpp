// The story document's check before the reader shows it, its title and its talk keys.
#include "LanguageSwitch.h"
#include "StoryTestKit.h"
#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/stories/StoryDocument.h"

#include <QTest>

// Feeds JSON texts and small built documents to StoryDocument's functions and compares the
// answers. The check tests cover both routes to a document: reading a text, and reusing a document
// kept from a closed reader. The rest look up titles, talk keys and roles in documents that need
// not have passed the check. Two things outlive a single test, the interface language and the kept
// document, so init sets the language again and the test that keeps documents clears them at both
// ends.
class TestStoryDocument : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    // Qt runs this before every test function and every data row. title() leaves the language at
    // Chinese, so without the switch here its next row would compare the English title against
    // Chinese text.
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
    }

    void check_data() {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("error"); // empty: the reader shows it
        QTest::newRow("created story") << dumpJson(StoryTest::document(3, 1)) << "";
        // No field is required: an empty object passes, and the checks below concern only fields
        // that are present with a wrong type.
        QTest::newRow("all absent") << "{}"
                                    << "";
        QTest::newRow("nulls count as absent") << R"({"meta":null,"roles":null,"talks":null,"last_read_index":null})"
                                               << "";
        QTest::newRow("talks a string") << R"({"meta":{},"roles":[],"talks":"x"})"
                                        << "talks is not a list";
        QTest::newRow("roles an object") << R"({"roles":{}})"
                                         << "roles is not a list";
        // The message counts talks from one: the number 3 sits at index 1 and is reported as talk
        // 2.
        QTest::newRow("a talk that is a number") << R"({"talks":[{"text":"a"},3]})"
                                                 << "talk 2 is not an object";
        QTest::newRow("meta a list") << R"({"meta":[]})"
                                     << "meta is not an object";
        QTest::newRow("position a text") << R"({"talks":[],"last_read_index":"2"})"
                                         << "last_read_index is not an integer";
        // A real number gets the same message as a text, so 1.5 is refused and not rounded to a
        // position.
        QTest::newRow("position a real") << R"({"last_read_index":1.5})"
                                         << "last_read_index is not an integer";
        QTest::newRow("not an object") << "[1]"
                                       << "the story is not a JSON object";
        // The 600 closing brackets balance the opening ones, so the text is refused for its depth
        // and not for being cut short.
        QTest::newRow("600-deep arrays") << QString(600, QLatin1Char('[')) + QString(600, QLatin1Char(']'))
                                         << "JSON nested too deeply";
    }
    void check() {
        QFETCH(QString, content);
        QFETCH(QString, error);
        const StoryDocument::Checked checked = StoryDocument::check(content);
        QCOMPARE(checked.error, error);
        // Error and document exclude each other: an empty error comes with a document, and a
        // message comes with none.
        QCOMPARE(checked.document.has_value(), error.isEmpty());
    }

    // A closed reader's document serves the next opening only while the entry's text is that
    // document's text; the opening's checks apply to it all the same.
    void aKeptDocumentServesOnlyItsOwnText() {
        // Starts with nothing kept, so that the first checkEntry can only meet the document kept
        // three lines below.
        StoryDocument::forgetKeptForTests();
        const Json doc = StoryTest::document(4, 2);
        // The entry holds the story as text. Dumping the same doc makes the content exactly the
        // text of the document that is then kept.
        auto entry = Json{{"id", "s1"}, {"content", fromQString(dumpJson(doc))}};
        StoryDocument::keepForReopening(entry, doc);
        StoryDocument::Checked checked = StoryDocument::checkEntry(entry);
        QVERIFY(checked.document);
        QVERIFY(*checked.document == doc);

        // The text changed since (another page saved): the text is read.
        Json edited = doc;
        // The position goes from 2 to 1 in the entry's text alone. The answer 1 below shows that
        // the text was read, since the kept document would have given 2.
        edited["last_read_index"] = 1;
        entry["content"] = fromQString(dumpJson(edited));
        checked = StoryDocument::checkEntry(entry);
        QVERIFY(checked.document);
        QCOMPARE(checked.document->at("last_read_index").get<int>(), 1);

        // A document that is not the entry's text is not kept.
        StoryDocument::keepForReopening(entry, doc);
        // The document offered for keeping has position 2 while the entry's text has 1. Serving it
        // would bring back the older position and hide the other page's save.
        checked = StoryDocument::checkEntry(entry);
        QVERIFY(checked.document);
        QCOMPARE(checked.document->at("last_read_index").get<int>(), 1);

        // A kept document that the opening would refuse is refused.
        Json damaged = doc;
        // Here text and document do agree, so the pair could be kept. Only the type check on talks
        // stands between it and the reader, and it must give the same message as for a text read
        // afresh.
        damaged["talks"] = "x";
        entry["content"] = fromQString(dumpJson(damaged));
        StoryDocument::keepForReopening(entry, damaged);
        checked = StoryDocument::checkEntry(entry);
        QVERIFY(!checked.document);
        QCOMPARE(checked.error, QStringLiteral("talks is not a list"));
        StoryDocument::forgetKeptForTests();
    }

    // A cut-off text has to yield some message, but its wording is left open here, unlike the
    // fixed messages in the table above.
    void truncatedTextNamesTheParser() {
        const StoryDocument::Checked checked = StoryDocument::check(QStringLiteral("{"));
        QVERIFY(!checked.document);
        QVERIFY(!checked.error.isEmpty());
    }

    void title_data() {
        QTest::addColumn<QString>("meta");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("chinese");
        QTest::newRow("name wins") << R"({"name":"A","title":"B"})"
                                   << "A"
                                   << "A";
        QTest::newRow("title only") << R"({"title":"B"})"
                                    << "B"
                                    << "B";
        // Only this row differs by language: a story's own name or title is shown as written,
        // while the fallback is translated.
        QTest::newRow("neither") << "{}"
                                 << "Unnamed Story"
                                 << "未命名故事";
    }
    void title() {
        QFETCH(QString, meta);
        QFETCH(QString, english);
        QFETCH(QString, chinese);
        Json doc = Json::object();
        // The row's text is parsed and dereferenced without a test, so each meta in the table must
        // be valid JSON.
        doc["meta"] = *parseJson(meta);
        QCOMPARE(StoryDocument::title(doc), english);
        QVERIFY(TestKit::switchLanguage("zh"));
        // The same document is asked again after the switch, so the fallback must be looked up at
        // each call and not remembered from the English one.
        QCOMPARE(StoryDocument::title(doc), chinese);
    }

    // A talk's key is its id as text. A talk without an id gets a key that starts with its role id
    // and an underscore, so talks with equal fields share one key and a lookup can only find the
    // first of them.
    void talkKeys() {
        Json doc = Json::object();
        doc["talks"] = Json::array({StoryTest::talk({}, "dialogue", "a1", "same"),
                                    StoryTest::talk("7", "aside", "narrator", "x"),
                                    StoryTest::talk({}, "dialogue", "a1", "same")});
        // Replaces the text id given above with the number 7. Its key must still be the text 7, or
        // an imported talk could not be found by key.
        doc["talks"][1]["id"] = 7; // an imported id that is a number
        const QString keyless = StoryDocument::talkKey(doc["talks"][0]);
        QVERIFY(keyless.startsWith(QStringLiteral("a1_")));
        QCOMPARE(StoryDocument::talkKey(doc["talks"][2]), keyless);
        QCOMPARE(StoryDocument::indexOfKey(doc, keyless), 0); // the first of two equal talks
        QCOMPARE(StoryDocument::talkKey(doc["talks"][1]), QStringLiteral("7"));
        QCOMPARE(StoryDocument::indexOfKey(doc, QStringLiteral("7")), 1);
        // An unknown key gives -1, so callers must test the index before using it on the talks.
        QCOMPARE(StoryDocument::indexOfKey(doc, QStringLiteral("missing")), -1);
    }

    void roleLookup() {
        // No talks are needed here: the built document carries its cast, Alice as a1 and Bob as
        // b1, even with a count of 0.
        const Json doc = StoryTest::document(0);
        QCOMPARE(StoryDocument::roleName(doc, "b1"), QStringLiteral("Bob"));
        // The narrator is not in the cast, so its name falls back to the translated placeholder
        // and not to an empty text.
        QCOMPARE(StoryDocument::roleName(doc, "narrator"), QStringLiteral("Unknown role"));
        QVERIFY(StoryDocument::isMain(*StoryDocument::roleById(doc, "a1")));
        QVERIFY(!StoryDocument::isMain(*StoryDocument::roleById(doc, "b1")));
    }
};

KOVRA_TEST_MAIN(TestStoryDocument)
#include "tst_story_document.moc"
