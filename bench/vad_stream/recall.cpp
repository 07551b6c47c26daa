// The voice call's knowledge recall over a 20 MB side file: the first utterance (the file
// parsed, the vectors packed) and later ones (the parsed records and packed vectors reused).
// `--segments N` changes the side file's 930 segments.

#include "BenchKit.h"
#include "BenchTask.h"
#include "platform/Preferences.h"
#include "platform/SecureStore.h"
#include "services/chat/pipeline/ChatPipelineStores.h"
#include "services/storage/StorageService.h"
#include "services/voice/VoiceCallContext.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <random>

using BenchKit::run;

namespace {

// Shared by the stored embeddings and the query, which need the same length to be compared.
constexpr int kDimensions = 1024;

// Draws every number from the caller's generator and so moves it on by the whole book: a different
// segment count also changes the query that recall draws afterwards.
Json sideFile(int count, std::mt19937 &rng) {
    std::normal_distribution<float> value(0.0f, 0.05f);
    Json out = Json::array();
    for (int i = 0; i < count; ++i) {
        Json embedding = Json::array();
        // A float widened to double usually needs many more digits in JSON text than the float
        // itself, which is why 930 x 1,024 = 952,320 numbers come to about 21 bytes each.
        for (int d = 0; d < kDimensions; ++d) embedding.push_back(double(value(rng)));
        out.push_back(Json{{"content", "Segment " + std::to_string(i) + " of the book, a paragraph of remembered text."},
                           {"embeddings", std::move(embedding)}});
    }
    return out;
}

// The real ranking and packing; the query's embedding is fixed (no endpoint).
class FixedQuerySearch : public VectorizationSearch {
public:
    explicit FixedQuerySearch(std::vector<double> query)
        : VectorizationSearch(QString(), QString(), QString()), m_query(std::move(query)) {}
    // Ignores the texts and gives one vector however many are asked for, so it only suits a caller
    // that embeds a single query. The member is copied, not moved, because later recalls ask
    // again.
    QCoro::Task<std::vector<std::vector<double>>> getEmbeddings(QStringList) override { co_return {m_query}; }

private:
    std::vector<double> m_query;
};

void recall() {
    // A fixed seed keeps the book and the query the same from run to run.
    std::mt19937 rng(7);
    StorageService storage(Preferences::instance());
    const QString book = QStringLiteral("call.txt");
    run(storage.knowledgeBooks().updateKnowledgeBookContent(book, QStringLiteral("text")));
    // 930 segments of 1,024 numbers make about 20 MB.
    run(storage.knowledgeBooks().saveVectorizedContent(
        book, sideFile(std::max(1, BenchKit::intOption("segments", 930)), rng)));
    const QString path = KnowledgeBookStore::getVectorBookDirectory() + QStringLiteral("/call.txt.vector.json");
    std::printf("side file: %.1f MB\n", QFileInfo(path).size() / 1e6);

    std::normal_distribution<float> value(0.0f, 0.05f);
    std::vector<double> query(kDimensions);
    // Drawn after the book, so the query is no copy of a segment. Independent vectors of this
    // length have a cosine near 0, typically within 1/sqrt(1024), about 0.03.
    for (double &q : query) q = value(rng);
    auto search = std::make_shared<FixedQuerySearch>(query);
    // The role names the book saved above; the threshold and the count are given as strings, not
    // numbers.
    const Json record{{"id", "c1"},
                      {"role_play_enabled", true},
                      {"role",
                       {{"name", "Alice"},
                        {"enabled_knowledge_books", "call.txt"},
                        {"similarity_threshold", "0"},
                        {"max_recall_count", "5"}}},
                      {"api", {{"embeddingModel", "embed"}}}};
    auto data = std::make_shared<StorageChatDataSource>(Preferences::instance());
    // The factory ignores its argument and hands out the one shared search object each time.
    auto context = std::make_shared<VoiceCallContext>(record, record["api"], Preferences::instance(), data,
                                                      [search](const Json &) { return search; });
    // The settings and the user's message are in place before the timer starts, so the first
    // figure covers only the messages call.
    run(context->loadChatConfigs());
    context->initializeKnowledgeSettings();
    context->appendUser(QStringLiteral("Tell me about the lighthouse."));
    QElapsedTimer t;
    t.start();
    const Json first = run(context->messages());
    BenchKit::report(QStringLiteral("recall, first utterance (parse)"), {double(t.nsecsElapsed()) / 1e6});
    if (first.empty()) throw std::runtime_error("no messages");
    // Let the packing started by the first recall finish, as the call's pause before the next
    // utterance does.
    for (int i = 0; i < 50; ++i) {
        // Each turn handles pending events for up to 20 ms and then sleeps 20 ms, leaving the
        // processor to other threads. Fifty turns last at least one second; the wait is a fixed
        // time and does not check that the packing is done.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    BenchKit::measure(
        QStringLiteral("recall, later utterance"), 20,
        [&] {
            // No further message is appended, so each repeat recalls for the same utterance with
            // the same query.
            const Json later = run(context->messages());
            if (later.empty()) throw std::runtime_error("no messages");
        },
        true);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    BenchKit::privateHome();
    SecureStore::resetInstance(SecureStore::Mode::Memory);
    try {
        recall();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_call_recall failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
