// Costs of the text rules and filters that run on every stored and sent message, and of
// the token counter. `--message-kb N`, `--rules N`, `--context-chars N` and `--runaway-chars N`
// change the sizes.

#include "BenchKit.h"
#include "utils/filters/ContentFilter.h"
#include "utils/filters/JsonExtractor.h"
#include "utils/filters/RoleTalkFilter.h"
#include "utils/prompts/RegexUtils.h"
#include "utils/regex/EcmaRegex.h"
#include "utils/tokens/TokenCounter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>

namespace {

// Repeats a line of mixed content (brackets, Chinese text, an emoji, tags, a link) and cuts it to
// the exact size, possibly in mid-line. Sizes count UTF-16 units, not bytes: 20 KB means 20,480
// units, more than that once encoded as UTF-8.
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
    const int messageKb = std::max(1, BenchKit::intOption("message-kb", 20));
    const int ruleCount = std::max(1, BenchKit::intOption("rules", 50));
    const int contextChars = std::max(1, BenchKit::intOption("context-chars", 100000));
    const int runawayChars = std::max(1, BenchKit::intOption("runaway-chars", 5000));
    const QString msg = message(messageKb * 1024);
    const QString kb = QStringLiteral("%1 KB").arg(messageKb);

    int round = 0;
    BenchKit::measure(QStringLiteral("pattern compile, cold"), 200, [&] {
        // Emptied inside the timed body, so each of the 200 runs compiles the pattern anew. The
        // next measurement leaves this out and finds the pattern that the last cold run put there.
        EcmaRegex::clearCache();
        // The result goes into a volatile variable, here and in the later measurements, because
        // such a store may not be optimised away along with the work that produced it.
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
    // There are 10 patterns and 5 replacements, so the pairs repeat after 10 rules. From rule 10
    // on, a suffix such as (?:x{10})? is added: being optional it leaves the matches alone, but it
    // makes each pattern's text unique, so repeated rules can't share one compiled pattern.
    for (int i = 0; i < ruleCount; ++i)
        rules.append({finds[i % finds.size()] + (i >= finds.size() ? QStringLiteral("(?:x{%1})?").arg(i) : QString()),
                      replacements[i % replacements.size()]});
    BenchKit::measure(QStringLiteral("%1 rules over a %2 message").arg(ruleCount).arg(kb), 20, [&] {
        // Each run starts from the untouched message, while within a run every rule works on the
        // output of the one before. Carrying the text over between runs would leave later runs
        // less to match.
        QString text = msg;
        for (const auto &[find, replace] : rules) text = applySingleRegex(text, find, replace);
        volatile auto n = text.size();
        (void)n;
    });

    BenchKit::measure(QStringLiteral("filterForIndexing %1").arg(kb), 50, [&] {
        volatile auto n = ContentFilter::filterForIndexing(msg).size();
        (void)n;
    });
    BenchKit::measure(QStringLiteral("RoleTalkFilter outside_brackets %1").arg(kb), 50, [&] {
        volatile auto n = RoleTalkFilter::filterByType(msg, QStringLiteral("outside_brackets")).size();
        (void)n;
    });
    BenchKit::measure(QStringLiteral("RoleTalkFilter inside_half_quotes %1").arg(kb), 50, [&] {
        volatile auto n = RoleTalkFilter::filterByType(msg, QStringLiteral("inside_half_quotes")).size();
        (void)n;
    });

    // A single sample, because only the first call to instance() builds the counter; later calls
    // return the same object. The counting below therefore excludes the loading.
    QElapsedTimer load;
    load.start();
    TokenCounter &counter = TokenCounter::instance();
    BenchKit::report(QStringLiteral("token table load"), {double(load.nsecsElapsed()) / 1e6});
    Json context = Json::array();
    const QString big = message(contextChars);
    // Cuts the text into messages of 2,000 units with alternating roles: offset 0 is the user,
    // 2000 the assistant, 4000 the user again. The default 100,000 characters give 50 messages.
    for (qsizetype at = 0; at < big.size(); at += 2000)
        context.push_back(Json{{"role", at % 4000 ? "assistant" : "user"}, {"content", fromQString(big.mid(at, 2000))}});
    BenchKit::measure(QStringLiteral("countContextTokens %1 characters").arg(BenchKit::countText(contextChars)), 10, [&] {
        volatile int n = counter.countContextTokens(context);
        (void)n;
    });

    // No bracket is closed, so every position looks like the start of a JSON array that has no
    // end. This is the costly case for a search for matching brackets, hence just 3 runs.
    const QString brackets(messageKb * 1024, QLatin1Char('['));
    BenchKit::measure(QStringLiteral("extractJson %1 of unmatched [").arg(kb), 3, [&] {
        volatile auto n = JsonExtractor::extractJson(brackets).size();
        (void)n;
    });

    // A user rule that backtracks without end fails at the match limit; how long until it does.
    const QString runaway = QString(runawayChars, QLatin1Char('a')) + QLatin1Char('!');
    // The final "!" keeps $ from matching after the letters, so the engine tries other ways to
    // split the run between the two nested +. For n letters there are 2^(n-1) ways: 4 for 3
    // letters, 524,288 for 20.
    BenchKit::measure(
        QStringLiteral("runaway rule (a+)+$ over %1 characters, to its failure").arg(BenchKit::countText(runawayChars)),
        5, [&] {
            // The exception is the expected outcome. It is caught inside the timed body so that
            // the time up to the failure counts and the remaining runs still take place.
            try {
                applySingleRegex(runaway, QStringLiteral("(a+)+$"), QStringLiteral("x"));
            } catch (const EcmaRegexError &) {
            }
        });
    return 0;
}
