// The template engine (placeholders, time, sections, language choice), the overrides and
// the built-in texts of both languages.

#include "Fakes.h"
#include "TestKit.h"
#include "l10n/LocaleService.h"
#include "platform/Preferences.h"
#include "utils/prompts/LivePagePrompts.h"
#include "utils/prompts/PromptOverrides.h"
#include "utils/prompts/PromptTemplates.h"
#include "utils/regex/EcmaRegex.h"

#include <QFile>
#include <algorithm>

namespace {

// Reads the resource directly, past PromptTemplates and its overrides, so the tests have an
// independent text to compare with. A file that cannot be opened gives "<missing>", which differs
// from an empty file.
QString builtIn(const QString &language, const QString &key) {
    QFile file(QStringLiteral(":/prompts/%1/%2.txt").arg(language, key));
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("<missing>");
    return QString::fromUtf8(file.readAll());
}

// Collects the {{...}} markers of a text. They are sorted because a translation may use them in
// another order, and duplicates stay in, so the number of uses has to agree as well.
QStringList markers(const QString &text) {
    static const EcmaRegex re = EcmaRegex::compile(QStringLiteral("\\{\\{[^{}]*\\}\\}"), QStringLiteral("g"));
    QStringList found;
    for (const EcmaMatch &m : re.matchAll(text)) found << m.captured(0);
    std::sort(found.begin(), found.end());
    return found;
}

// "<absent>" leaves the key out; anything else is JSON text.
Json valuesWith(const QString &key, const QString &jsonValue) {
    Json values = Json::object();
    // The value is parsed as JSON so that a row can tell the text "false" (with quotes) from the
    // bool false, and null from a missing key.
    if (jsonValue != QLatin1String("<absent>")) values[fromQString(key)] = Json::parse(jsonValue.toStdString());
    return values;
}

// The order matters: livePageTexts expects the tag lines of the prompts in this sequence.
const QStringList kTagNames = {QStringLiteral("Name"),     QStringLiteral("Slug"),     QStringLiteral("Icon"),
                               QStringLiteral("ShowIcon"), QStringLiteral("HtmlCode"), QStringLiteral("DataDefine"),
                               QStringLiteral("DataDemo"), QStringLiteral("Note")};

} // namespace

