// Context assembly of one send in a large chat: 10,000 stored messages, 50 injected prompts at
// mixed depths and 3 knowledge books, the query embedded by a local fake embedding endpoint
// (no network). Prints the median of whole assemblies, and the same without the books to show
// the recall's share. Sizes: --messages, --prompts, --books, --segments (per book), --history,
// --runs. Exits 1 when an assembly misses a prompt or recalls nothing, so a figure is never of
// a shorter path than it names.

#include "BenchKit.h"
#include "BenchTask.h"
#include "PipelineDoubles.h"
#include "core/Json.h"
#include "core/TimeText.h"
#include "http/FakeHttpServer.h"
#include "platform/Preferences.h"
#include "services/chat/pipeline/ChatPipeline.h"
#include "services/chat/pipeline/ChatPipelineStores.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <cstdio>
#include <random>

using BenchKit::run;
using BenchKit::words;

namespace {

// Draws from the caller's generator, so each call moves the sequence on for whatever is generated
// after it.
std::vector<double> randomVector(std::mt19937 &rng, int dimensions) {
    std::normal_distribution<double> value(0.0, 1.0);
    std::vector<double> v(static_cast<size_t>(dimensions));
    for (double &x : v) x = value(rng);
    return v;
}

// One side file of `segments` records as the vector book writes them.
void writeBook(const QString &path, int segments, int dimensions, std::mt19937 &rng) {
    QFile side(path);
    // The throw ends the bench rather than letting it time an assembly over a missing book. The
    // file needs no explicit close, since QFile closes it when the function returns.
    if (!side.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the book");
    side.write("[");
    for (int i = 0; i < segments; ++i) {
        // The comma goes in front of every record but the first, which keeps the array valid JSON
        // for any count, one segment included. The text goes in unescaped, so words() must yield
        // nothing that JSON would need escaped.
        std::string entry = i ? "," : "";
        entry += "{\"content\":\"segment " + std::to_string(i) + " " + words(rng, 200) + "\",\"embeddings\":[";
        for (int d = 0; d < dimensions; ++d) {
            if (d) entry += ',';
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%.6f", std::normal_distribution<double>(0.0, 1.0)(rng));
            entry += buffer;
        }
        entry += "]}";
        // Written record by record, so that only one is held in memory. A vector of 1536 numbers
        // takes about 14 KB as text, which makes a book of 1000 segments roughly 14 MB.
        side.write(entry.data(), qint64(entry.size()));
    }
    side.write("]");
}

// Prompts at depths from 1 to past the history's length, some depths shared (a group keeps
// its order), in all three roles, with the name macros.
Json injectedPrompts(int count) {
    // The 19 depths are dealt out in turn, so 50 prompts go round more than twice: prompts 0, 1,
    // 19, 20, 38 and 39 all land at depth 1. Their roles come from i % 3, giving system, user,
    // user, assistant, assistant, system, so a shared depth also mixes roles. Depth 5000 lies
    // beyond the default history of 1000.
    static const int kDepths[] = {1, 1, 2, 3, 4, 5, 7, 10, 15, 20, 30, 50, 80, 120, 200, 400, 700, 1000, 5000};
    static const char *const kRoles[] = {"system", "user", "assistant"};
    Json list = Json::array();
    for (int i = 0; i < count; ++i) {
        Json p = Json::object();
        p["id"] = std::to_string(1700000000000LL + i);
        p["name"] = "bench " + std::to_string(i);
        // The content must begin with "[injected ", because injectedIn() recognises a placed
        // prompt by that prefix alone.
        p["content"] = "[injected " + std::to_string(i) + "] {{char}} remembers what {{user}} said about the lantern.";
        p["role"] = kRoles[i % 3];
        p["position"] = "chat_history";
        p["depth"] = kDepths[size_t(i) % std::size(kDepths)];
        p["enableStatus"] = "global";
        list.push_back(std::move(p));
    }
    return list;
}

// Built anew for each pipeline and each assembly, so no run sees a record that an earlier one
// changed. The fixed dates keep the input the same from run to run.
Json record() {
    Json r = Json::object();
    r["id"] = "bench-context";
    r["title"] = "Bench";
    r["role_play_enabled"] = true;
    r["role"] = Json::object({{"id", "r1"},
                              {"name", "Mira"},
                              {"desp", "A librarian of {{user}}'s town."},
                              {"personality", "calm"},
                              {"scenario", "The reading room at night."},
                              {"post_history_instructions", "Stay in character as {{char}}."}});
    r["api"] = Json::object({{"id", "api-1"}, {"apiKey", ""}, {"chatModel", "m"}});
    r["created_at"] = "2024-01-01T00:00:00.000";
    r["updated_at"] = "2024-01-01T00:00:00.000";
    return r;
}

// Calling rfind with position 0 tests only the start of the text, and a row without content counts
// as empty. It counts rows, so two prompts joined into one row would count once and fail the check
// in main.
int injectedIn(const std::vector<Json> &rows) {
    int n = 0;
    for (const Json &row : rows)
        if (row.value("content", std::string()).rfind("[injected ", 0) == 0) ++n;
    return n;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    // Must stay ahead of the first use of Preferences and the reading of KOVRA_HOME below, since
    // the bench writes prompts and books through them.
    BenchKit::privateHome();
    const int messageCount = std::max(1, BenchKit::intOption("messages", 10000));
    const int promptCount = std::max(0, BenchKit::intOption("prompts", 50));
    // At least one book, because the pass with books is only accepted when something is recalled.
    // Prompts, by contrast, may be 0: the check then expects none.
    const int bookCount = std::max(1, BenchKit::intOption("books", 3));
    const int segments = std::max(1, BenchKit::intOption("segments", 1000));
    const int historyCount = std::max(1, BenchKit::intOption("history", 1000));
    const int runs = std::max(1, BenchKit::intOption("runs", 20));
    // Shared by the stored segments and the query vector, which must have equal lengths to be
    // compared.
    constexpr int kDimensions = 1536;

    // The fixed seed repeats the same data on every run with the same sizes. Messages, books and
    // the query vector draw from it in that order, so another --messages value also changes the
    // books' contents.
    std::mt19937 rng(7);
    std::vector<Json> messages;
    messages.reserve(size_t(messageCount) + 1);
    // Rows alternate from user and lie one second apart. With an even count the last stored row is
    // the assistant's, and the question added below follows it as the user's turn.
    for (int i = 0; i < messageCount; ++i)
        messages.push_back(
            Json::object({{"id", i + 1},
                          {"role", i % 2 ? "assistant" : "user"},
                          {"content", words(rng, 300)},
                          {"timestamp", TimeText::fromEpochMicros((1704067200LL + i) * 1000000LL).toStdString()}}));
    messages.push_back(Json::object({{"role", "user"}, {"content", "where did the silver lantern go?"}}));

    Preferences::instance().setString(QStringLiteral("injected_prompts"), dumpJson(injectedPrompts(promptCount)));

    const QString folder = QDir(qEnvironmentVariable("KOVRA_HOME")).filePath(QStringLiteral("vectorBook"));
    QDir().mkpath(folder);
    QStringList books;
    for (int b = 0; b < bookCount; ++b) {
        const QString name = QStringLiteral("book-%1.txt").arg(b + 1);
        QFile text(folder + QLatin1Char('/') + name);
        if (!text.open(QIODevice::WriteOnly)) return 1;
        text.write("bench book");
        text.close();
        // The side file's name is the book's full name plus a suffix, as in
        // book-1.txt.vector.json, while the list of enabled books gets the bare book-1.txt.
        writeBook(folder + QLatin1Char('/') + name + QStringLiteral(".vector.json"), segments, kDimensions, rng);
        books << name;
    }

    // The embedding endpoint: one fixed query vector, as an OpenAI-style answer.
    TestKit::FakeHttpServer server;
    if (!server.start()) {
        std::fprintf(stderr, "bench_context_assembly: the fake embedding endpoint did not start\n");
        return 1;
    }
    Json answer = Json::object();
    answer["object"] = "list";
    // One item at index 0 answers a request for a single text. The same vector comes back whatever
    // is asked, so the recall does equal work in each run.
    answer["data"] = Json::array(
        {Json::object({{"object", "embedding"}, {"index", 0}, {"embedding", randomVector(rng, kDimensions)}})});
    answer["model"] = "bench-embedding";
    server.on("POST", QStringLiteral("/v1/embeddings"),
              TestKit::Response::json(QByteArray::fromStdString(answer.dump())));
    // Stops at /v1, while the route registered above is /v1/embeddings: the client is expected to
    // add the last part itself.
    const QString baseUrl = server.url(QStringLiteral("/v1")).toString();

    std::printf("%d messages (history count %d), %d injected prompts, %d books of %d segments x %d\n", messageCount,
                historyCount, promptCount, bookCount, segments, kDimensions);
    bool sound = true;
    // Each pass builds its own pipeline, so the settings and the last recalled knowledge of the
    // pass with books cannot leak into the pass without.
    for (const bool withBooks : {true, false}) {
        auto pipeline = std::make_shared<ChatPipeline>(record(), std::make_shared<BenchKit::HistoryOnlyStore>(),
                                                       std::make_shared<StorageChatDataSource>(Preferences::instance()),
                                                       Preferences::instance());
        BenchKit::QuietPipelineView view;
        pipeline->attachView(&view);
        ChatPageSettings settings = pipeline->settings();
        settings.historyCount = historyCount;
        // Far above what the generated text amounts to, so that historyCount sets the length of
        // the history and not a token limit.
        settings.maxTokens = 100000000;
        if (withBooks) {
            settings.enabledKnowledgeBooks = books;
            settings.vectorSearch = std::make_shared<VectorizationSearch>(QStringLiteral("bench-key"), baseUrl,
                                                                          QStringLiteral("bench-embedding"));
            // Independent random vectors of 1536 numbers have a cosine close to 0, with a spread
            // of about 0.026, so a usual positive threshold would drop nearly all segments. No
            // cosine is lower than -1.
            settings.similarityThreshold = -1.0;
        }
        pipeline->applySettings(std::move(settings));
        // The first assembly reads and parses the side files; the later ones find them held.
        QElapsedTimer first;
        first.start();
        std::vector<Json> rows = run(pipeline->getContextMessages(record(), messages));
        if (withBooks)
            BenchKit::report(QStringLiteral("first context assembly, %1 books read").arg(bookCount),
                             {double(first.nsecsElapsed()) / 1e6});
        const int injected = injectedIn(rows);
        const bool recalled = pipeline->lastKnowledgeBaseContent().has_value();
        std::printf("%s: %zu rows, %d injected prompts placed, knowledge %s\n",
                    withBooks ? "with books" : "without books", rows.size(), injected,
                    recalled ? "recalled" : "not recalled");
        // Both directions count: a recall in the pass without books is as wrong as none in the
        // pass with them. The flag is never set back, so one bad pass fails the whole bench.
        if (injected != promptCount || recalled != withBooks) sound = false;
        // The send hands its list over; the copies are made outside the timing.
        std::vector<std::vector<Json>> lists(size_t(runs), messages);
        // Each timed call moves one prepared list out and steps on. There are exactly `runs`
        // lists, so measure() must not call the lambda more often than that; an extra warm-up call
        // would index past the end.
        size_t next = 0;
        BenchKit::measure(
            withBooks
                ? QStringLiteral("context assembly, %1 messages, %2 prompts, %3 books")
                      .arg(messageCount)
                      .arg(promptCount)
                      .arg(bookCount)
                : QStringLiteral("context assembly, %1 messages, %2 prompts, no books").arg(messageCount).arg(promptCount),
            runs, [&] { rows = run(pipeline->getContextMessages(record(), std::move(lists[next++]))); });
        // rows now holds the result of the last timed run.
        if (injectedIn(rows) != promptCount) sound = false;
        // The view is a local of this loop body and is destroyed before the pipeline, so it is
        // detached while it still exists.
        pipeline->attachView(nullptr);
    }
    // Covers first and timed assemblies of both passes, at the defaults 21 with books and 21
    // without.
    std::printf("embedding requests: %lld\n", static_cast<long long>(server.requests().size()));
    if (!sound) {
        std::fprintf(stderr, "bench_context_assembly: an assembly missed a prompt or the recall; the figures are not "
                             "of the path they name\n");
        return 1;
    }
    return 0;
}
