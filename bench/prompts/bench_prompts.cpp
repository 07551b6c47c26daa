// Costs of the text rules and filters that run on every stored and sent message, and of
// the token counter.

#include "BenchKit.h"
#include "utils/filters/ContentFilter.h"
#include "utils/filters/JsonExtractor.h"
#include "utils/filters/RoleTalkFilter.h"
#include "utils/prompts/RegexUtils.h"
#include "utils/regex/EcmaRegex.h"
#include "utils/tokens/TokenCounter.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace {

QString message(qsizetype size) {
    const QString piece = QStringLiteral(
        "(smiles) Hello there, *traveller*! [note] 今天的天气很好，我们去散步吧。😀 \"Let's go\" she said. "
        "<b>bold</b> {hidden} 「台词」 12345 https://example.com/x?y=1\n");
    QString text;
    while (text.size() < size) text += piece;
    text.truncate(size);
    return text;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    BenchKit::requireAsset(QStringLiteral("tiktoken/cl100k_base.tiktoken"));
    const QString msg = message(20 * 1024);

    int round = 0;
    BenchKit::measure(QStringLiteral("pattern compile, cold"), 200, [&] {
        EcmaRegex::clearCache();
        volatile int g = EcmaRegex::compile(QStringLiteral("(\\w+)\\s*[:：]\\s*(\\d+)|<([a-z]+)>[\\s\\S]*?</\\3>"),
                                            QStringLiteral("gms"))
                             .groupCount();
        (void)g;
        ++round;
    });
    BenchKit::measure(QStringLiteral("pattern compile, cached"), 2000, [&] {
        volatile int g = EcmaRegex::compile(QStringLiteral("(\\w+)\\s*[:：]\\s*(\\d+)|<([a-z]+)>[\\s\\S]*?</\\3>"),
                                            QStringLiteral("gms"))
                             .groupCount();
        (void)g;
    });

    QList<std::pair<QString, QString>> rules;
    const QStringList finds = {QStringLiteral("\\*([^*]+)\\*"), QStringLiteral("^\\(([^)]*)\\)"),
                               QStringLiteral("\\[note\\]"),    QStringLiteral("(\\d+)"),
                               QStringLiteral("https?://\\S+"), QStringLiteral("<b>(.*?)</b>"),
                               QStringLiteral("天气"),          QStringLiteral("\\s{2,}"),
                               QStringLiteral("\"([^\"]*)\""),  QStringLiteral("[😀]")};
    const QStringList replacements = {QStringLiteral("$1"), QStringLiteral(""), QStringLiteral("{{match}}!"),
                                      QStringLiteral("#$1#"), QStringLiteral("[link]")};
    for (int i = 0; i < 50; ++i)
        rules.append({finds[i % finds.size()] + (i >= finds.size() ? QStringLiteral("(?:x{%1})?").arg(i) : QString()),
                      replacements[i % replacements.size()]});
    BenchKit::measure(QStringLiteral("50 rules over a 20 KB message"), 20, [&] {
        QString text = msg;
        for (const auto &[find, replace] : rules) text = applySingleRegex(text, find, replace);
        volatile auto n = text.size();
        (void)n;
    });

    BenchKit::measure(QStringLiteral("filterForIndexing 20 KB"), 50, [&] {
        volatile auto n = ContentFilter::filterForIndexing(msg).size();
        (void)n;
    });
    BenchKit::measure(QStringLiteral("RoleTalkFilter outside_brackets 20 KB"), 50, [&] {
        volatile auto n = RoleTalkFilter::filterByType(msg, QStringLiteral("outside_brackets")).size();
        (void)n;
    });
    BenchKit::measure(QStringLiteral("RoleTalkFilter inside_half_quotes 20 KB"), 50, [&] {
        volatile auto n = RoleTalkFilter::filterByType(msg, QStringLiteral("inside_half_quotes")).size();
        (void)n;
    });

    QElapsedTimer load;
    load.start();
    TokenCounter &counter = TokenCounter::instance();
    BenchKit::report(QStringLiteral("token table load"), {double(load.nsecsElapsed()) / 1e6});
    Json context = Json::array();
    const QString big = message(100000);
    for (qsizetype at = 0; at < big.size(); at += 2000)
        context.push_back(Json{{"role", at % 4000 ? "assistant" : "user"}, {"content", fromQString(big.mid(at, 2000))}});
    BenchKit::measure(QStringLiteral("countContextTokens 100,000 characters"), 10, [&] {
        volatile int n = counter.countContextTokens(context);
        (void)n;
    });

    const QString brackets(20 * 1024, QLatin1Char('['));
    BenchKit::measure(QStringLiteral("extractJson 20 KB of unmatched ["), 3, [&] {
        volatile auto n = JsonExtractor::extractJson(brackets).size();
        (void)n;
    });

    // A user rule that backtracks without end fails at the match limit; how long until it does.
    const QString runaway = QString(5000, QLatin1Char('a')) + QLatin1Char('!');
    BenchKit::measure(QStringLiteral("runaway rule (a+)+$ over 5,000 characters, to its failure"), 5, [&] {
        try {
            applySingleRegex(runaway, QStringLiteral("(a+)+$"), QStringLiteral("x"));
        } catch (const EcmaRegexError &) {
        }
    });
    return 0;
}