// Works from small templates up to the shipped texts: first the engine with made-up placeholders,
// then overrides and language choice, and finally the built-in files run through the same engine.
// The locale, the override provider, the preferences and the test clock are shared by the whole
// process, so a test that depends on them sets them itself or relies on init.
class TestPromptTemplates : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls this before each test function and each data row. It undoes what other tests
    // leave behind: languageFollowsTheLocale, for one, ends with the locale on "en_US", which
    // selects the Chinese texts.
    void init() {
        LocaleService::setSystemLocaleNameForTests({});
        LocaleService::instance().setLocale(QStringLiteral("en"));
        PromptOverrides::setProvider({});
    }

    void evalRunsEntriesInOrder_data() {
        QTest::addColumn<QString>("templ");
        QTest::addColumn<QStringList>("entries"); // key, value, key, value, …
        QTest::addColumn<QString>("expected");
        // eval walks the entries once, in the order they were set, and replaces within the text
        // reached so far. Here a turns {{a}} into {{b}}, and the later b turns that into x. In the
        // next row b comes first and finds nothing, so the {{b}} brought in by a stays.
        QTest::newRow("later entry expands an earlier value") << "{{a}}" << QStringList{"a", "{{b}}", "b", "x"} << "x";
        QTest::newRow("earlier entry is not revisited") << "{{a}}" << QStringList{"b", "x", "a", "{{b}}"} << "{{b}}";
        QTest::newRow("unknown placeholder stays") << "Hi {{user}}" << QStringList{} << "Hi {{user}}";
        // The value holds characters with a meaning in regular expressions and replacement texts;
        // they must arrive as they are, at both places.
        QTest::newRow("every occurrence, literally") << "{{c}}+{{c}}" << QStringList{"c", "$1\\n.*"} << "$1\\n.*+$1\\n.*";
    }
    void evalRunsEntriesInOrder() {
        QFETCH(QString, templ);
        QFETCH(QStringList, entries);
        QFETCH(QString, expected);
        PromptValues values;
        // Takes the list two items at a time. The order of these set calls is what the test is
        // about, so the pairs must not pass through a sorted map.
        for (qsizetype i = 0; i + 1 < entries.size(); i += 2) values.set(entries[i], entries[i + 1]);
        QCOMPARE(PromptTemplates::eval(templ, values), expected);
    }

    void sections_data() {
        QTest::addColumn<QString>("templ");
        QTest::addColumn<QString>("value"); // JSON of k, or <absent>
        QTest::addColumn<QString>("expected");
        // The letters show which parts survive: A and C stand outside the sections, B shows when k
        // counts as set and D when it does not. The result is thus either ABC or ACD.
        const QString t = QStringLiteral("A{{#k}}B{{/k}}C{{^k}}D{{/k}}");
        QTest::newRow("text x") << t << "\"x\""
                                << "ABC";
        QTest::newRow("true") << t << "true"
                              << "ABC";
        // Zero counts as set, unlike in C++ or JavaScript, so a number never hides its section by
        // being 0.
        QTest::newRow("number 0") << t << "0"
                                  << "ABC";
        // This is text that happens to read "false"; as non-empty text it counts as set. The bool
        // false further down does not.
        QTest::newRow("text false") << t << "\"false\""
                                    << "ABC";
        QTest::newRow("non-empty list") << t << "[1]"
                                        << "ABC";
        QTest::newRow("empty text") << t << "\"\""
                                    << "ACD";
        QTest::newRow("false") << t << "false"
                               << "ACD";
        QTest::newRow("null") << t << "null"
                              << "ACD";
        // A missing key behaves like null, false and empty text, so callers may leave out values
        // they do not have.
        QTest::newRow("absent") << t << "<absent>"
                                << "ACD";
        // Section bodies may run over several lines, and the line breaks next to the markers are
        // kept.
        QTest::newRow("spans lines") << "{{#k}}\nline\n{{/k}}"
                                     << "\"x\""
                                     << "\nline\n";
        // my-key is not among the values. If it were accepted as a section name, the section would
        // be removed and the result would be empty; the unchanged text shows that it is not read
        // as a section at all.
        QTest::newRow("hyphen is no key") << "{{#my-key}}x{{/my-key}}"
                                          << "\"x\""
                                          << "{{#my-key}}x{{/my-key}}";
        // Opening and closing names must agree; otherwise both markers stay in the text although k
        // is set.
        QTest::newRow("other closer is no section") << "{{#k}}x{{/j}}"
                                                    << "\"x\""
                                                    << "{{#k}}x{{/j}}";
        QTest::newRow("number substituted") << "{{k}}"
                                            << "3"
                                            << "3";
        // As a plain placeholder, null is written out as the word, although the same value hides a
        // section.
        QTest::newRow("null substituted") << "{{k}}"
                                          << "null"
                                          << "null";
        QTest::newRow("bool substituted") << "{{k}}"
                                          << "false"
                                          << "false";
        // The decimal is kept: 1.0 must not shrink to 1.
        QTest::newRow("real substituted") << "{{k}}"
                                          << "1.0"
                                          << "1.0";
    }
    void sections() {
        QFETCH(QString, templ);
        QFETCH(QString, value);
        QFETCH(QString, expected);
        QCOMPARE(PromptTemplates::evalWithConditions(templ, valuesWith(QStringLiteral("k"), value)), expected);
    }

    void nestedSectionsKeepInnerMarkers() {
        // There is deliberately no value for c: that makes its inverse section count as shown in
        // the second check.
        Json values = {{"a", "1"}, {"b", "1"}};
        // The inner text is inserted unchanged; the substitution pass knows no "#b".
        QCOMPARE(PromptTemplates::evalWithConditions(QStringLiteral("{{#a}}1{{#b}}2{{/b}}{{/a}}"), values),
                 QStringLiteral("1{{#b}}2{{/b}}"));
        // An inverse section inside a positive one is handled by the second pass.
        QCOMPARE(PromptTemplates::evalWithConditions(QStringLiteral("{{#a}}1{{^c}}2{{/c}}{{/a}}"), values),
                 QStringLiteral("12"));
    }

    void timeVariables() {
        // The clock is fixed at 08:05:03 on 9 January 2025. The single-digit parts show that no
        // zeros are padded in front: month 1, day 9, hour 8.
        TestKit::clock().setLocal(QDateTime(QDate(2025, 1, 9), QTime(8, 5, 3)));
        QCOMPARE(
            PromptTemplates::evalWithTime(QStringLiteral("{{year}}-{{month}}-{{day}} {{hour}}:{{minute}}:{{second}}")),
            QStringLiteral("2025-1-9 8:5:3"));
        // A value passed by the caller wins over the clock, so the result is 1999 and not 2025.
        QCOMPARE(PromptTemplates::evalWithTime(QStringLiteral("{{year}}"),
                                               {{QStringLiteral("year"), QStringLiteral("1999")}}),
                 QStringLiteral("1999"));
        const PromptValues time = PromptTemplates::getTimeVariables();
        QStringList keys;
        for (const auto &entry : time.entries()) keys << entry.first;
        // PromptValues keeps its insertion order, and eval works through entries in that order, so
        // the sequence is checked along with the names.
        QCOMPARE(keys, (QStringList{"year", "month", "day", "hour", "minute", "second"}));
        Json values = {{"year", 1999}};
        // The caller's year is a JSON number this time and still wins; the month, which the caller
        // did not give, comes from the clock.
        QCOMPARE(PromptTemplates::evalWithConditionsAndTime(QStringLiteral("{{year}}/{{month}}"), values),
                 QStringLiteral("1999/1"));
    }

    void overrides_data() {
        QTest::addColumn<bool>("hasOverride");
        QTest::addColumn<QString>("overrideText");
        QTest::addColumn<QString>("expanding");
        QTest::addColumn<QString>("plain");
        // Ends in a newline on purpose, as the built-in files do, so that the rows show whether it
        // is kept when the text is inserted. The same literal is repeated in overrides() and both
        // must match.
        const QString b = QStringLiteral("BUILT-IN\n");
        QTest::newRow("none") << false << QString() << b << b;
        // The expanding way puts the built-in text where {{original}} stands, while the plain way
        // hands the override back untouched, placeholder included.
        QTest::newRow("line then original") << true << "X\n{{original}}"
                                            << "X\n" + b << "X\n{{original}}";
        // An override that exists but is empty wins over the built-in text, so a user can blank
        // out a prompt. That is why hasOverride is a column of its own: an empty text cannot stand
        // for "none".
        QTest::newRow("empty override") << true << ""
                                        << ""
                                        << "";
        // Each occurrence is replaced, not just the first.
        QTest::newRow("twice") << true << "{{original}}{{original}}" << b + b << "{{original}}{{original}}";
    }
    void overrides() {
        QFETCH(bool, hasOverride);
        QFETCH(QString, overrideText);
        QFETCH(QString, expanding);
        QFETCH(QString, plain);
        PromptOverrideMap map;
        if (hasOverride) map.insert(QStringLiteral("titlePrompt"), overrideText);
        const QString b = QStringLiteral("BUILT-IN\n");
        QCOMPARE(PromptOverrides::resolveExpanding(map, QStringLiteral("titlePrompt"), b), expanding);
        QCOMPARE(PromptOverrides::resolvePlain(map, QStringLiteral("titlePrompt"), b), plain);
    }

    void overridesFromPreferences() {
        // Preferences outlive a single test, so the key is removed first to make the check for an
        // empty map meaningful.
        Preferences::instance().remove(QStringLiteral("custom_prompts"));
        QVERIFY(PromptOverrides::load().isEmpty());
        Preferences::instance().setString(QStringLiteral("custom_prompts"), QStringLiteral("{\"titlePrompt\":\"T\"}"));
        QCOMPARE(PromptOverrides::load().value(QStringLiteral("titlePrompt")), QStringLiteral("T"));
        // Three kinds of bad content: JSON that is not an object, an object with a value that is
        // not text, and broken JSON. load reports each by throwing, while loadOrEmpty carries on
        // with no overrides.
        for (const char *bad : {"[1]", "{\"a\":1}", "{nope"}) {
            Preferences::instance().setString(QStringLiteral("custom_prompts"), QString::fromLatin1(bad));
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, PromptOverrides::load());
            QVERIFY(PromptOverrides::loadOrEmpty().isEmpty());
        }
        // At this point the preference still holds the broken "{nope", which makes load throw on
        // its own. Getting v back shows that a provider is used in place of the stored text.
        PromptOverrides::setProvider([] { return PromptOverrideMap{{QStringLiteral("k"), QStringLiteral("v")}}; });
        QCOMPARE(PromptOverrides::load().value(QStringLiteral("k")), QStringLiteral("v"));
        // Without the reset of both, later tests would read their prompts through this provider or
        // from the broken preference.
        PromptOverrides::setProvider({});
        Preferences::instance().remove(QStringLiteral("custom_prompts"));
    }

    void languageFollowsTheLocale() {
        LocaleService::instance().setLocale(QStringLiteral("en"));
        // The built-in file can be expected word for word because no override for titlePrompt is
        // in force here.
        QCOMPARE(PromptTemplates::titlePrompt(), builtIn("en", "titlePrompt"));
        QVERIFY(PromptTemplates::titlePrompt().startsWith(QLatin1String("Please generate a short title")));
        LocaleService::instance().setLocale(QStringLiteral("zh"));
        QCOMPARE(PromptTemplates::titlePrompt(), builtIn("zh", "titlePrompt"));
        QVERIFY(PromptTemplates::titlePrompt().startsWith(QStringLiteral("请为以下对话生成")));
        // With the locale on "system", the name given by the hook decides: fr_FR ends up with the
        // English texts and zh_CN with the Chinese ones. A code set directly follows a different
        // rule, shown at the end with en_US.
        LocaleService::setSystemLocaleNameForTests([] { return QStringLiteral("fr_FR"); });
        LocaleService::instance().setLocale(QStringLiteral("system"));
        QCOMPARE(PromptTemplates::current().language(), QStringLiteral("en"));
        LocaleService::setSystemLocaleNameForTests([] { return QStringLiteral("zh_CN"); });
        LocaleService::instance().setLocale(QStringLiteral("system"));
        QCOMPARE(PromptTemplates::current().language(), QStringLiteral("zh"));
        // Any code other than exactly "en" is Chinese.
        LocaleService::instance().setLocale(QStringLiteral("en_US"));
        QCOMPARE(PromptTemplates::current().language(), QStringLiteral("zh"));
    }

    void bothLanguagesCarryTheSameMarkers_data() {
        QTest::addColumn<QString>("key");
        // One row per key, so a failure names the prompt concerned and the other keys are still
        // checked.
        for (const QString &key : PromptTemplates::keys()) QTest::newRow(qPrintable(key)) << key;
    }
    void bothLanguagesCarryTheSameMarkers() {
        QFETCH(QString, key);
        const QString en = builtIn("en", key);
        const QString zh = builtIn("zh", key);
        // Checked before the markers are compared, because two "<missing>" texts would both have
        // an empty marker list and pass as equal.
        QVERIFY(en != QLatin1String("<missing>"));
        QVERIFY(zh != QLatin1String("<missing>"));
        QCOMPARE(markers(zh), markers(en));
        // This one prompt ends in a newline and two spaces, the others in a newline. The endings
        // are part of the text sent on, so an editor that trims trailing blanks in the resource
        // files would break this test.
        const QString ending = key == QLatin1String("memoryExtractorPrompt") ? QStringLiteral("\n  ")
                                                                             : QStringLiteral("\n");
        QVERIFY(en.endsWith(ending));
        QVERIFY(zh.endsWith(ending));
        if (key == QLatin1String("memoryExtractorPrompt"))
            QVERIFY(!en.endsWith(QLatin1String("\n   ")) && !zh.endsWith(QLatin1String("\n   ")));
    }

    void catalogue() {
        // The count and both ends are fixed because the list is used by position elsewhere: the
        // customisation entries are compared with its first 32 keys, which leaves out voicePrompt
        // at the end. Adding or moving a key touches both tests.
        QCOMPARE(PromptTemplates::keys().size(), 33);
        QCOMPARE(PromptTemplates::keys().first(), QStringLiteral("rolePlaySystem"));
        QCOMPARE(PromptTemplates::keys().last(), QStringLiteral("voicePrompt"));
        // The whole prompt is its placeholder plus a newline, in both languages, so the user's own
        // instructions arrive with no text around them.
        for (const char *lang : {"en", "zh"})
            QCOMPARE(builtIn(lang, "postHistoryInstructionsPrompt"), QStringLiteral("{{post_history_instructions}}\n"));
    }

    void chatRewriteSections() {
        for (const char *lang : {"en", "zh"}) {
            const QString t = builtIn(lang, "chatRewritePrompt");
            // The previous content is passed in but must not appear: it is shown together with a
            // suggestion and drops out when that is empty. PREV, MEM and SUG are short words that
            // are easy to find in the result.
            const QString noSuggestion = PromptTemplates::evalWithConditionsAndTime(
                t, {{"rewrite_suggestion", ""}, {"previous_content", "PREV"}, {"memory_reference", "MEM"}});
            QVERIFY(!noSuggestion.contains(QLatin1String("PREV")));
            QVERIFY(noSuggestion.contains(QLatin1String("MEM")));
            // No opening braces may be left, which shows that the sections were resolved and the
            // placeholders filled with the three values given.
            QVERIFY(!noSuggestion.contains(QLatin1String("{{")));
            const QString withAll = PromptTemplates::evalWithConditionsAndTime(
                t, {{"rewrite_suggestion", "SUG"}, {"previous_content", "PREV"}, {"memory_reference", ""}});
            QVERIFY(withAll.contains(QLatin1String("SUG")));
            QVERIFY(withAll.contains(QLatin1String("PREV")));
            QVERIFY(!withAll.contains(QLatin1String("MEM")));
        }
        const QString zh = builtIn("zh", "chatRewritePrompt");
        const QString note = QStringLiteral("注意：参考资料仅用于补充细节");
        // The note follows the closing tag directly, without a line break, and belongs to the
        // reference section: with an empty reference it goes away too. It exists in the Chinese
        // text alone, as the last check confirms.
        QVERIFY(PromptTemplates::evalWithConditions(zh, {{"memory_reference", "M"}})
                    .contains(QStringLiteral("<记忆参考资料>M</记忆参考资料>") + note));
        QVERIFY(!PromptTemplates::evalWithConditions(zh, {{"memory_reference", ""}}).contains(note));
        QVERIFY(!builtIn("en", "chatRewritePrompt").contains(note));
    }

    void storySingleRewriteFormat() {
        const QString t = builtIn("en", "storySingleRewritePrompt");
        // The same name is passed in both calls, so is_aside alone chooses between the two format
        // lines. For an aside, the dialogue form must not show up even though a name is available.
        const QString aside = PromptTemplates::evalWithConditions(t, {{"is_aside", true}, {"current_role_name", "Bob"}});
        QVERIFY(aside.contains(QLatin1String("3. Format: [Narration] Description content\n")));
        QVERIFY(!aside.contains(QLatin1String("Bob: Dialogue content")));
        const QString spoken = PromptTemplates::evalWithConditions(t,
                                                                   {{"is_aside", false}, {"current_role_name", "Bob"}});
        QVERIFY(spoken.contains(QLatin1String("3. Format: Bob: Dialogue content\n")));
        QVERIFY(!spoken.contains(QLatin1String("[Narration]")));
        // No role name is given here: the narration form in the Chinese text does not need one.
        const QString zh = PromptTemplates::evalWithConditions(builtIn("zh", "storySingleRewritePrompt"),
                                                               {{"is_aside", true}});
        QVERIFY(zh.contains(QStringLiteral("格式：[旁白] 描述内容")));
    }

    void imageToCharacterEnding() {
        const QString t = builtIn("en", "imageToCharacterPrompt");
        const QString without = PromptTemplates::evalWithConditions(t, Json::object());
        // Without a description the text has to end right after this sentence and one newline. The
        // blank line seen in the second case comes and goes with the section; left outside it, it
        // would remain here as an empty gap.
        QVERIFY(without.endsWith(QLatin1String("only return the JSON object without any additional text.\n")));
        const QString with = PromptTemplates::evalWithConditions(t, {{"user_description", "tall"}});
        QVERIFY(with.endsWith(QLatin1String("\n\nAdditional information provided by user: tall\n")));
    }

    void livePageTexts_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
        // Two languages times two prompts make four rows, each named after its pair, such as "en
        // livePageGeneratorPrompt".
        for (const char *lang : {"en", "zh"})
            for (const char *key : {"livePageGeneratorPrompt", "livePageModifierPrompt"})
                QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(lang, key))) << lang << key;
    }
    void livePageTexts() {
        QFETCH(QString, language);
        QFETCH(QString, key);
        const QString t = builtIn(language, key);
        const QStringList lines = t.split(QLatin1Char('\n'));
        // Starts at -1, the same value that marks a tag as not found. The test at > previous
        // therefore fails for a missing tag as well as for one out of order: a missing first tag
        // gives -1 > -1, which is false.
        qsizetype previous = -1;
        for (const QString &tag : kTagNames) {
            qsizetype at = -1;
            for (qsizetype i = 0; i < lines.size(); ++i) {
                const QString open = QStringLiteral("<KovraLivePage%1>").arg(tag);
                const QString close = QStringLiteral("</KovraLivePage%1>").arg(tag);
                // Counts a line when it opens and closes with the same tag and has something in
                // between; the size check rules out an empty pair. This passes over mentions of a
                // tag inside a sentence. If several lines fit, the last one sets the position.
                if (lines[i].startsWith(open) && lines[i].endsWith(close) && lines[i].size() > open.size() + close.size())
                    at = i;
            }
            QVERIFY2(at > previous, qPrintable(tag));
            previous = at;
        }
        // The sample words between the tags are translated, so exact lines are checked for English
        // alone.
        if (language == QLatin1String("en")) {
            QVERIFY(t.contains(QLatin1String("\n<KovraLivePageName>Name</KovraLivePageName>\n")));
            QVERIFY(t.contains(QLatin1String("\n<KovraLivePageShowIcon>true|false</KovraLivePageShowIcon>\n")));
            QVERIFY(t.contains(QLatin1String("\n<KovraLivePageNote>Notes</KovraLivePageNote>\n")));
        }
        if (key == QLatin1String("livePageModifierPrompt")) {
            // The configuration must be inserted once and inside the json fence. The generator
            // starts from nothing and has no placeholder at all, so it can be used without running
            // the engine.
            QCOMPARE(t.count(QLatin1String("{{current_config}}")), 1);
            QVERIFY(t.contains(QLatin1String("```json\n{{current_config}}\n```")));
        } else {
            QVERIFY(!t.contains(QLatin1String("{{")));
        }
        QVERIFY(t.endsWith(QLatin1Char('\n')));
    }

    void livePageExactEnglishLines() {
        const QString g = builtIn("en", "livePageGeneratorPrompt");
        // These lines are checked word for word, but not for their place or order. Neighbouring
        // literals without a comma are joined into one line by the compiler, so a forgotten comma
        // would merge two entries and make the check fail. A failure prints the line that was not
        // found.
        for (const char *line :
             {"You are a professional LivePage generation assistant. Users will describe the interactive HTML page they "
              "want, and you need to generate a complete LivePage configuration.",
              "## Data Injection Mechanism", "### 1. Data Persistence (window.kovra.kv)",
              "All values are stored as strings; handle type conversions yourself",
              "Data is isolated per conversation (chatId)",
              "Default category is `'livepage'`; use custom categories to organize data",
              "### 2. Chat Environment Variables (window.kovra.env)", "### 2.1 Chat History (env.history)",
              "### 3. AI Chat Interface (window.kovra.ai)", "## LivePage Field Descriptions",
              "Please generate configuration with the following fields:", "## Data Definition Example (dataDefine)",
              "Use the following tags to organize and output data. Each field must be wrapped by paired tags and may "
              "contain multiline content:",
              "1. Output only the tags above, do not include any explanations or code fences",
              "2. `ShowIcon` must be lowercase `true` or `false`",
              "3. `HtmlCode`, `DataDefine`, and `DataDemo` support multiline text", "## Design Recommendations",
              "### Page Switching (window.kovra.livepage.go)",
              "Now, generate the LivePage configuration based on the user's description and output using the tags above."})
            QVERIFY2(g.contains(QString::fromUtf8(line)), line);
        const QString m = builtIn("en", "livePageModifierPrompt");
        // Some entries closely resemble those of the generator but are worded differently, for
        // instance "Output only tag content" against "Output only the tags above". The two lists
        // therefore cannot be merged or copied from one another.
        for (const char *line :
             {"You are a professional LivePage modification assistant. Users will provide the current LivePage "
              "configuration and modification requirements, and you need to modify the configuration accordingly.",
              "LivePage is a custom HTML page that can be displayed in chat to present structured data.",
              "## Current Configuration", "Here is the current configuration data for the LivePage (for reference):",
              "## Modification Requirements", "Please modify the configuration according to the user's description.",
              "1. Maintain the original field structure and logic; only change necessary parts.",
              "2. If the user requests style or layout changes, modify `htmlCode` directly.",
              "3. If the user requests data structure changes, synchronize updates in `dataDefine` and `dataDemo`.",
              "4. Ensure the modified code still conforms to LivePage specifications.",
              "## Data Persistence and Environment Variables", "## LivePage Field Descriptions",
              "## Output Requirements", "Use the following tags to organize and output data:", "Requirements:",
              "1. Output only tag content, do not include explanations or code fences",
              "2. `ShowIcon` must be `true` or `false`"})
            QVERIFY2(m.contains(QString::fromUtf8(line)), line);
    }

    void livePageAnswer_data() {
        QTest::addColumn<QString>("answer");
        // Has four of the eight blocks, and the HtmlCode value spans lines and contains tags of
        // its own, which must not end the block. The three rows wrap the same content differently
        // and must all give the same fields.
        const QString plain = QStringLiteral(
            "<KovraLivePageName>Status Panel</KovraLivePageName>\n<KovraLivePageSlug>status-panel</KovraLivePageSlug>\n"
            "<KovraLivePageShowIcon>true</KovraLivePageShowIcon>\n<KovraLivePageHtmlCode><div>\n<b>x</b>\n</div></KovraLivePageHtmlCode>");
        QTest::newRow("plain") << plain;
        // The blocks come in another order, with chat text in front and blanks, tabs or newlines
        // inside them. Blanks at the ends of a value are cut off, while the line breaks within the
        // HTML stay.
        QTest::newRow("shuffled and padded") << QStringLiteral(
            "Sure!\n<KovraLivePageHtmlCode>\n  <div>\n<b>x</b>\n</div>\n</KovraLivePageHtmlCode>\n"
            "<KovraLivePageShowIcon> true </KovraLivePageShowIcon><KovraLivePageSlug>\tstatus-panel\n</KovraLivePageSlug>"
            "<KovraLivePageName>  Status Panel  </KovraLivePageName>");
        // Models often put a code fence around their answer even when told not to; the fence lines
        // are ignored.
        QTest::newRow("fenced") << "```xml\n" + plain + "\n```";
    }
    void livePageAnswer() {
        QFETCH(QString, answer);
        const std::optional<Json> fields = LivePagePrompts::parseAnswer(answer);
        QVERIFY(fields.has_value());
        QCOMPARE(str(*fields, "Name"), QStringLiteral("Status Panel"));
        QCOMPARE(str(*fields, "Slug"), QStringLiteral("status-panel"));
        QCOMPARE(str(*fields, "ShowIcon"), QStringLiteral("true"));
        QCOMPARE(str(*fields, "HtmlCode"), QStringLiteral("<div>\n<b>x</b>\n</div>"));
        // A block that is not in the answer leaves its key out, so a caller can tell "not given"
        // from an empty value.
        QVERIFY(!fields->contains("Icon"));
    }
    // No value at all, instead of an empty object, tells the caller that the answer held no usable
    // block.
    void livePageAnswerWithoutBlocks() {
        QVERIFY(!LivePagePrompts::parseAnswer(QStringLiteral("I cannot do that.")).has_value());
        // An opening tag closed by a different one does not form a block, so this text counts as
        // having none.
        QVERIFY(!LivePagePrompts::parseAnswer(QStringLiteral("<KovraLivePageName>x</KovraLivePageSlug>")).has_value());
        QVERIFY(!LivePagePrompts::parseAnswer(QString()).has_value());
    }
};

KOVRA_TEST_MAIN(TestPromptTemplates)
#include "tst_prompt_templates.moc"
