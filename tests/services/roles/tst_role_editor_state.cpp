// The role record the editor builds: the twenty keys in order, the carried keys, the
// greeting and threshold forms, the regex text, the knowledge-book choice and the checks.
#include "LanguageSwitch.h"
#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "services/roles/RoleEditorState.h"
#include "services/roles/RoleRecord.h"
#include "utils/files/PathUtils.h"

#include <QDir>

namespace {
Json J(const char *text) { return Json::parse(text); }
// Keys come back in the record's own iteration order, so comparing the result with a list checks
// their order as well as their presence.
QStringList keysOf(const Json &record) {
    QStringList keys;
    for (const auto &item : record.items()) keys << toQString(item.key());
    return keys;
}
QString S(const Json &record, const char *key) { return RoleRecord::text(record, key); }
} // namespace

// Builds role editor states, either blank or from a stored record, and checks the record that
// buildConfig writes from them. Most tests follow one path: JSON text goes into the constructor,
// the public fields or setters are changed, and the keys or texts of the built record are
// compared. The data-driven tests pair a stored or typed text with the expected result. The tests
// share only the home folder and the current language, both set again before each test, since file
// paths and translated messages depend on them.
class TestRoleEditorState : public QObject {
    Q_OBJECT
    QString m_home;

private slots:
    // Qt Test runs this once before the first test, while init below runs before each one. The
    // localization service is therefore set up before the first language switch.
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    // The home folder is made first, and its path kept, so that tests can name avatar files inside
    // it. English is chosen again each time because several tests compare English messages and
    // chineseTexts leaves the language on Chinese.
    void init() {
        m_home = TestKit::freshHome();
        PathUtils::init();
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
    }

    void newRoleGivesTheTwentyKeysInOrder() {
        RoleEditorState s;
        s.name = QStringLiteral("Lia");
        s.avatarFile = m_home + QStringLiteral("/avatar_1700000000000.jpg");
        const Json r = s.buildConfig();
        QCOMPARE(keysOf(r), RoleRecord::editorKeys());
        QCOMPARE(S(r, "avatar"), QStringLiteral("rel://avatar_1700000000000.jpg"));
        QCOMPARE(S(r, "alternate_greetings"), QString());
        QCOMPARE(S(r, "enabled_knowledge_books"), QString());
        QCOMPARE(S(r, "similarity_threshold"), QStringLiteral("0.5"));
        QCOMPARE(S(r, "max_recall_count"), QStringLiteral("5"));
        QCOMPARE(S(r, "speech_content_filter"), QStringLiteral("outside_brackets"));
        QCOMPARE(S(r, "regex_enabled"), QStringLiteral("false"));
        QCOMPARE(S(r, "regex_settings_json"), QStringLiteral("[]"));
        QCOMPARE(S(r, "is_pinned"), QStringLiteral("false"));
        // An untouched editor holds one blank greeting card, not an empty list. That card is
        // written as empty text, as checked above.
        QCOMPARE(s.greetings, QStringList{QString()});
    }

    // The id must not depend on when the record is built or on the name: two builds with the names
    // A and B share it. A second blank state gets a different id, and a state made from a stored
    // record takes over that record's id.
    void idIsKeptForOneOpening() {
        RoleEditorState s;
        s.name = QStringLiteral("A");
        s.avatarFile = m_home + QStringLiteral("/a.jpg");
        const QString first = S(s.buildConfig(), "id");
        QVERIFY(!first.isEmpty());
        s.name = QStringLiteral("B");
        QCOMPARE(S(s.buildConfig(), "id"), first);
        QVERIFY(RoleEditorState().id() != first);
        RoleEditorState edited(J("{\"id\":\"r7\",\"name\":\"x\"}"));
        QCOMPARE(edited.id(), QStringLiteral("r7"));
    }

