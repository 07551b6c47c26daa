// What one turn of the chat pipeline costs: assembling the context of a 10,000-message chat,
// recalling from a 10,000-segment book of 1,536-dimension vectors (cold and warm side-file
// reads, ranked by the embedding service), and streaming an 8,000-character reply in 4-character pieces into the stored
// row through the real message manager. `--messages N`, `--segments N`, `--dimensions N` and
// `--reply-chars N` change the sizes.

#include "BenchKit.h"
#include "BenchTask.h"
#include "PipelineDoubles.h"
#include "core/Json.h"
#include "core/TimeText.h"
#include "platform/Preferences.h"
#include "services/chat/messages/MessageManager.h"
#include "services/chat/pipeline/ChatPipeline.h"
#include "services/chat/pipeline/ChatPipelineStores.h"
#include "services/storage/StorageService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <random>

using BenchKit::run;
using BenchKit::words;
using NullView = BenchKit::QuietPipelineView;
using ListStore = BenchKit::HistoryOnlyStore;

namespace {

// The embedding service's ranking; the query vector is fixed instead of asked for.
class FixedQuerySearch : public VectorizationSearch {
public:
    FixedQuerySearch() : VectorizationSearch(QString(), QString(), QStringLiteral("bench")) {}
    std::vector<double> query;
    // Returns the one stored vector whatever texts are passed, and awaits nothing, so no request
    // time enters the recall figures. The caller fills query first, with as many numbers as a
    // segment's vector has.
    QCoro::Task<std::vector<std::vector<double>>> getEmbeddings(QStringList) override {
        std::vector<std::vector<double>> out{query};
        co_return out;
    }
};

// Streams the reply in pieces, one per timer tick, as a network reply arrives over time.
class PieceService : public AIService {
public:
    QStringList pieces;
    QCoro::Task<AIChatResponse> createChatCompletion(AIChatRequest) override { co_return AIChatResponse{}; }
    // The stream object goes back to the caller at once; its content follows from the timer. N
    // pieces take N + 1 ticks, the last of which ends the stream, so an empty list ends it on the
    // first tick.
    AIStream createChatCompletionStream(AIChatRequest) override {
        std::shared_ptr<AIStreamSink> sink;
        AIStream stream = AIStream::create(sink);
        auto timer = std::make_shared<QTimer>();
        // An interval of 0 fires whenever the event loop has worked through its pending events, so
        // other work gets its turn between two pieces.
        timer->setInterval(0);
        // The position lives on the heap because the callback runs after this function has
        // returned, and a number captured by value could not be advanced in a lambda that isn't
        // mutable.
        auto next = std::make_shared<qsizetype>(0);
        // A copy, so changing pieces later does not disturb a stream that is already running.
        const QStringList all = pieces;
        QObject::connect(timer.get(), &QTimer::timeout, [sink, timer = timer.get(), next, all] {
            if (*next < all.size()) {
                sink->item({all.at((*next)++), false});
            } else {
                // Stopped before the end is announced: a timer of interval 0 would otherwise fire
                // again and finish the same stream twice.
                timer->stop();
                sink->finish();
            }
        });
        timer->start();
        // Hands the timer's ownership to the sink. The callback holds just a raw pointer, so
        // without this line the timer would be destroyed on return, before its first tick.
        sink->keepAlive(timer);
        return stream;
    }
    QCoro::Task<QStringList> getModelList() override { co_return QStringList(); }
    QCoro::Task<Json> createImage(QString, std::optional<Json>) override { co_return Json::object(); }
    void dispose() override {}
    AIApiSpec apiSpec() const override { return AIApiSpec::openai; }
};

// Counts the writes that reach the message manager.
class CountingStore : public MessageManagerStore {
public:
    using MessageManagerStore::MessageManagerStore;
    int partialWrites = 0;
    int finalWrites = 0;
    // The updateFts flag tells the two kinds of write apart: false counts as a streamed write,
    // true as a final one. The call then goes on to the real manager, so the cost of storing stays
    // in the measured time. The count rises before that write is awaited.
    QCoro::Task<> updateMessageContentById(QString id, QString content, bool updateFts, bool skipAutoSync) override {
        ++(updateFts ? finalWrites : partialWrites);
        co_await MessageManagerStore::updateMessageContentById(std::move(id), std::move(content), updateFts,
                                                               skipAutoSync);
    }
    // The final text ends the reply's record in the same write.
    QCoro::Task<> completeReply(QString id, QString content) override {
        ++finalWrites;
        co_await MessageManagerStore::completeReply(std::move(id), std::move(content));
    }
};

// The smallest chat record the benches share. Each bench passes its own id, which keeps their
// chats apart.
Json baseRecord(const QString &id) {
    Json record = Json::object();
    record["id"] = id.toStdString();
    record["title"] = "Bench";
    record["role_play_enabled"] = true;
    record["role"] = Json::object({{"id", "r1"}, {"name", "Mira"}, {"desp", "A librarian."}, {"personality", "calm"}});
    record["api"] = Json::object({{"id", "api-1"}, {"apiKey", ""}, {"chatModel", "m"}});
    record["created_at"] = "2024-01-01T00:00:00.000";
    record["updated_at"] = "2024-01-01T00:00:00.000";
    return record;
}

// Times the assembly twice over the same messages, once with a history count of 10 and once with
// 1,000, to show how much of the cost follows the history sent and how much the length of the
// chat.
void benchAssembly(int count) {
    // A fixed seed gives the same random numbers in every run, so figures from two runs compare
    // like with like.
    std::mt19937 rng(7);
    std::vector<Json> messages;
    for (int i = 0; i < count; ++i)
        messages.push_back(
            Json::object({{"id", i + 1},
                          {"role", i % 2 ? "assistant" : "user"},
                          {"content", words(rng, 300)},
                          {"timestamp", TimeText::fromEpochMicros((1704067200LL + i) * 1000000LL).toStdString()}}));
    // The new question comes last and has neither id nor timestamp, unlike the history. With an
    // even count the history ends on an assistant message, so the roles keep alternating.
    messages.push_back(Json::object({{"role", "user"}, {"content", "and now?"}}));
    for (const int history : {10, 1000}) {
        auto pipeline = std::make_shared<ChatPipeline>(baseRecord(QStringLiteral("bench-a")),
                                                       std::make_shared<ListStore>(), std::shared_ptr<ChatDataSource>(),
                                                       Preferences::instance());
        NullView view;
        pipeline->attachView(&view);
        ChatPageSettings settings = pipeline->settings();
        settings.historyCount = history;
        settings.maxTokens = 1000000;
        pipeline->applySettings(std::move(settings));
        // The send hands its list over; the copies are made outside the timing.
        std::vector<std::vector<Json>> lists(20, messages);
        // Each run moves one list out and leaves it used up, so there must be as many lists as
        // runs: 20 here and 20 in the measure call. Raising only the run count would index past
        // the end.
        size_t next = 0;
        BenchKit::measure(
            QStringLiteral("context assembly, %1 messages, history count %2").arg(BenchKit::countText(count)).arg(history),
            20,
            [&] { run(pipeline->getContextMessages(baseRecord(QStringLiteral("bench-a")), std::move(lists[next++]))); });
        // The pipeline was given the address of a local view. The view is declared later and so
        // destroyed first, which is why it is detached here.
        pipeline->attachView(nullptr);
    }
}

// Writes a book and its side file of vectors, then asks the same question once cold and five times
// warm through one pipeline, so the difference between the two figures is what the first use of
// the book costs.
void benchRecall(int segments, int dimensions) {
    // Read from the environment at this moment, so KOVRA_HOME has to be set before the call; main
    // prepares the private home first.
    const QString folder = QDir(qEnvironmentVariable("KOVRA_HOME")).filePath(QStringLiteral("vectorBook"));
    QDir().mkpath(folder);
    const QString book = QStringLiteral("bench.txt");
    {
        // The inner block ends the QFile's life, which flushes and closes it before the pipeline
        // looks for the book. The side file below is scoped for the same reason.
        QFile text(folder + QLatin1Char('/') + book);
        text.open(QIODevice::WriteOnly);
        text.write("bench book");
    }
    std::mt19937 rng(11);
    std::normal_distribution<double> value(0.0, 1.0);
    {
        // The JSON is built and written one segment at a time, so only one entry is held as text.
        // At the default sizes that matters: 10,000 x 1,536 is about 15.4 million numbers of some
        // 9 or 10 bytes each with their comma, roughly 145 MB.
        QFile side(folder + QLatin1Char('/') + book + QStringLiteral(".vector.json"));
        side.open(QIODevice::WriteOnly);
        side.write("[");
        for (int i = 0; i < segments; ++i) {
            // The comma goes before every entry but the first, which keeps the array valid JSON
            // without knowing which entry is last. The numbers inside an entry are joined the same
            // way.
            std::string entry = i ? "," : "";
            entry += "{\"content\":\"segment " + std::to_string(i) + " " + words(rng, 200) + "\",\"embeddings\":[";
            for (int d = 0; d < dimensions; ++d) {
                if (d) entry += ',';
                // Ample room: a typical value such as -1.234567 takes 9 characters and the
                // terminating zero.
                char buffer[32];
                std::snprintf(buffer, sizeof buffer, "%.6f", value(rng));
                entry += buffer;
            }
            entry += "]}";
            side.write(entry.data(), qint64(entry.size()));
        }
        side.write("]");
    }
    auto search = std::make_shared<FixedQuerySearch>();
    // Drawn from the same generator after the segments, with the same number of dimensions as each
    // of them.
    for (int d = 0; d < dimensions; ++d) search->query.push_back(value(rng));
    auto pipeline = std::make_shared<ChatPipeline>(baseRecord(QStringLiteral("bench-r")), std::make_shared<ListStore>(),
                                                   std::make_shared<StorageChatDataSource>(Preferences::instance()),
                                                   Preferences::instance());
    NullView view;
    pipeline->attachView(&view);
    ChatPageSettings settings = pipeline->settings();
    settings.historyCount = 10;
    settings.enabledKnowledgeBooks = {book};
    settings.vectorSearch = search;
    // The lowest value a cosine similarity can take. Random vectors of this length lie close to 0
    // to each other, so a usual positive threshold could leave nothing to recall.
    settings.similarityThreshold = -1.0;
    pipeline->applySettings(std::move(settings));
    std::vector<Json> turn{Json::object({{"role", "user"}, {"content", "where are the stars?"}})};
    QElapsedTimer cold;
    // Started after the files are written, so only the recall is timed. Cold means the first read
    // by this pipeline; the operating system may still hold the newly written file in its cache.
    cold.start();
    run(pipeline->getContextMessages(baseRecord(QStringLiteral("bench-r")), turn));
    const QString size = QStringLiteral("%1 x %2").arg(BenchKit::countText(segments), BenchKit::countText(dimensions));
    BenchKit::report(QStringLiteral("recall, %1 segments, cold side file").arg(size), {cold.nsecsElapsed() / 1e6});
    BenchKit::measure(QStringLiteral("recall, %1 segments, warm side file").arg(size), 5,
                      [&] { run(pipeline->getContextMessages(baseRecord(QStringLiteral("bench-r")), turn)); });
    // Tells whether the timed turns really recalled something; a "no" here means the figures above
    // are not those of a successful recall.
    std::printf("recalled: %s\n", pipeline->lastKnowledgeBaseContent() ? "yes" : "no");
    pipeline->attachView(nullptr);
}

void benchStreaming(int replyChars) {
    const QString chatId = QStringLiteral("bench-stream");
    StorageService storage(Preferences::instance());
    Json record = baseRecord(chatId);
    run(storage.chats().saveChatRecord(record));
    auto manager = MessageManager::instance(chatId);
    auto store = std::make_shared<CountingStore>(manager);
    auto pipeline = std::make_shared<ChatPipeline>(
        record, store, std::make_shared<StorageChatDataSource>(Preferences::instance()), Preferences::instance());
    NullView view;
    pipeline->attachView(&view);
    ChatPageSettings settings = pipeline->settings();
    settings.historyCount = 10;
    pipeline->applySettings(std::move(settings));
    auto service = std::make_shared<PieceService>();
    std::mt19937 rng(3);
    const QString reply = QString::fromStdString(words(rng, replyChars));
    // 8,000 characters make 2,000 pieces. A length that is no multiple of 4 ends in a shorter
    // piece: 10 characters give 4, 4 and 2.
    for (int i = 0; i < reply.size(); i += 4) service->pieces << reply.mid(i, 4);
    pipeline->setChatServiceForTests(service);
    view.input = QStringLiteral("tell me a long story");

    // The longest gap between two ticks of a 1 ms timer is the longest stall of the loop.
    QElapsedTimer sinceTick;
    // A gap includes the timer's own interval, so an idle loop reads about 1 ms, not 0. The clock
    // is started before the ticker, which lets the first tick measure a real gap as well.
    double longestStall = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestStall = std::max(longestStall, sinceTick.nsecsElapsed() / 1e6);
        sinceTick.restart();
    });
    QElapsedTimer total;
    total.start();
    sinceTick.start();
    ticker.start();
    // The send may return before the reply is complete, so the loop after it keeps handling events
    // until a final write is counted. It has no time limit.
    run(pipeline->sendMessage(Outgoing{view.input, {}, true}));
    while (store->finalWrites == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // The ticker and the total are stopped before the messages are read back, which keeps the
    // check out of both figures.
    ticker.stop();
    const double totalMs = total.nsecsElapsed() / 1e6;
    // Read through the manager, not taken from the view, so the comparison covers what was stored.
    // The reply is expected as the last message and must match character for character.
    const std::vector<Json> stored = run(manager->getAllMessages());
    const QString chars = BenchKit::countText(replyChars);
    std::printf("streamed %s characters in %lld pieces: %d streamed writes, %d final write, total %.1f ms, "
                "longest event-loop stall %.2f ms, stored reply intact: %s\n",
                qPrintable(chars), static_cast<long long>(service->pieces.size()), store->partialWrites,
                store->finalWrites, totalMs, longestStall,
                !stored.empty() && str(stored.back(), "content") == reply ? "yes" : "no");
    BenchKit::figure(QStringLiteral("streamed %1 characters, total").arg(chars), totalMs);
    BenchKit::figure(QStringLiteral("streamed %1 characters, longest stall").arg(chars), longestStall);
    std::fflush(stdout);
    pipeline->attachView(nullptr);
    MessageManager::releaseInstance(chatId);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // Turns off debug output of every logging category, so that printing does not add to the
    // times.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    // Has to come before the benches, which use the preferences, the storage and the home folder.
    BenchKit::privateHome();
    benchAssembly(std::max(1, BenchKit::intOption("messages", 10000)));
    benchRecall(std::max(1, BenchKit::intOption("segments", 10000)),
                std::max(1, BenchKit::intOption("dimensions", 1536)));
    // At least 4 characters, so that there is one full piece to stream.
    benchStreaming(std::max(4, BenchKit::intOption("reply-chars", 8000)));
    return 0;
}
