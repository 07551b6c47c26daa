// The parts of the story's model requests: the context window, the cast's descriptions, the
// story variables, the role restriction and the request.
#include "LanguageSwitch.h"
#include "StoryTestKit.h"
#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/stories/StoryPrompts.h"
#include "utils/prompts/PromptTemplates.h"

#include <QTest>

// Builds the parts of a model request one at a time and compares them with exact texts. The
// context window and the cast's descriptions are checked as finished strings. The story variables
// are followed further, through the role restriction and into the real template, where empty
// values must remove their sections. The last test checks how config, system prompt and user
// prompt become messages. Wording depends on the language, so init returns to English after tests
// that switch it.
class TestStoryPrompts : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
    }

    // The window is twice the count: 50 gives the last 100 of 150 talks, while 80 asks for 160 and
    // gets the 150 there are.
    void contextWindow_data() {
        QTest::addColumn<int>("contextCount");
        QTest::addColumn<int>("lines");
        QTest::newRow("twice 50 of 150") << 50 << 100;
        QTest::newRow("twice 80 covers all") << 80 << 150;
    }
    void contextWindow() {
        QFETCH(int, contextCount);
        QFETCH(int, lines);
        Json doc = StoryTest::document(150);
        // Talk 148 belongs to Bob by default. With a role id outside the cast its line stays in
        // the context under the placeholder name.
        doc["talks"][148]["role_id"] = "gone";
        const QString text = StoryPrompts::contextText(doc, 150, 2 * contextCount);
        // Each talk gives one line that ends in a line break, so counting the breaks counts the
        // talks.
        QCOMPARE(int(text.count(QLatin1Char('\n'))), lines);
        QVERIFY(text.endsWith(QStringLiteral("Unknown role: line 148\n[Narration]: wind 149\n")));
        // For 100 lines the first talk must be number 50, for 150 lines number 0. The space in
        // front of the number below keeps an ending such as 50 from passing for 0.
        const int first = 150 - lines;
        const QString firstLine = text.section(QLatin1Char('\n'), 0, 0);
        QVERIFY2(firstLine.endsWith(QStringLiteral(" %1").arg(first)), qPrintable(firstLine));
    }

    // The index is the end of the window and is not part of it: 3 gives talks 0 to 2, and 0 gives
    // an empty text. A limit of 1 keeps the talk nearest to the index, not the first of the story.
    // The narration label is translated, the names are not.
    void contextBeforeAnIndex() {
        QVERIFY(TestKit::switchLanguage("zh"));
        const Json doc = StoryTest::document(4);
        QCOMPARE(StoryPrompts::contextText(doc, 3, 50), QStringLiteral("Alice: line 0\nBob: line 1\n[旁白]: wind 2\n"));
        QCOMPARE(StoryPrompts::contextText(doc, 0, 50), QString());
        QCOMPARE(StoryPrompts::contextText(doc, 3, 1), QStringLiteral("[旁白]: wind 2\n"));
    }

    // One line per role, in the order of the cast. The punctuation changes with the language too,
    // and a role with only a personality has a comma after its name where the others have a colon.
    void rolesInfo_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en")
            << "en"
            << "Out: x\nKnown: z\nBare: Role description missing\nBoth: d, Personality: p\nShy, Personality: q";
        QTest::newRow("zh") << "zh"
                            << "Out：x\nKnown：z\nBare：角色描述缺失\nBoth：d，性格特点：p\nShy，性格特点：q";
    }
    void rolesInfo() {
        QFETCH(QString, language);
        QFETCH(QString, expected);
        QVERIFY(TestKit::switchLanguage(language));
        Json doc = Json::object();
        Json out = StoryTest::role("x1", "Out");
        // This role is not in the library, so its own fields count, and the note is taken before
        // the description: x appears and y does not.
        out["note"] = "x";
        out["desp"] = "y";
        Json known = StoryTest::role("k1", "Known");
        // The library knows k1, so its description z replaces this note. The name still comes from
        // the story: Known, not K.
        known["note"] = "dropped for a library role";
        Json shy = StoryTest::role("s1", "Shy");
        shy["personality"] = "q";
        Json both = StoryTest::role("b1", "Both");
        both["desp"] = "d";
        both["personality"] = "p";
        doc["roles"] = Json::array({out, known, StoryTest::role("n1", "Bare"), both, shy});
        // The empty personality of k1 adds nothing to its line. The empty description of n1 counts
        // as missing, so Bare gets the translated placeholder.
        const Json library = Json::array({Json{{"id", "k1"}, {"name", "K"}, {"desp", "z"}, {"personality", ""}},
                                          Json{{"id", "n1"}, {"name", "N"}, {"desp", ""}}});
        QCOMPARE(StoryPrompts::rolesInfo(doc, library), expected);
    }

    void variablesAndRestriction() {
        Json doc = StoryTest::document(2);
        // Replaces the whole meta object, so no name is left and the title supplies story_title.
        doc["meta"] = {{"title", "Old"}, {"description", "Desc"}};
        doc["system_prompt"] = "Be kind";
        Json v = StoryPrompts::storyVariables(doc, Json::array());
        QCOMPARE(str(v, "story_title"), QStringLiteral("Old"));
        QCOMPARE(str(v, "story_description"), QStringLiteral("Desc"));
        QCOMPARE(str(v, "story_system_prompt"), QStringLiteral("Be kind"));
        QCOMPARE(str(v, "roles_list"), QStringLiteral("Alice、Bob"));
        const QStringList names = StoryPrompts::namesOf(doc, {"b1", "gone"});
        QCOMPARE(names, (QStringList{"Bob", "Unknown role"}));
        // Changes the variables in place: roles_list goes from the full cast to the chosen names.
        // The id gone stays in the list as Unknown role.
        StoryPrompts::restrictTo(v, names);
        QCOMPARE(str(v, "roles_list"), QStringLiteral("Bob、Unknown role"));
        // An empty suggestion makes the template drop its section for special requirements, while
        // the restriction set above keeps its own.
        v["suggestion"] = "";
        const QString prompt = PromptTemplates::evalWithConditions(PromptTemplates::storyEndingPrompt(), v);
        QVERIFY(prompt.contains(QStringLiteral("This generation is limited to the following roles: Bob、Unknown role")));
        QVERIFY(!prompt.contains(QStringLiteral("Special Requirements")));
    }

    // The system prompt is given as JSON so that null and an empty text can be told apart; both
    // lead to a request with the user message alone. The model falls back to a default only when
    // the config has no chatModel, so an empty one is passed on as it is.
    void request_data() {
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("systemPrompt"); // JSON value
        QTest::addColumn<QString>("model");
        QTest::addColumn<int>("messages");
        QTest::newRow("no model, null prompt") << "{}"
                                               << "null"
                                               << "gpt-4o-mini" << 1;
        QTest::newRow("empty model kept, empty prompt") << R"({"chatModel":""})"
                                                        << "\"\""
                                                        << "" << 1;
        QTest::newRow("model and prompt") << R"({"chatModel":"m"})"
                                          << "\"sys\""
                                          << "m" << 2;
    }
    void request() {
        QFETCH(QString, config);
        QFETCH(QString, systemPrompt);
        QFETCH(QString, model);
        QFETCH(int, messages);
        Json doc = StoryTest::document(0);
        doc["system_prompt"] = *parseJson(systemPrompt);
        const AIChatRequest r = StoryPrompts::request(*parseJson(config), doc, QStringLiteral("P"));
        QCOMPARE(r.model, model);
        QCOMPARE(r.temperature.value_or(0), 0.8);
        QVERIFY(!r.extras);
        QCOMPARE(int(r.messages.size()), messages);
        // The system prompt comes first and the story's prompt last. With one message the two ends
        // are the same, and it must be the user's.
        if (messages == 2) {
            QVERIFY(r.messages[0].role == AIMessageRole::system);
            QCOMPARE(r.messages[0].content, QStringLiteral("sys"));
        }
        QVERIFY(r.messages.last().role == AIMessageRole::user);
        QCOMPARE(r.messages.last().content, QStringLiteral("P"));
    }
};

KOVRA_TEST_MAIN(TestStoryPrompts)
#include "tst_story_prompts.moc"