    // Keys the editor has no field for are carried behind its own, provided they hold text: x and
    // headerImage follow in their stored order, while the empty y is dropped. The background and
    // the idle video come last, although background stood before headerImage in the input. The
    // stored pin stays at its place among the editor's keys.
    void carriedKeys() {
        RoleEditorState s(J(
            "{\"id\":\"r1\",\"x\":\"1\",\"y\":\"\",\"background\":\"rel://b.jpg\",\"imported_image\":\"\",\n            \"idle_video\":\"https://v/a.mp4\",\"is_pinned\":\"true\",\"name\":\"Lia\",\"avatar\":\"rel://a.jpg\",\"headerImage\":\"h\"}"));
        const Json r = s.buildConfig();
        QStringList expected = RoleRecord::editorKeys();
        expected << "x"
                 << "headerImage"
                 << "background"
                 << "idle_video";
        QCOMPARE(keysOf(r), expected);
        QCOMPARE(S(r, "x"), QStringLiteral("1"));
        QCOMPARE(S(r, "is_pinned"), QStringLiteral("true"));
        QCOMPARE(S(r, "avatar"), QStringLiteral("rel://a.jpg"));
        QCOMPARE(S(r, "background"), QStringLiteral("rel://b.jpg"));
        QCOMPARE(S(r, "idle_video"), QStringLiteral("https://v/a.mp4"));

        // An emptied background or idle video takes its key out of the record altogether, rather
        // than leaving the key with an empty value.
        s.backgroundFile.clear();
        s.idleVideo.reset();
        const Json cleared = s.buildConfig();
        QVERIFY(!cleared.contains("background"));
        QVERIFY(!cleared.contains("idle_video"));
    }

    void importedImageIsNeverWritten() {
        RoleEditorState s(J("{\"name\":\"Card\",\"imported_image\":\"/tmp/card.png\",\"avatar\":\"rel://a.jpg\"}"));
        QCOMPARE(s.importedImage, QStringLiteral("/tmp/card.png"));
        QVERIFY(s.avatarFile.isEmpty()); // the picture comes from the card, through the crop
        s.avatarFile = m_home + QStringLiteral("/avatar_1.jpg");
        // The state still holds the card's path in importedImage here, so the key is missing
        // because buildConfig leaves it out, not because the path was cleared.
        QVERIFY(!s.buildConfig().contains("imported_image"));
    }

    // A web address gives no local avatar file. The name is filled in, so it is the missing file
    // that holds back the automatic save.
    void networkAvatarIsNotLoaded() {
        RoleEditorState s(J("{\"name\":\"N\",\"avatar\":\"https://x/a.png\"}"));
        QVERIFY(s.avatarFile.isEmpty());
        QVERIFY(!s.canAutoSave());
    }

