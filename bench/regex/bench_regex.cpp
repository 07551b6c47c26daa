// Costs of the ECMAScript regex adapter: compiling cold and from the cache, user rules
// over a long message, and the paths for lone surrogates and deep matches.

#include "BenchKit.h"
#include "utils/regex/EcmaRegex.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace {

QString message20k() {
    const QString para = QStringLiteral(
        "She smiled (softly) and said: \"Hello there, traveller!\" <think>plan the reply</think> "
        "The inn was warm; 火光照亮了房间。 HP: 42/50 😀 [note] *waves*\n");
    QString out;
    while (out.size() < 20000) out += para;
    return out.left(20000);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QString text = message20k();
    const QString pattern = QStringLiteral("(?<name>[A-Z][a-z]+)\\s*:\\s*(\\d+)/(\\d+)|<think>[\\s\\S]*?</think>");

    // First use also builds the case tables; measured once.
    {
        QElapsedTimer t;
        t.start();
        EcmaRegex::compile(QStringLiteral("abc"), QStringLiteral("iu"));
        BenchKit::report(QStringLiteral("first case-insensitive compile (case tables)"), {t.nsecsElapsed() / 1e6});
    }
    {
        QElapsedTimer t;
        t.start();
        EcmaRegex::compile(QStringLiteral("\\p{Lu}"), QStringLiteral("iu"));
        BenchKit::report(QStringLiteral("first \\p{Lu} with i and u (category table)"), {t.nsecsElapsed() / 1e6});
    }
    int counter = 0;
    BenchKit::measure(QStringLiteral("compile cold"), 200, [&] {
        EcmaRegex::compile(pattern + QString::number(counter++), QStringLiteral("gms")).test(QStringLiteral("x"));
    });
    BenchKit::measure(QStringLiteral("compile cold, case-insensitive"), 200, [&] {
        EcmaRegex::compile(pattern + QString::number(counter++), QStringLiteral("gi")).test(QStringLiteral("x"));
    });
    EcmaRegex::compile(pattern, QStringLiteral("gms"));
    BenchKit::measure(QStringLiteral("compile cached"), 2000,
                      [&] { EcmaRegex::compile(pattern, QStringLiteral("gms")); });

    QStringList rules;
    for (int i = 0; i < 50; ++i) {
        switch (i % 5) {
        case 0: rules << QStringLiteral("\\(([^)]*)\\)"); break;
        case 1: rules << QStringLiteral("<think>[\\s\\S]*?</think>"); break;
        case 2: rules << QStringLiteral("^HP:\\s*(\\d+)"); break;
        case 3: rules << QStringLiteral("traveller%1").arg(i); break;
        default: rules << QStringLiteral("\\*([^*]+)\\*"); break;
        }
    }
    BenchKit::measure(QStringLiteral("50 rules over a 20 KB message"), 20, [&] {
        QString t = text;
        for (const QString &r : rules)
            t = EcmaRegex::compile(r, QStringLiteral("gms")).replace(t, QStringLiteral("[$1]"));
    });
    const EcmaRegex words = EcmaRegex::compile(QStringLiteral("\\w+"), QStringLiteral("g"));
    BenchKit::measure(QStringLiteral("matchAll \\w+ over 20 KB"), 20, [&] { words.matchAll(text); });
    const EcmaRegex wordsI = EcmaRegex::compile(QStringLiteral("hello|there"), QStringLiteral("gi"));
    BenchKit::measure(QStringLiteral("replace hello|there /gi over 20 KB"), 20,
                      [&] { wordsI.replace(text, QStringLiteral("x")); });

    QString broken = text;
    for (qsizetype i = 100; i < broken.size(); i += 1000) broken[i] = QChar(char16_t(0xD800));
    BenchKit::measure(QStringLiteral("replace \\w+ over 20 KB with lone surrogates"), 20,
                      [&] { words.replace(broken, QStringLiteral("x")); });

    const QString deep = QStringLiteral("<b>") + QString(100000, QLatin1Char('a')) + QStringLiteral("</b>");
    const EcmaRegex alternation = EcmaRegex::compile(QStringLiteral("<b>(?:.|\\n)*?</b>"));
    BenchKit::measure(QStringLiteral("deep alternation over 100,000 characters (interpreter)"), 10,
                      [&] { alternation.exec(deep); });

    const QString runaway = QString(5000, QLatin1Char('a')) + QLatin1Char('!');
    const EcmaRegex bad = EcmaRegex::compile(QStringLiteral("(a+)+$"), QStringLiteral("gms"));
    BenchKit::measure(QStringLiteral("run-away (a+)+$ to the match limit"), 5, [&] {
        try {
            bad.exec(runaway);
        } catch (const EcmaRegexError &) {
        }
    });
    return 0;
}
