// Regex rules: the stored form, the placement codes, the replacement expansion and the
// application of one rule.

#include "TestKit.h"
#include "utils/prompts/RegexScript.h"
#include "utils/prompts/RegexUtils.h"
#include "utils/regex/EcmaRegex.h"

// Checks how a text rule is saved, read back, compared and applied to a subject. Storage and
// equality tests start from one sample rule, built afresh on each call, so a test may change its
// copy freely. The table-driven tests come in pairs: Qt runs the function ending in _data first,
// then the function of the same name once per row. Rows about matching go through
// applySingleRegex, which takes subject, pattern and template and returns the new text or throws
// EcmaRegexError. One test hands a single match straight to the template expansion instead.
class TestRegexRules : public QObject {
    Q_OBJECT

    static RegexScript sample() {
        // maxDepth and enabled are left at their defaults, so the tests below also see an unset
        // depth and a rule that is on.
        RegexScript s;
        s.id = QStringLiteral("r1");
        s.scriptName = QStringLiteral("Trim stars");
        s.findRegex = QStringLiteral("\\*+");
        s.replaceString = QStringLiteral("");
        s.placement = RegexPlacement::beforeToDatabase;
        s.minDepth = 2;
        s.group = QStringLiteral("style");
        return s;
    }

private slots:
    void storedFormKeysAndNulls() {
        RegexScript s = sample();
        // With group cleared as well, two optional fields are unset while minDepth is set, which
        // shows both forms side by side.
        s.group.reset();
        const Json j = s.toJson();
        QStringList keys;
        for (auto it = j.begin(); it != j.end(); ++it) keys << toQString(it.key());
        // The comparison is ordered: the stored object must keep its keys in this sequence, and
        // unset fields must still appear as keys.
        QCOMPARE(keys, (QStringList{"id", "scriptName", "findRegex", "replaceString", "useReplaceStringAsNotebookKey",
                                    "notebookCategory", "placement", "enabled", "minDepth", "maxDepth", "group"}));
        QCOMPARE(toQString(j["placement"].get<std::string>()), QStringLiteral("BEFORE_TO_DATABASE"));
        QVERIFY(j["minDepth"] == Json(2));
        QVERIFY(j["maxDepth"].is_null());
        QVERIFY(j["group"].is_null());
        // Here null has to read back as unset; the next line makes the same round trip with group
        // filled.
        QCOMPARE(RegexScript::fromJson(j), s);
        QCOMPARE(RegexScript::fromJson(sample().toJson()), sample());
        // This trip goes through real text, so the backslash in findRegex must survive escaping
        // and parsing too.
        QCOMPARE(RegexScript::fromJson(Json::parse(dumpJson(sample().toJson()).toStdString())), sample());
    }

    void missingOptionalKeys() {
        // These five keys are enough to load a rule; the checks below fix the default of each key
        // left out.
        const Json j = {
            {"id", "a"}, {"scriptName", "n"}, {"findRegex", "x"}, {"replaceString", "y"}, {"placement", "BEFORE_TO_API"}};
        const RegexScript s = RegexScript::fromJson(j);
        QVERIFY(s.enabled);
        QCOMPARE(s.notebookCategory, QStringLiteral("character"));
        QVERIFY(!s.useReplaceStringAsNotebookKey);
        QVERIFY(!s.minDepth && !s.maxDepth && !s.group);
        Json withNull = j;
        // An explicit null counts as a missing key here, so the category falls back to its default
        // instead of being refused as a non-text value.
        withNull["notebookCategory"] = nullptr;
        QCOMPARE(RegexScript::fromJson(withNull).notebookCategory, QStringLiteral("character"));
    }

    void badStoredForms_data() {
        // Each object row spoils one key of an otherwise complete rule. Values are not converted:
        // the number 1 is no id, "yes" is no boolean and 1.5 is not cut to a depth of 1.
        QTest::addColumn<QString>("json");
        QTest::newRow("no id") << R"({"scriptName":"n","findRegex":"x","replaceString":"y","placement":"BEFORE_TO_API"})";
        QTest::newRow("id not text")
            << R"({"id":1,"scriptName":"n","findRegex":"x","replaceString":"y","placement":"BEFORE_TO_API"})";
        QTest::newRow("no placement") << R"({"id":"a","scriptName":"n","findRegex":"x","replaceString":"y"})";
        QTest::newRow("enabled as text")
            << R"({"id":"a","scriptName":"n","findRegex":"x","replaceString":"y","placement":"BEFORE_TO_API","enabled":"yes"})";
        QTest::newRow("depth as real")
            << R"({"id":"a","scriptName":"n","findRegex":"x","replaceString":"y","placement":"BEFORE_TO_API","minDepth":1.5})";
        QTest::newRow("not an object") << R"([1])";
    }
    void badStoredForms() {
        QFETCH(QString, json);
        // Parsing happens inside the checked expression, so a row must be well-formed JSON; a
        // parse error would be another exception type and fail the test.
        QVERIFY_THROWS_EXCEPTION(RegexScriptFormatError, RegexScript::fromJson(Json::parse(json.toStdString())));
    }