    void greetingForms_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("cards");
        QTest::addColumn<QString>("written");
        // Text containing ||| is split there and blank pieces are dropped, so three pieces become
        // two cards.
        QTest::newRow("record form") << "a|||  |||b" << QStringList{"a", "b"} << "a|||b";
        // Without a ||| the text is split at line breaks, yet it is written back in the ||| form.
        // A role stored in the line form therefore changes form on its first save.
        QTest::newRow("lines") << "l1\nl2" << QStringList{"l1", "l2"} << "l1|||l2";
        QTest::newRow("empty") << "" << QStringList{""} << "";
        // When no piece has any text, one blank card remains for the editor and the written value
        // is empty.
        QTest::newRow("only blanks") << " ||| " << QStringList{""} << "";
    }
    void greetingForms() {
        QFETCH(QString, stored);
        QFETCH(QStringList, cards);
        QFETCH(QString, written);
        Json c = J("{\"id\":\"r\",\"name\":\"A\"}");
        c["alternate_greetings"] = fromQString(stored);
        RoleEditorState s(c);
        QCOMPARE(s.greetings, cards);
        QCOMPARE(S(s.buildConfig(), "alternate_greetings"), written);
    }

    // Cards are trimmed and blank ones skipped only in the output: \" x \", \"\" and \"y\" give
    // x|||y in the record and x, line break, y in the string form, while the list itself keeps its
    // three cards.
    void greetingCards() {
        RoleEditorState s;
        s.greetings = {" x ", "", "y"};
        QCOMPARE(S(s.buildConfig(), "alternate_greetings"), QStringLiteral("x|||y"));
        QCOMPARE(s.alternateGreetingsAsString(), QStringLiteral("x\ny"));
        // An index past the end is ignored. Removing the last card leaves the list truly empty,
        // whereas setting blank text below brings back one blank card.
        s.removeAlternateGreeting(7);
        QCOMPARE(s.greetings.size(), 3);
        s.removeAlternateGreeting(0);
        s.removeAlternateGreeting(0);
        s.removeAlternateGreeting(0);
        QVERIFY(s.greetings.isEmpty());
        s.setAlternateGreetingsFromString(QStringLiteral(" \n  \n"));
        QCOMPARE(s.greetings, QStringList{QString()});
    }

    // The value is read as a number and written in its shortest form with at least one decimal, so
    // 0.50 becomes 0.5 and 1 becomes 1.0. Unreadable text falls back to 0.5, but a stored 0 counts
    // as a real value and stays 0.0.
    void thresholdForms_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("written");
        QTest::newRow("two digits") << "0.55"
                                    << "0.55";
        QTest::newRow("trailing zero") << "0.50"
                                       << "0.5";
        QTest::newRow("not a number") << "abc"
                                      << "0.5";
        QTest::newRow("one") << "1"
                             << "1.0";
        QTest::newRow("zero") << "0"
                              << "0.0";
    }
    void thresholdForms() {
        QFETCH(QString, stored);
        QFETCH(QString, written);
        Json c = J("{\"id\":\"r\",\"name\":\"A\"}");
        c["similarity_threshold"] = fromQString(stored);
        QCOMPARE(S(RoleEditorState(c).buildConfig(), "similarity_threshold"), written);
    }

    void sliderThreshold() {
        RoleEditorState s;
        // 0.55 has no exact binary form, so this guards against stray digits in the written text.
        s.similarityThreshold = 0.55;
        QCOMPARE(S(s.buildConfig(), "similarity_threshold"), QStringLiteral("0.55"));
    }

    // The rule list is empty both before and after the setter call. What ends the keeping of the
    // old text is the call to setRegexRules, even with no rules, and not a difference in the list.
    void unreadableRegexTextIsKeptUntilTouched() {
        RoleEditorState s(
            J("{\"id\":\"r\",\"name\":\"A\",\"regex_enabled\":\"true\",\"regex_settings_json\":\"not json\"}"));
        QVERIFY(s.regexRules.empty());
        QVERIFY(s.regexEnabled);
        QCOMPARE(S(s.buildConfig(), "regex_settings_json"), QStringLiteral("not json"));
        s.setRegexRules({});
        QCOMPARE(S(s.buildConfig(), "regex_settings_json"), QStringLiteral("[]"));
    }

    void regexRulesRoundTrip() {
        RegexScript rule;
        rule.id = QStringLiteral("g1");
        rule.scriptName = QStringLiteral("n");
        rule.findRegex = QStringLiteral("a+");
        Json rules = Json::array();
        rules.push_back(rule.toJson());
        Json c = J("{\"id\":\"r\",\"name\":\"A\"}");
        c["regex_settings_json"] = rules.dump();
        RoleEditorState s(c);
        QCOMPARE(s.regexRules.size(), size_t(1));
        // The written text must equal the stored dump exactly, so opening and saving a role leaves
        // its rules unchanged. The switch is separate: having a rule does not turn regex_enabled
        // on.
        QCOMPARE(S(s.buildConfig(), "regex_settings_json"), toQString(rules.dump()));
        QCOMPARE(S(s.buildConfig(), "regex_enabled"), QStringLiteral("false"));
    }

    void knowledgeBooks() {
        RoleEditorState s(J("{\"id\":\"r\",\"name\":\"A\",\"enabled_knowledge_books\":\"a.txt,,gone.txt\"}"));
        // The empty entry between the commas is dropped, while gone.txt stays although the library
        // below has no such book.
        QCOMPARE(s.enabledKnowledgeBooks, (QStringList{"a.txt", "gone.txt"}));
        const std::vector<Json> library = {
            J("{\"fileName\":\"a.txt\",\"group\":\"G2\"}"),   J("{\"fileName\":\"b.txt\",\"group\":\"\"}"),
            J("{\"fileName\":\"c.txt\",\"group\":\"G1\"}"),   J("{\"fileName\":\"d.txt\",\"group\":\"G2\"}"),
            J("{\"fileName\":\"off.txt\",\"group\":\"G3\"}"), J("{\"fileName\":\"raw.txt\",\"group\":\"G4\"}")};
        // A book is offered only if its name is in the second list and the callback accepts it.
        // off.txt fails the first condition and raw.txt the second, which leaves four of six.
        s.offerKnowledgeBooks(library, {"a.txt", "b.txt", "c.txt", "d.txt", "raw.txt"},
                              [](const QString &f) { return f != QLatin1String("raw.txt"); });
        QCOMPARE(s.offeredKnowledgeBooks.size(), size_t(4));
        // Groups follow the all-label in the order their books first appear, not by alphabet. The
        // blank group of b.txt adds no entry, and G3 and G4 are absent because their books were
        // not offered.
        QCOMPARE(s.knowledgeGroups(), (QStringList{"All", "G2", "G1"}));
        s.selectedGroup = QStringLiteral("G2");
        QCOMPARE(s.filteredKnowledgeBooks().size(), size_t(2));
        // Enabling d.txt twice adds it once. Disabling a.txt removes just that name, so the
        // unoffered gone.txt survives and d.txt is appended after it.
        s.setKnowledgeBookEnabled(QStringLiteral("d.txt"), true);
        s.setKnowledgeBookEnabled(QStringLiteral("d.txt"), true);
        s.setKnowledgeBookEnabled(QStringLiteral("a.txt"), false);
        QCOMPARE(S(s.buildConfig(), "enabled_knowledge_books"), QStringLiteral("gone.txt,d.txt"));

        // The new offer no longer has group G2, so the selection falls back to the all-label
        // instead of pointing at a group that is gone.
        s.offerKnowledgeBooks({J("{\"fileName\":\"b.txt\",\"group\":\"\"}")}, {"b.txt"},
                              [](const QString &) { return true; });
        QCOMPARE(s.knowledgeGroups(), QStringList{"All"});
        QCOMPARE(s.selectedGroup, QStringLiteral("All"));
    }

    void fieldChecks_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << ""
                               << "Please enter max recall count value cannot be empty";
        QTest::newRow("zero") << "0"
                              << "Please enter max recall count value cannot be less than one";
        QTest::newRow("letters") << "x"
                                 << "Please enter max recall count value cannot be less than one";
        // Only whole numbers from 1 up pass; 1.5 gets the same message as 0, although it is
        // greater than one.
        QTest::newRow("real") << "1.5"
                              << "Please enter max recall count value cannot be less than one";
        QTest::newRow("one") << "1"
                             << "";
    }
    void fieldChecks() {
        QFETCH(QString, text);
        QFETCH(QString, error);
        QCOMPARE(RoleRecord::maxRecallError(text).value_or(QString()), error);
        QCOMPARE(RoleRecord::nameError(QString()).value_or(QString()), QStringLiteral("Please enter role name"));
        // The name check rejects empty text but lets three spaces through, unlike canAutoSave,
        // which refuses such a name.
        QVERIFY(!RoleRecord::nameError(QStringLiteral("   ")));
    }

    // The avatar file is set first, so the name alone decides both results.
    void blankNameDoesNotAutoSave() {
        RoleEditorState s;
        s.avatarFile = m_home + QStringLiteral("/a.jpg");
        s.name = QStringLiteral("   ");
        QVERIFY(!s.canAutoSave());
        s.name = QStringLiteral("Lia");
        QVERIFY(s.canAutoSave());
    }

    void aiUpdateRoundTrip() {
        RoleEditorState s;
        s.name = QStringLiteral("A");
        s.greetings = {"g1", " ", "g2"};
        const Json a = s.aiUpdateArguments();
        QCOMPARE(keysOf(a),
                 (QStringList{"name", "description", "personality", "scenario", "first_mes", "mes_example",
                              "creator_notes", "system_prompt", "post_history_instructions", "alternate_greetings"}));
        // The blank card is left out, so two of the three greetings are handed over, here as an
        // array.
        QCOMPARE(a["alternate_greetings"].size(), size_t(2));
        // The reply may give greetings as one text, which is split at its line break. Its
        // description lands in desp.
        s.applyAiUpdateResult(J("{\"name\":\"B\",\"description\":\"d\",\"alternate_greetings\":\"x\\ny\"}"));
        QCOMPARE(s.name, QStringLiteral("B"));
        QCOMPARE(s.desp, QStringLiteral("d"));
        QCOMPARE(s.greetings, (QStringList{"x", "y"}));
        // A greetings value of the wrong type leaves the cards alone, but a missing description
        // empties desp instead of keeping \"d\".
        s.applyAiUpdateResult(J("{\"name\":\"C\",\"alternate_greetings\":5}"));
        QCOMPARE(s.greetings, (QStringList{"x", "y"}));
        QCOMPARE(s.desp, QString());
    }

    void chineseTexts() {
        QVERIFY(TestKit::switchLanguage(QStringLiteral("zh")));
        QCOMPARE(RoleRecord::maxRecallError(QString()).value_or(QString()), QStringLiteral("请输入最大召回条数"));
        QCOMPARE(RoleRecord::maxRecallError(QStringLiteral("0")).value_or(QString()),
                 QStringLiteral("请输入大于0的整数"));
        // The all-label is translated too, so comparisons with \"All\" elsewhere hold only in
        // English.
        QCOMPARE(RoleRecord::allGroupLabel(), QStringLiteral("全部"));
    }
};

KOVRA_TEST_MAIN(TestRoleEditorState)
#include "tst_role_editor_state.moc"
