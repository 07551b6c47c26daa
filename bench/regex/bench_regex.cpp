// Costs of the ECMAScript regex adapter: compiling cold and from the cache, user rules
// over a long message, and the paths for lone surrogates and deep matches. `--chars N`,
// `--rules N`, `--deep-chars N` and `--runaway-chars N` change the sizes.

#include "BenchKit.h"
#include "utils/regex/EcmaRegex.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>

namespace {

// Appends whole paragraphs until the length is reached, then cuts to exactly that many UTF-16
// units, so the cut may fall inside a paragraph or between the two halves of the emoji.
QString message(int chars) {
    const QString para = QStringLiteral(
        "She smiled (softly) and said: \"Hello there, traveller!\" <think>plan the reply</think> "
        "The inn was warm; 火光照亮了房间。 HP: 42/50 😀 [note] *waves*\n");
    QString out;
    while (out.size() < chars) out += para;
    return out.left(chars);
}

} // namespace

// The first-use timings must stay ahead of every other compile, since tables built earlier would
// drop out of their figures. Patterns used only for matching are compiled outside the timed
// lambdas.
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int chars = std::max(1, BenchKit::intOption("chars", 20000));
    const int ruleCount = std::max(1, BenchKit::intOption("rules", 50));
    const int deepChars = std::max(1, BenchKit::intOption("deep-chars", 100000));
    const int runawayChars = std::max(1, BenchKit::intOption("runaway-chars", 5000));
    const QString text = message(chars);
    // The message's size as the labels give it ("20 KB" for 20,000 characters).
    const QString kb = QStringLiteral("%1 KB").arg(std::max(1, chars / 1000));
    const QString pattern = QStringLiteral("(?<name>[A-Z][a-z]+)\\s*:\\s*(\\d+)/(\\d+)|<think>[\\s\\S]*?</think>");

    // First use also builds the case tables; measured once.
    {
        QElapsedTimer t;
        t.start();
        EcmaRegex::compile(QStringLiteral("abc"), QStringLiteral("iu"));
        BenchKit::report(QStringLiteral("first case-insensitive compile (case tables)"), {t.nsecsElapsed() / 1e6});
    }
    {
        // Runs after the block above, so the case tables already exist and their cost stays out of
        // this figure.
        QElapsedTimer t;
        t.start();
        EcmaRegex::compile(QStringLiteral("\\p{Lu}"), QStringLiteral("iu"));
        BenchKit::report(QStringLiteral("first \\p{Lu} with i and u (category table)"), {t.nsecsElapsed() / 1e6});
    }
    // Shared by both cold runs: each call appends a new number, so no pattern text repeats and the
    // cache can't answer. The one-character subject keeps the matching part small.
    int counter = 0;
    BenchKit::measure(QStringLiteral("compile cold"), 200, [&] {
        EcmaRegex::compile(pattern + QString::number(counter++), QStringLiteral("gms")).test(QStringLiteral("x"));
    });
    BenchKit::measure(QStringLiteral("compile cold, case-insensitive"), 200, [&] {
        EcmaRegex::compile(pattern + QString::number(counter++), QStringLiteral("gi")).test(QStringLiteral("x"));
    });
    // Fills the cache before timing, so that even the first sample is a repeat of a known pattern
    // and flags.
    EcmaRegex::compile(pattern, QStringLiteral("gms"));
    BenchKit::measure(QStringLiteral("compile cached"), 2000,
                      [&] { EcmaRegex::compile(pattern, QStringLiteral("gms")); });

    QStringList rules;
    for (int i = 0; i < ruleCount; ++i) {
        // Only case 3 puts the index into its pattern. With 50 rules that makes 10 distinct texts
        // plus 4 shared ones, 14 in all, so the remaining compiles repeat earlier patterns.
        switch (i % 5) {
        case 0: rules << QStringLiteral("\\(([^)]*)\\)"); break;
        case 1: rules << QStringLiteral("<think>[\\s\\S]*?</think>"); break;
        case 2: rules << QStringLiteral("^HP:\\s*(\\d+)"); break;
        case 3: rules << QStringLiteral("traveller%1").arg(i); break;
        default: rules << QStringLiteral("\\*([^*]+)\\*"); break;
        }
    }
    BenchKit::measure(QStringLiteral("%1 rules over a %2 message").arg(ruleCount).arg(kb), 20, [&] {
        // Each run restarts from the original message, and each rule works on the output of the
        // one before: "(softly)" becomes "[softly]", so later copies of the parenthesis rule no
        // longer find it.
        QString t = text;
        for (const QString &r : rules)
            t = EcmaRegex::compile(r, QStringLiteral("gms")).replace(t, QStringLiteral("[$1]"));
    });
    const EcmaRegex words = EcmaRegex::compile(QStringLiteral("\\w+"), QStringLiteral("g"));
    BenchKit::measure(QStringLiteral("matchAll \\w+ over %1").arg(kb), 20, [&] { words.matchAll(text); });
    const EcmaRegex wordsI = EcmaRegex::compile(QStringLiteral("hello|there"), QStringLiteral("gi"));
    BenchKit::measure(QStringLiteral("replace hello|there /gi over %1").arg(kb), 20,
                      [&] { wordsI.replace(text, QStringLiteral("x")); });

    QString broken = text;
    // A 20,000-unit text gets 20 replaced units, at 100, 1100 and so on to 19100; one of 100 units
    // or fewer gets none.
    for (qsizetype i = 100; i < broken.size(); i += 1000) broken[i] = QChar(char16_t(0xD800));
    BenchKit::measure(QStringLiteral("replace \\w+ over %1 with lone surrogates").arg(kb), 20,
                      [&] { words.replace(broken, QStringLiteral("x")); });

    // The lazy group has to repeat once for every character between the tags, which makes the
    // match as deep as the filler is long.
    const QString deep = QStringLiteral("<b>") + QString(deepChars, QLatin1Char('a')) + QStringLiteral("</b>");
    const EcmaRegex alternation = EcmaRegex::compile(QStringLiteral("<b>(?:.|\\n)*?</b>"));
    BenchKit::measure(
        QStringLiteral("deep alternation over %1 characters (interpreter)").arg(BenchKit::countText(deepChars)), 10,
        [&] { alternation.exec(deep); });

    // The final "!" keeps $ from matching after the run, so the nested quantifiers go on trying
    // other ways to split it; four letters alone can be split in 8 ways.
    const QString runaway = QString(runawayChars, QLatin1Char('a')) + QLatin1Char('!');
    const EcmaRegex bad = EcmaRegex::compile(QStringLiteral("(a+)+$"), QStringLiteral("gms"));
    BenchKit::measure(QStringLiteral("run-away (a+)+$ to the match limit"), 5, [&] {
        // Caught inside the lambda, so reaching the limit ends one sample instead of the whole
        // program.
        try {
            bad.exec(runaway);
        } catch (const EcmaRegexError &) {
        }
    });
    return 0;
}