    // Unknown text is no error but falls back to beforeToApi, unlike a rule with no placement key,
    // which fromJson refuses.
    void placementCodes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("expected");
        QTest::newRow("stored api") << "BEFORE_TO_API" << int(RegexPlacement::beforeToApi);
        QTest::newRow("stored database") << "BEFORE_TO_DATABASE" << int(RegexPlacement::beforeToDatabase);
        // name() returns exactly this spelling, yet fromString does not accept it, so the two are
        // not inverses.
        QTest::newRow("exchange name is not a code") << "beforeToDatabase" << int(RegexPlacement::beforeToApi);
        QTest::newRow("lower case") << "before_to_database" << int(RegexPlacement::beforeToApi);
        QTest::newRow("empty") << "" << int(RegexPlacement::beforeToApi);
    }
    void placementCodes() {
        QFETCH(QString, text);
        QFETCH(int, expected);
        QCOMPARE(int(RegexPlacement::Value(RegexPlacement::fromString(text))), expected);
    }

    void textForms() {
        const RegexPlacement db = RegexPlacement::beforeToDatabase;
        QCOMPARE(db.name(), QStringLiteral("beforeToDatabase"));
        QCOMPARE(db.toString(), QStringLiteral("RegexPlacement.beforeToDatabase"));
        // The rule prints its placement as the stored code, not in the
        // RegexPlacement.beforeToDatabase form checked just above.
        QCOMPARE(
            sample().toString(),
            QStringLiteral("RegexScript(id: r1, scriptName: Trim stars, placement: BEFORE_TO_DATABASE, enabled: true)"));
        const RegexScript off = sample().copyWith(false);
        QVERIFY(!off.enabled);
        // Equality takes in the enabled flag, and switching it back on restores a rule equal to
        // the sample, so copyWith keeps the other compared fields.
        QVERIFY(!(off == sample()));
        QCOMPARE(off.copyWith(true), sample());
        // Equal rules must hash alike, or a hashed container would lose them.
        QCOMPARE(qHash(sample()), qHash(RegexScript(sample())));
        RegexScript other = sample();
        other.placement = RegexPlacement::beforeToApi;
        QVERIFY(!(other == sample()));
    }

    void expansion_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<QString>("expected");
        QTest::newRow("group that took no part") << "(a)(b)?"
                                                 << "a"
                                                 << "<$1|$2>"
                                                 << "<a|>";
        // All digits after the dollar are read as one number: $12 means group 12, which does not
        // exist and expands to nothing. It is not group 1 followed by a 2.
        QTest::newRow("digits form one number") << "(a)"
                                                << "a"
                                                << "$12"
                                                << "";
        QTest::newRow("group 0") << "(a)"
                                 << "a"
                                 << "[$0]"
                                 << "[a]";
        // The number does not fit an integer and becomes 0, so the reference yields the whole
        // match, "a".
        QTest::newRow("too long a number is 0") << "(a)"
                                                << "a"
                                                << "$99999999999999999999999"
                                                << "a";
        // A backslash before the dollar blocks the reference and stays in the output, so \$1 comes
        // out unchanged.
        QTest::newRow("backslash kept") << "(a)"
                                        << "a"
                                        << "\\$1"
                                        << "\\$1";
        // Backslashes are not paired off: the one next to the dollar still blocks the reference,
        // and both are kept.
        QTest::newRow("two backslashes") << "(a)"
                                         << "a"
                                         << "\\\\$1"
                                         << "\\\\$1";
        QTest::newRow("dollar without digit") << "(a)"
                                              << "a"
                                              << "$x$"
                                              << "$x$";
        // The match is "bb", so the template gives "bb!" between the untouched a and c.
        QTest::newRow("whole match") << "b+"
                                     << "abbc"
                                     << "{{match}}!"
                                     << "abb!c";
        // The inserted match is itself "$1". Were it expanded again, the missing group 1 would
        // leave "xy".
        QTest::newRow("match text is not re-read") << "\\$\\d"
                                                   << "x$1y"
                                                   << "{{match}}"
                                                   << "x$1y";
        QTest::newRow("literal marker stays") << "(a)"
                                              << "a"
                                              << "__ESCAPED_DOLLAR__1"
                                              << "__ESCAPED_DOLLAR__1";
        // The backslash that blocks $1 comes from the matched text, not from the template, so the
        // check has to see what {{match}} put in front of the dollar.
        QTest::newRow("match ending in backslash escapes a reference") << "(a)\\\\"
                                                                       << "a\\"
                                                                       << "{{match}}$1"
                                                                       << "a\\$1";
        // A named group takes a number like any other: x is group 1 and the plain group is 2,
        // giving "b" then "a".
        QTest::newRow("named groups count") << "(?<x>a)(b)"
                                            << "ab"
                                            << "$2$1"
                                            << "ba";
    }
    void expansion() {
        QFETCH(QString, pattern);
        QFETCH(QString, subject);
        QFETCH(QString, replacement);
        QFETCH(QString, expected);
        QCOMPARE(applySingleRegex(subject, pattern, replacement), expected);
    }

    void expandOneMatch() {
        const std::optional<EcmaMatch> m =
            EcmaRegex::compile(QStringLiteral("(\\w+)@(\\w+)")).exec(QStringLiteral("mail bob@home now"));
        QVERIFY(m.has_value());
        // The result is the expanded template alone, without "mail " and " now" around the match.
        // $3 is beyond the two groups and adds nothing, which leaves the trailing space.
        QCOMPARE(expandTemplateWithGroups(QStringLiteral("$2:$1 ({{match}}) $3"), *m),
                 QStringLiteral("home:bob (bob@home) "));
    }

    void ruleFlags_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<QString>("expected");
        QTest::newRow("multi-line ^") << "^x"
                                      << "x1\nx2"
                                      << "y"
                                      << "y1\ny2";
        QTest::newRow("dot-all") << "a.b"
                                 << "a\nb"
                                 << "-"
                                 << "-";
        QTest::newRow("case-sensitive") << "X"
                                        << "x"
                                        << "y"
                                        << "x";
        QTest::newRow("every match, literal") << "o"
                                              << "foo"
                                              << "0"
                                              << "f00";
        // An empty match must still move the search on: x* matches before a, before b and at the
        // end, so three dashes appear.
        QTest::newRow("empty matches") << "x*"
                                       << "ab"
                                       << "-"
                                       << "-a-b-";
    }
    void ruleFlags() {
        QFETCH(QString, pattern);
        QFETCH(QString, subject);
        QFETCH(QString, replacement);
        QFETCH(QString, expected);
        QCOMPARE(applySingleRegex(subject, pattern, replacement), expected);
    }

    void failingPatterns() {
        QVERIFY_THROWS_EXCEPTION(EcmaRegexError,
                                 applySingleRegex(QStringLiteral("abc"), QStringLiteral("(a"), QStringLiteral("x")));
        // Inline flags are refused as a pattern error, so a rule cannot turn off case sensitivity
        // this way.
        QVERIFY_THROWS_EXCEPTION(EcmaRegexError,
                                 applySingleRegex(QStringLiteral("a"), QStringLiteral("(?i)a"), QStringLiteral("x")));
        try {
            applySingleRegex(QStringLiteral("abc"), QStringLiteral("[b"), QStringLiteral("x"));
            // QFAIL records the failure and leaves the function, so reaching it means the call
            // returned without throwing.
            QFAIL("an invalid pattern must fail");
        } catch (const EcmaRegexError &e) {
            QVERIFY(!e.message().isEmpty());
        }
        // The final ! keeps $ from matching after the letters, which makes (a+)+ try ever more
        // ways to split the run of 5000.
        const QString subject = QString(5000, QLatin1Char('a')) + QLatin1Char('!');
        // A runaway pattern ends at the match limit (its cost: bench_prompts).
        QVERIFY_THROWS_EXCEPTION(EcmaRegexError,
                                 applySingleRegex(subject, QStringLiteral("(a+)+$"), QStringLiteral("x")));
    }

    void loneSurrogateSurvives() {
        const QString subject = QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b");
        // $& has no meaning in a rule template and stays as written; {{match}} supplies the text.
        // The surrogate lies between the two matches and must be copied through unchanged.
        const QString result = applySingleRegex(subject, QStringLiteral("[ab]"), QStringLiteral("<$&{{match}}>"));
        QCOMPARE(result, QStringLiteral("<$&a>") + QChar(0xD800) + QStringLiteral("<$&b>"));
    }
};

KOVRA_TEST_MAIN(TestRegexRules)
#include "tst_regex_rules.moc"
