// The adapter's own guarantees: run-away patterns are errors, lone surrogates survive,
// invalid patterns are described, and the API behaves as String.prototype does.

#include "CpuTimer.h"
#include "TestKit.h"
#include "utils/regex/EcmaRegex.h"

#include <QRegularExpression>

// Exercises the regex adapter from compilation to replacement, comparing its results with fixed
// answers that follow JavaScript. Patterns are compiled with a flag string into an EcmaRegex,
// which then searches, tests or replaces and reports positions in UTF-16 code units. Failures
// arrive in two stages: a bad pattern fails when it is compiled, while a run-away one compiles and
// throws during matching, and the error's kind tells them apart. Compiled patterns are kept in a
// cache shared by the tests, so results must not depend on which test used a pattern first. Most
// larger tests read their cases from a _data table, one run per row.
class TestEcmaRegex : public QObject {
    Q_OBJECT

private slots:
    void runawayIsAnError_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("flags");
        QTest::addColumn<QString>("subject");
        // The closing ! stops $ from matching at the end of the run, so each way of dividing the
        // letters among the nested repeats fails and another is tried.
        const QString as = QString(5000, QLatin1Char('a')) + QLatin1Char('!');
        QTest::newRow("(a+)+$ as a rule") << "(a+)+$"
                                          << "ms" << as;
        QTest::newRow("(a+)+$ global") << "(a+)+$"
                                       << "g" << as;
        // Both alternatives take the same letter, so 40 letters give 2^40 paths. The c cuts them
        // off from the b, yet that b means the subject cannot be dismissed for lacking one.
        QTest::newRow("(a|a)*b") << "(a|a)*b"
                                 << "" << QString(40, QLatin1Char('a')) + QStringLiteral("cb");
        QTest::newRow("(\\w+\\s?)+$") << "(\\w+\\s?)+$"
                                      << "" << QString(3000, QLatin1Char('x')) + QLatin1Char('!');
    }

    // The match limit ends a run-away with an error; how fast it gets there is a figure of
    // bench/regex. The bound (processor time of this thread) only says that it ends at all.
    void runawayIsAnError() {
        QFETCH(QString, pattern);
        QFETCH(QString, flags);
        QFETCH(QString, subject);
        // Compiled outside the try block: a run-away pattern is valid, and the error may come only
        // from matching.
        const EcmaRegex re = EcmaRegex::compile(pattern, flags);
        // Search, test and replace must each hit the limit by themselves, so every one gets its
        // own timer and try block.
        for (int op = 0; op < 3; ++op) {
            TestKit::CpuTimer timer;
            try {
                if (op == 0) re.exec(subject);
                else if (op == 1) re.test(subject);
                else re.replace(subject, QStringLiteral("x"));
                QFAIL("a run-away match must not end as a result");
            } catch (const EcmaRegexError &e) {
                // The kind separates a match given up from a pattern that is wrong, and the
                // message must name the pattern so that a user can find it.
                QCOMPARE(e.kind(), EcmaRegexError::Kind::Runaway);
                QVERIFY(e.message().contains(pattern));
            }
            QVERIFY2(timer.elapsedMs() < 30000, qPrintable(QString::number(timer.elapsedMs())));
        }
    }

    // Patterns imported from other tools give node's answers. Subjects and answers write
    // every character outside printable ASCII as \\uXXXX (code units); an answer lists the
    // matches of a global search as "index:group0,group1,..." ("-": took no part), or
    // "error" when node refuses the pattern.
    void givesNodesAnswer_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("flags");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("expected");
        // The lookbehind has no fixed length: one space precedes 12 at index 3, and three precede
        // 7 at index 11.
        QTest::newRow("variable lookbehind with \\s*") << QStringLiteral("(?<=:\\s*)\\d+") << QStringLiteral("g")
                                                       << QStringLiteral("a: 12 b:   7") << QStringLiteral("3:12;11:7");
        QTest::newRow("lookbehind with alternation")
            << QStringLiteral("(?<=\\b(?:Alice|Bob): )\\w+") << QStringLiteral("g")
            << QStringLiteral("Alice: hi Bob: yo") << QStringLiteral("7:hi;15:yo");
        // Without u the dot takes one code unit, so a surrogate pair gives two matches, at 0 and
        // 1.
        QTest::newRow("dot on a pair without u")
            << QStringLiteral(".") << QStringLiteral("g") << QStringLiteral("\\uD83D\\uDE00")
            << QStringLiteral("0:\\uD83D;1:\\uDE00");
        // Without u the class is read by code units, so its range runs from the low half DE00 down
        // to the high half D83D, which is out of order.
        QTest::newRow("astral range without u") << QStringLiteral("[😀-🙏]") << QStringLiteral("")
                                                << QStringLiteral("\\uD83D\\uDE00") << QStringLiteral("error");
        // A lookbehind is matched from right to left: the group takes c, then b, then a, and keeps
        // the last one, a.
        QTest::newRow("capture inside lookbehind") << QStringLiteral("(?<=(\\w){3})def") << QStringLiteral("")
                                                   << QStringLiteral("abcdef") << QStringLiteral("3:def,a");
        QTest::newRow("empty iteration of a loop")
            << QStringLiteral("(a?b?"
                              "?)*")
            << QStringLiteral("") << QStringLiteral("ab") << QStringLiteral("0:ab,b;2:,-");
        QTest::newRow("property with i and u")
            << QStringLiteral("\\p{Lowercase}") << QStringLiteral("iu") << QStringLiteral("A") << QStringLiteral("0:A");
        // From here to the Sidetic row the subjects are characters of recent Unicode versions;
        // older property tables would give an empty answer or refuse the script name.
        QTest::newRow("Emoji of Unicode 15") << QStringLiteral("\\p{Emoji}") << QStringLiteral("u")
                                             << QStringLiteral("\\uD83E\\uDEE8") << QStringLiteral("0:\\uD83E\\uDEE8");
        QTest::newRow("Han of Extension H") << QStringLiteral("\\p{Script=Han}") << QStringLiteral("u")
                                            << QStringLiteral("\\uD884\\uDF50") << QStringLiteral("0:\\uD884\\uDF50");
        QTest::newRow("script of Unicode 15") << QStringLiteral("\\p{sc=Kawi}") << QStringLiteral("u")
                                              << QStringLiteral("\\uD807\\uDF00") << QStringLiteral("0:\\uD807\\uDF00");
        QTest::newRow("script of Unicode 16") << QStringLiteral("\\p{Script=Garay}") << QStringLiteral("u")
                                              << QStringLiteral("\\uD803\\uDD40") << QStringLiteral("0:\\uD803\\uDD40");
        QTest::newRow("script of Unicode 17") << QStringLiteral("\\p{sc=Sidetic}") << QStringLiteral("u")
                                              << QStringLiteral("\\uD802\\uDD40") << QStringLiteral("0:\\uD802\\uDD40");
        QTest::newRow("Bidi_Mirrored") << QStringLiteral("\\p{Bidi_M}") << QStringLiteral("u")
                                       << QStringLiteral("\\u2211") << QStringLiteral("0:\\u2211");
        // U+3001 has the script Common, but its Script_Extensions name particular scripts instead,
        // so scx=Common must not match it.
        QTest::newRow("Script_Extensions Common") << QStringLiteral("\\p{scx=Common}") << QStringLiteral("u")
                                                  << QStringLiteral("\\u3001") << QStringLiteral("");
        // A surrogate has the category Cs, not Cn, so a lone one must not pass as unassigned.
        QTest::newRow("Cn and a lone surrogate")
            << QStringLiteral("\\p{Cn}") << QStringLiteral("u") << QStringLiteral("\\uD800") << QStringLiteral("");
        QTest::newRow("U+FFFF itself") << QStringLiteral("\\uFFFF") << QStringLiteral("") << QStringLiteral("\\uFFFF")
                                       << QStringLiteral("0:\\uFFFF");
        QTest::newRow("lookbehind with a plus")
            << QStringLiteral("(?<=a+)b") << QStringLiteral("") << QStringLiteral("aab") << QStringLiteral("2:b");
        // Read from right to left, the loop takes b first and a last, so the group holds a; a
        // left-to-right matcher would report b.
        QTest::newRow("captures of a repeated lookbehind atom") << QStringLiteral("(?<=([ab])+)c") << QStringLiteral("")
                                                                << QStringLiteral("abc") << QStringLiteral("2:c,a");
        // The x at index 2 follows two digits and is refused. The one at index 5 follows a single
        // digit after a space, too few for {2,}.
        QTest::newRow("negative variable lookbehind") << QStringLiteral("(?<!\\d{2,})x") << QStringLiteral("g")
                                                      << QStringLiteral("12x 1x") << QStringLiteral("5:x");
        // The group is set inside the lookbehind and must keep its text "go" for the \k<w> after
        // it.
        QTest::newRow("back-reference inside lookbehind")
            << QStringLiteral("(?<=(?<w>\\w+) )\\k<w>") << QStringLiteral("") << QStringLiteral("go go")
            << QStringLiteral("3:go,go");
    }

    void givesNodesAnswer() {
        QFETCH(QString, pattern);
        QFETCH(QString, flags);
        QFETCH(QString, subject);
        QFETCH(QString, expected);
        const auto unescape = [](const QString &s) {
            QString out;
            for (qsizetype i = 0; i < s.size(); ++i) {
                if (s.at(i) == QLatin1Char('\\') && s.mid(i + 1, 1) == QLatin1String("u")) {
                    out += QChar(char16_t(s.mid(i + 2, 4).toUShort(nullptr, 16)));
                    // Together with the loop's own step this skips the six characters of the
                    // escape.
                    i += 5;
                } else {
                    out += s.at(i);
                }
            }
            return out;
        };
        const auto escape = [](const QString &s) {
            QString out;
            for (QChar c : s) {
                if (c.unicode() < 0x20 || c.unicode() > 0x7E)
                    out += QStringLiteral("\\u%1")
                               .arg(uint(c.unicode()), 4, 16, QLatin1Char('0'))
                               .toUpper()
                               .replace(QLatin1String("\\U"), QLatin1String("\\u"));
                else out += c;
            }
            return out;
        };
        QString error;
        // The answers list all matches, so g is added when a row leaves it out; flag order does
        // not matter.
        const QString withGlobal = flags.contains(QLatin1Char('g')) ? flags : flags + QLatin1Char('g');
        const std::optional<EcmaRegex> re = EcmaRegex::tryCompile(pattern, withGlobal, &error);
        if (expected == QLatin1String("error")) {
            QVERIFY2(!re, "node refuses the pattern");
            return;
        }
        // Stops here with the compiler's message, since the loop below dereferences the optional.
        QVERIFY2(re, qPrintable(error));
        QStringList matches;
        for (const EcmaMatch &m : re->matchAll(unescape(subject))) {
            QStringList groups;
            // Runs up to and including groupCount, because group 0 is the whole match and is not
            // counted. An unset group prints as "-" and an empty one as nothing, so "2:,-" is an
            // empty match with group 1 unset.
            for (int g = 0; g <= m.groupCount(); ++g)
                groups << (m.hasCaptured(g) ? escape(m.captured(g)) : QStringLiteral("-"));
            matches << QString::number(m.index) + QLatin1Char(':') + groups.join(QLatin1Char(','));
        }
        // No match leaves the list empty, which joins to the empty string some rows expect.
        QCOMPARE(matches.join(QLatin1Char(';')), expected);
    }

    // Repeat counts beyond PCRE2's 65535 count as node counts them.
    void largeRepeatCounts() {
        const QString many(70000, QLatin1Char('a'));
        // Both anchors are there so that the count has to be exact: one repeat more or fewer would
        // not match.
        QCOMPARE(EcmaRegex::compile(QStringLiteral("^a{70000}$")).exec(many)->length, 70000);
        QVERIFY(!EcmaRegex::compile(QStringLiteral("a{70001}")).test(many));
        // The greedy range stops at its upper bound and leaves one of the 70000 letters unused.
        QCOMPARE(EcmaRegex::compile(QStringLiteral("a{0,69999}")).exec(many)->length, 69999);
        // This count does not fit in 32 bits. It must still compile and simply fail to match, not
        // wrap round to a small number.
        QVERIFY(!EcmaRegex::compile(QStringLiteral("a{99999999999}")).test(QStringLiteral("a")));
    }

    // EcmaMatcher (a lookbehind PCRE2 refuses, a subject with a lone surrogate) keeps to the
    // same match limit. Its steps are slower than PCRE2's JIT at -O0 with sanitizers, so
    // the bound is generous; an optimised build takes a fraction of it.
    void matcherRunawayIsAnError_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("subject");
        const QString as = QString(40, QLatin1Char('a'));
        // x* may be empty, so the lookbehind holds everywhere and does not limit the search; the
        // run-away comes from (a+)+$ after it.
        QTest::newRow("variable lookbehind") << "(?<=x*)(a+)+$" << as + QLatin1Char('!');
        // The surrogate does two jobs: it makes the subject one with a lone half, and it keeps $
        // from matching after the letters.
        QTest::newRow("lone surrogate") << "(a+)+$" << as + QChar(char16_t(0xD800));
        // Both alternatives can take an a, and the second can also take nothing, so the choices
        // double with each letter while empty passes must not loop for ever.
        QTest::newRow("empty iteration") << "(a|a?)+$" << as + QLatin1Char('!');
    }

    void matcherRunawayIsAnError() {
        QFETCH(QString, pattern);
        QFETCH(QString, subject);
        const EcmaRegex re = EcmaRegex::compile(pattern, QStringLiteral("g"));
        TestKit::CpuTimer timer;
        try {
            // If this call returns, with or without a match, the next line fails the test; only
            // the run-away error is accepted.
            re.exec(subject);
            QFAIL("a run-away match must not end as a result");
        } catch (const EcmaRegexError &e) {
            QCOMPARE(e.kind(), EcmaRegexError::Kind::Runaway);
            QVERIFY(e.message().contains(pattern));
        }
        QVERIFY2(timer.elapsedMs() < 60000, qPrintable(QString::number(timer.elapsedMs())));
    }

    // Large ordinary inputs stay well inside the match limit.
    void ordinaryLargeInputsMatch_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("subject");
        // The number of matches a global search must find. Zero is an ordinary answer here and
        // differs from an error.
        QTest::addColumn<int>("count");
        const QString big = QString(100000, QLatin1Char('a'));
        QTest::newRow("lazy block") << "<think>[\\s\\S]*?</think>"
                                    << "<think>" + big + "</think>" << 1;
        // deeper than the JIT stack: the interpreter finishes it
        QTest::newRow("alternation loop") << "(?:a|b)*c" << big + "c" << 1;
        QTest::newRow("dot or newline") << "<b>(?:.|\\n)*?</b>"
                                        << "<b>" + big + "\n</b>" << 1;
        // With no closing tag the lazy block grows to the end of the text and then gives up, which
        // has to end as "no match" and not at the limit.
        QTest::newRow("unclosed lazy block") << "<think>[\\s\\S]*?</think>"
                                             << "<think>" + big << 0;
        QTest::newRow("many small matches") << "a" << big << 100000;
        // The first match takes the whole text and a second, empty one follows at its end, as in
        // JavaScript.
        QTest::newRow("dot star") << ".*" << big << 2;
    }

    void ordinaryLargeInputsMatch() {
        QFETCH(QString, pattern);
        QFETCH(QString, subject);
        QFETCH(int, count);
        QCOMPARE(EcmaRegex::compile(pattern, QStringLiteral("g")).matchAll(subject).size(), count);
    }

    void loneSurrogatesAreKept() {
        const QString high(QChar(0xD800));
        const QString low(QChar(0xDC00));
        // The letter a between the halves keeps them from forming a pair, while the emoji is a
        // proper pair that must stay whole. By code units the letters a are at 2, 4 and 7.
        const QString subject = QLatin1String("x") + high + QLatin1String("a") + low + QLatin1String("a😀a");
        // the replacements of the sanitised text, the surrogates of the original
        QCOMPARE(EcmaRegex::compile(QStringLiteral("a"), QStringLiteral("g")).replace(subject, QStringLiteral("b")),
                 QLatin1String("x") + high + QLatin1String("b") + low + QLatin1String("b😀b"));
        // groups are cut from the original: the dot takes the lone surrogate, not U+FFFD
        const auto m = EcmaRegex::compile(QStringLiteral("x(.)a(.)")).exec(subject);
        QVERIFY(m);
        QCOMPARE(m->captured(1), high);
        QCOMPARE(m->captured(2), low);
        // $& and the kept text around a match keep them as well
        QCOMPARE(EcmaRegex::compile(QStringLiteral("a")).replace(subject, QStringLiteral("[$&$']")),
                 QLatin1String("x") + high + QLatin1String("[a") + low + QLatin1String("a😀a]") + low +
                     QLatin1String("a😀a"));
        // the stand-in is no U+FFFD: a pattern for U+FFFD does not reach a lone surrogate
        QVERIFY(!EcmaRegex::compile(QStringLiteral("\\uFFFD")).test(subject));
        // The counterpart of the line above: the pattern does match a real U+FFFD, so the miss
        // there is not due to the pattern.
        QVERIFY(EcmaRegex::compile(QStringLiteral("\\uFFFD")).test(QStringLiteral("\uFFFD")));
    }

    void invalidPatternsAreDescribed_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("flags");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("reason");
        // Kinds pass through the table as plain integers, and the test casts the caught kind in
        // the same way before comparing.
        const int syntax = int(EcmaRegexError::Kind::Syntax);
        const int unsupported = int(EcmaRegexError::Kind::Unsupported);
        QTest::newRow("unterminated group") << "(a"
                                            << "" << syntax << "Unterminated group";
        // PCRE2 would accept a*+ as a possessive repeat, and (?i) below as an option, so both must
        // be refused by JavaScript's rules and not left to PCRE2.
        QTest::newRow("nothing to repeat") << "a*+"
                                           << "" << syntax << "Nothing to repeat";
        QTest::newRow("inline flags") << "(?i)a"
                                      << "" << syntax << "Invalid group";
        QTest::newRow("class") << "[b-a]"
                               << "" << syntax << "Range out of order";
        QTest::newRow("flags") << "a"
                               << "gg" << syntax << "Invalid flags";
        QTest::newRow("property") << "\\p{NoSuchThing}"
                                  << "u" << syntax << "Invalid property name";
        QTest::newRow("astral range without u") << "[😀-🙏]"
                                                << "" << syntax << "Range out of order";
        QTest::newRow("unknown script") << "\\p{Script=Klingon}"
                                        << "u" << syntax << "Invalid property name";
        // v is a real JavaScript flag, so it is reported as unsupported and not as a syntax error.
        QTest::newRow("v flag") << "a"
                                << "v" << unsupported << "v flag";
        // Depth beyond the bound must end as an ordinary syntax error. The lookahead row shows
        // that groups which capture nothing count towards the depth too.
        QTest::newRow("9000 nested groups")
            << QString(9000, QLatin1Char('(')) + QStringLiteral("a") + QString(9000, QLatin1Char(')')) << "" << syntax
            << "Groups nested too deeply";
        QTest::newRow("9000 nested lookaheads")
            << QStringLiteral("(?=").repeated(9000) + QStringLiteral("a") + QString(9000, QLatin1Char(')')) << ""
            << syntax << "Groups nested too deeply";
    }

    // Nesting within the bound still compiles and matches.
    void nestedGroupsWithinBound() {
        // Groups are numbered by their opening bracket, so number 100 is the innermost and all of
        // them hold the same "a".
        const QString pattern = QString(100, QLatin1Char('(')) + QStringLiteral("a") + QString(100, QLatin1Char(')'));
        const auto m = EcmaRegex::compile(pattern).exec(QStringLiteral("xa"));
        QVERIFY(m);
        QCOMPARE(m->captured(100), QStringLiteral("a"));
    }

    void invalidPatternsAreDescribed() {
        // describing an error writes no Qt warning
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        QFETCH(QString, pattern);
        QFETCH(QString, flags);
        QFETCH(int, kind);
        QFETCH(QString, reason);
        QString error;
        QVERIFY(!EcmaRegex::tryCompile(pattern, flags, &error));
        QVERIFY2(error.contains(reason), qPrintable(error));
        // With repeated flags the fault is not in the pattern, so that row is not required to
        // quote it. The others must quote it in full between slashes, even at 9000 levels.
        if (flags != QLatin1String("gg"))
            QVERIFY2(error.contains(QLatin1Char('/') + pattern + QLatin1Char('/')), qPrintable(error));
        try {
            EcmaRegex::compile(pattern, flags);
            QFAIL("compile must throw");
        } catch (const EcmaRegexError &e) {
            QCOMPARE(int(e.kind()), kind);
            // Both ways of compiling must report the same text, whether it is thrown or returned
            // through the pointer.
            QCOMPARE(e.message(), error);
        }
        // a cached failure fails again in the same way
        QString again;
        QVERIFY(!EcmaRegex::tryCompile(pattern, flags, &again));
        QCOMPARE(again, error);
    }

    void cachedAndClearedPatternsBehaveAlike() {
        const EcmaRegex a = EcmaRegex::compile(QStringLiteral("(?<w>\\w+)"), QStringLiteral("g"));
        const EcmaRegex b = EcmaRegex::compile(QStringLiteral("(?<w>\\w+)"), QStringLiteral("g"));
        // a and b were compiled before this call and are used after it, so clearing the cache must
        // leave existing objects usable.
        EcmaRegex::clearCache();
        const EcmaRegex c = EcmaRegex::compile(QStringLiteral("(?<w>\\w+)"), QStringLiteral("g"));
        QCOMPARE(a.pcrePattern(), b.pcrePattern());
        QCOMPARE(a.pcrePattern(), c.pcrePattern());
        QCOMPARE(c.matchAll(QStringLiteral("ab cd")).size(), 2);
        // same pattern, other flags: another entry
        QVERIFY(!EcmaRegex::compile(QStringLiteral("X")).test(QStringLiteral("x")));
        QVERIFY(EcmaRegex::compile(QStringLiteral("X"), QStringLiteral("i")).test(QStringLiteral("x")));
        // Flags are reported in alphabetical order, whatever order they were given in.
        QCOMPARE(EcmaRegex::compile(QStringLiteral("a"), QStringLiteral("yigs")).flags(), QStringLiteral("gisy"));
        // The match limit travels inside the translated pattern, and PCRE2 honours such a setting
        // only at the very start. Anything put before it would switch the limit off.
        QVERIFY(a.pcrePattern().startsWith(QLatin1String("(*LIMIT_MATCH=")));
    }

    void matchReportsGroups() {
        const EcmaRegex re = EcmaRegex::compile(QStringLiteral("(?<y>\\d{4})-(\\d\\d)(-(\\d\\d))?"));
        // Counts the capturing groups, nested and named ones included, but not the whole match.
        QCOMPARE(re.groupCount(), 4);
        QCOMPARE(re.groupNames().value(QStringLiteral("y")), 1);
        const auto m = re.exec(QStringLiteral("on 2024-03."));
        QVERIFY(m);
        QCOMPARE(m->index, 3);
        QCOMPARE(m->length, 7);
        // end() is exclusive: index 3 plus length 7 gives 10, the position of the full stop.
        QCOMPARE(m->end(), 10);
        QCOMPARE(m->captured(QStringLiteral("y")), QStringLiteral("2024"));
        QCOMPARE(m->captured(2), QStringLiteral("03"));
        QCOMPARE(m->capturedStart(2), 8);
        // The optional part is absent, so group 3 took no part, and group 4 inside it reports the
        // start -1.
        QVERIFY(!m->hasCaptured(3));
        QCOMPARE(m->capturedStart(4), -1);
        // A number beyond the last group gives an empty string and "not captured" instead of
        // failing.
        QCOMPARE(m->captured(9), QString());
        QVERIFY(!m->hasCaptured(9));
    }

    void execFromAnOffset() {
        const EcmaRegex plain = EcmaRegex::compile(QStringLiteral("a"));
        QCOMPARE(plain.exec(QStringLiteral("abab"), 1)->index, 2);
        // An offset past the end of the four characters is simply no match.
        QVERIFY(!plain.exec(QStringLiteral("abab"), 5));
        const EcmaRegex sticky = EcmaRegex::compile(QStringLiteral("a"), QStringLiteral("y"));
        // Sticky allows a match at the offset itself and nowhere later: index 1 holds b, so the a
        // at index 2 is not reached.
        QVERIFY(!sticky.exec(QStringLiteral("abab"), 1));
        QCOMPARE(sticky.exec(QStringLiteral("abab"), 2)->index, 2);
        // ^ without m holds only at the very start, also when the search starts later
        QVERIFY(!EcmaRegex::compile(QStringLiteral("^b")).exec(QStringLiteral("ab"), 1));
        // The offset moves the start of the search but does not hide the text before it, so the
        // lookbehind still sees the a at index 0.
        QCOMPARE(EcmaRegex::compile(QStringLiteral("(?<=a)b")).exec(QStringLiteral("ab"), 1)->index, 1);
        // between the halves of a pair: without u the low half is a character of its own,
        // with u the search starts at the pair (as node's does)
        QCOMPARE(EcmaRegex::compile(QStringLiteral(".")).exec(QStringLiteral("😀x"), 1)->index, 1);
        QCOMPARE(EcmaRegex::compile(QStringLiteral("."), QStringLiteral("u")).exec(QStringLiteral("😀x"), 1)->index, 0);
        QCOMPARE(EcmaRegex::compile(QStringLiteral("x"), QStringLiteral("u")).exec(QStringLiteral("😀x"), 1)->index, 2);
    }

    void replaceFirstOrAll() {
        const QString s = QStringLiteral("a-b-c");
        QCOMPARE(EcmaRegex::compile(QStringLiteral("-")).replace(s, QStringLiteral("+")), QStringLiteral("a+b-c"));
        // replaceAll takes every match even though the pattern has no g; JavaScript's own
        // replaceAll throws in that case.
        QCOMPARE(EcmaRegex::compile(QStringLiteral("-")).replaceAll(s, QStringLiteral("+")), QStringLiteral("a+b+c"));
        QCOMPARE(EcmaRegex::compile(QStringLiteral("-"), QStringLiteral("g")).replace(s, QStringLiteral("+")),
                 QStringLiteral("a+b+c"));
        int calls = 0;
        const QString out =
            EcmaRegex::compile(QStringLiteral("(\\w)"), QStringLiteral("g")).replace(s, [&](const EcmaMatch &m) {
                ++calls;
                // The index given to the callback refers to the original subject, so it stays 0, 2
                // and 4 although the output has already grown.
                return m.captured(1).toUpper() + QString::number(m.index);
            });
        QCOMPARE(out, QStringLiteral("A0-B2-C4"));
        QCOMPARE(calls, 3);
        QCOMPARE(EcmaRegex::compile(QStringLiteral("z"), QStringLiteral("g")).replace(s, QStringLiteral("+")), s);
    }

    void substitution_data() {
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<QString>("expected");
        QTest::newRow("groups") << "$2$1"
                                << "x[ba]y";
        // The three parts are the text before the match, the match and the text after it: x, ab
        // and y.
        QTest::newRow("whole and sides") << "$`|$&|$'"
                                         << "x[x|ab|y]y";
        // $$ becomes a plain dollar, and the 1 after it is then ordinary text, not a reference.
        QTest::newRow("dollar") << "$$1"
                                << "x[$1]y";
        QTest::newRow("name") << "$<first>!"
                              << "x[a!]y";
        // The pattern has named groups, so an unknown name expands to nothing instead of staying
        // as text.
        QTest::newRow("unknown name") << "$<none>!"
                                      << "x[!]y";
        // There is no group 21, so the reference falls back to $2 and keeps the 1 as text, giving
        // "b1". Rule templates differ: they read all digits as one number.
        QTest::newRow("two digits beyond") << "$21"
                                           << "x[b1]y";
        // A number without a group stays as written, and so does $0 below; a rule template would
        // give nothing and the whole match.
        QTest::newRow("three") << "$3"
                               << "x[$3]y";
        QTest::newRow("zero") << "$0"
                              << "x[$0]y";
        QTest::newRow("trailing") << "$"
                                  << "x[$]y";
    }

    void substitution() {
        QFETCH(QString, replacement);
        QFETCH(QString, expected);
        const EcmaRegex re = EcmaRegex::compile(QStringLiteral("(?<first>a)(b)"));
        // The brackets mark where the inserted text begins and ends, so an empty or literal
        // expansion can be told from the kept x and y.
        QCOMPARE(re.replace(QStringLiteral("xaby"), QLatin1Char('[') + replacement + QLatin1Char(']')), expected);
    }

    // Translation must not blow up the pattern past PCRE2's size limit.
    void longPatternsCompile() {
        const QString dots(1000, QLatin1Char('.'));
        QVERIFY(EcmaRegex::compile(dots).test(QString(1000, QLatin1Char('x'))));
        QString words;
        // Ignoring case with u gives letters such as K further partners, the Kelvin sign among
        // them, so 500 repeats show how much the translation grows.
        for (int i = 0; i < 500; ++i) words += QStringLiteral("Kelvin|");
        words += QStringLiteral("straße");
        // The long list must still reach its last alternative. ß pairs with ẞ but not with SS, so
        // it is the second word that matches.
        QVERIFY(EcmaRegex::compile(words, QStringLiteral("iu")).test(QStringLiteral("STRASSE STRAẞE")));
        QVERIFY(
            EcmaRegex::compile(QStringLiteral("[^a]{1000}"), QStringLiteral("i")).test(QString(1000, QLatin1Char('b'))));
    }

    // The fixed flags of user rules: multi-line, dot-all, case-sensitive, no unicode.
    void ruleFlags() {
        const EcmaRegex re = EcmaRegex::compile(QStringLiteral("^x.y$"), QStringLiteral("gms"));
        // The dot takes the line break in the first x and y, and ^ and $ hold at each line, which
        // gives two replacements. X and Y stay because case counts.
        QCOMPARE(re.replace(QStringLiteral("x\ny\nxay\nX\nY"), QStringLiteral("_")), QStringLiteral("_\n_\nX\nY"));
    }
};

KOVRA_TEST_MAIN(TestEcmaRegex)
#include "tst_ecma_regex.moc"
