// What a chat of 100,000 messages (or --messages N) costs: storing it (and indexing its texts
// afterwards), paging, counting, searching, streaming updates into its newest message and
// listing 300 chats. Runs once with the chat-time index and once without it (dropped after
// the open), each in its own private documents root.

#include "BenchKit.h"
#include "BenchTask.h"
#include "ChatFixture.h"
#include "StallMeter.h"
#include "core/TimeText.h"
#include "core/Uuid.h"
#include "platform/Preferences.h"
#include "platform/SecureStore.h"
#include "services/chat/messages/MessageManager.h"
#include "services/database/DbService.h"
#include "services/database/Sqlite.h"
#include "services/storage/StorageService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>
#include <optional>
#include <random>
#include <stdexcept>

using BenchKit::run;
using namespace BenchKit::ChatFixture;

namespace {

// Runs a task as the window would wait for it: the event loop sleeps until an event comes
// (BenchKit::run spins, which on a busy machine makes the scheduler hold the thread back).
template <class T>
T runIdle(QCoro::Task<T> task) {
    QEventLoop loop;
    std::optional<T> out;
    std::exception_ptr error;
    auto runner = [](QCoro::Task<T> task, std::optional<T> &out, std::exception_ptr &error,
                     QEventLoop &loop) -> QCoro::Task<> {
        try {
            out = co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
    }(std::move(task), out, error, loop);
    if (!out && !error) loop.exec();
    if (error) std::rethrow_exception(error);
    return std::move(*out);
}

void runIdle(QCoro::Task<> task) {
    auto wrapped = [](QCoro::Task<> task) -> QCoro::Task<bool> {
        co_await std::move(task);
        co_return true;
    }(std::move(task));
    runIdle(std::move(wrapped));
}

// Processor time of the calling thread: a stall on a busy machine with little of it is time
// the thread waited for a core, not work it did.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The same chat through the storage facade, which splits keys out and fills them back.
void runFacade(const QString &bigChat, const QString &newestId) {
    std::printf("--- through the storage facade ---\n");
    std::fflush(stdout);
    StorageService storage(Preferences::instance());
    Json configs = Json::array();
    for (int i = 0; i < 10; ++i) {
        configs.push_back({{"id", i == 0 ? "api-1" : "api-" + std::to_string(i + 1)},
                           {"name", "Config " + std::to_string(i)},
                           {"provider", "openai"},
                           {"apiBaseUrl", "https://example.invalid/v1"},
                           {"apiKey", "bench-key-" + std::to_string(i) + "-0123456789"},
                           {"model", "gpt-4o"},
                           {"isActive", i == 0 ? "true" : "false"}});
    }
    run(storage.apiConfigs().saveApiConfigs(configs));
    run(storage.apiConfigs().getApiConfigs()); // first read fills the secure-store cache
    BenchKit::measure("facade getApiConfigs, 10 configurations (warm)", 50,
                      [&] { run(storage.apiConfigs().getApiConfigs()); });
    std::string streamed;
    BenchKit::measure(
        "facade updateChatMessage of the newest message", 2000,
        [&] {
            streamed += "token ";
            run(storage.chats().updateChatMessage(bigChat, newestId, Json{{"content", streamed}}));
        },
        true);
    // A streamed chunk as the reply request writes it: through the chat's message manager
    // (its window of one page holds the message), no index step, no upload.
    auto manager = MessageManager::instance(bigChat);
    run(manager->refreshMessages());
    QString chunked;
    BenchKit::measure(
        "message manager streamed chunk of the newest message", 2000,
        [&] {
            chunked += QStringLiteral("token ");
            run(manager->updateMessageContentById(newestId, chunked, true, false));
        },
        true);
    MessageManager::releaseInstance(bigChat);
    int n = 0;
    BenchKit::measure("facade appendChatMessage", 200, [&] {
        run(storage.chats().appendChatMessage(bigChat,
                                              Json{{"role", "user"}, {"content", "appended " + std::to_string(n++)}}));
    });
    std::size_t chats = 0;
    BenchKit::measure("facade getChatConfigs with key fills (300 chats)", 20,
                      [&] { chats = run(storage.chats().getChatConfigs()).size(); });
    std::printf("  (chats listed: %zu)\n", chats);
}

void runVariant(const QString &root, bool withIndex, int total) {
    const QString home = root + (withIndex ? "/with-index" : "/without-index");
    QDir().mkpath(home);
    qputenv("KOVRA_HOME", home.toUtf8());
    std::printf("--- %s idx_messages_chat_time ---\n", withIndex ? "with" : "without");
    std::fflush(stdout);

    DbService db;
    auto connection = run(db.database());
    if (!withIndex) connection->execute("DROP INDEX IF EXISTS idx_messages_chat_time");

    std::mt19937 rng(20240501);
    const QString bigChat = uuidV4();
    for (int c = 0; c < 300; ++c) {
        const QString id = c == 0 ? bigChat : uuidV4();
        run(db.chats().saveChatMetaDataFromRecord(chatRecord(id, c, rng)));
        if (c > 0) run(db.chats().saveChatMessages(id, messagesFor(100, 1704067200LL + c * 1000, rng, false)));
    }

    std::vector<Json> big = messagesFor(total, 1710000000LL, rng, true);
    QElapsedTimer timer;
    timer.start();
    {
        // The window's view of the store: the longest time its event loop could not answer.
        BenchKit::StallMeter stall;
        const double cpu = threadCpuMs();
        runIdle(db.chats().saveChatMessages(bigChat, std::move(big)));
        std::printf("  (event-loop thread's processor time during the store: %.0f ms)\n", threadCpuMs() - cpu);
        BenchKit::report(QStringLiteral("store the big chat (one saveChatMessages call, %1 messages)").arg(total),
                         {timer.nsecsElapsed() / 1e6});
        BenchKit::report("  longest event-loop stall during the store", {double(stall.longest())});
    }
    // Its texts are indexed for search afterwards, in slices; a search meanwhile reads the
    // texts not indexed yet, and must answer the same rows as once they are indexed.
    auto idsOf = [](const std::vector<Json> &rows) {
        std::vector<std::string> ids;
        for (const Json &row : rows) ids.push_back(row.at("id").get<std::string>());
        return ids;
    };
    std::vector<std::string> earlyIds;
    {
        BenchKit::StallMeter stall;
        const double cpu = threadCpuMs();
        timer.restart();
        earlyIds = idsOf(runIdle(db.chats().searchChatMessages(bigChat, "zephyrine")));
        BenchKit::report("search hitting about 1 %, before the stored texts are indexed", {timer.nsecsElapsed() / 1e6});
        BenchKit::report("  longest event-loop stall during that search", {double(stall.longest())});
        std::printf("  (event-loop thread's processor time during the search: %.0f ms)\n", threadCpuMs() - cpu);
    }
    std::printf(
        "  (search hits: %zu, texts still to index: %lld)\n", earlyIds.size(),
        static_cast<long long>(connection->queryValue("SELECT COUNT(*) FROM message_trigrams_stale").get<qint64>()));
    {
        BenchKit::StallMeter stall;
        timer.restart();
        while (connection->queryValue("SELECT EXISTS (SELECT 1 FROM message_trigrams_stale)").get<qint64>()) {
            QEventLoop pause;
            QTimer::singleShot(50, &pause, &QEventLoop::quit);
            pause.exec();
        }
        BenchKit::report("index the stored texts afterwards", {timer.nsecsElapsed() / 1e6});
        BenchKit::report("  longest event-loop stall while indexing", {double(stall.longest())});
    }
    const std::vector<std::string> lateIds = idsOf(run(db.chats().searchChatMessages(bigChat, "zephyrine")));
    std::printf("  (search during indexing answers the same rows as after: %s)\n", earlyIds == lateIds ? "yes" : "NO");
    std::fflush(stdout);
    if (earlyIds != lateIds) throw std::runtime_error("the search during indexing answered other rows");

    BenchKit::measure("newest page (limit 100)", 50, [&] { run(db.chats().getChatMessagesPaginated(bigChat, 100)); });
    const qint64 middleId = connection
                                ->queryValue(
                                    "SELECT id FROM messages WHERE chat_id = ? ORDER BY timestamp, id LIMIT 1 OFFSET ?",
                                    {bigChat, qint64(total / 2 - 1)})
                                .get<qint64>();
    BenchKit::measure("older page (limit 100, sinceId at the 50000th message)", 50,
                      [&] { run(db.chats().getChatMessagesPaginated(bigChat, 100, middleId)); });
    BenchKit::measure("count", 50, [&] { run(db.chats().getChatMessagesCount(bigChat)); });
    std::size_t hits = 0;
    BenchKit::measure("search hitting about 1 %", 5,
                      [&] { hits = run(db.chats().searchChatMessages(bigChat, "zephyrine")).size(); });
    std::printf("  (search hits: %zu)\n", hits);
    BenchKit::measure("search hitting nothing", 5, [&] { run(db.chats().searchChatMessages(bigChat, "qqxyzzy")); });

    const auto newest = run(db.chats().getChatMessagesPaginated(bigChat, 1));
    const QString newestId = QString::fromStdString(newest.front().at("id").get<std::string>());
    std::string streamed;
    BenchKit::measure(
        "streamed content update of the newest message", 2000,
        [&] {
            streamed += "token ";
            run(db.chats().updateChatMessage(bigChat, newestId, Json{{"content", streamed}}));
        },
        true);
    std::size_t chats = 0;
    BenchKit::measure("getChatConfigs (300 chats)", 20, [&] { chats = run(db.chats().getChatConfigs()).size(); });
    std::printf("  (chats listed: %zu)\n", chats);
    if (withIndex) runFacade(bigChat, newestId);
    run(db.close());
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    const QString root = BenchKit::privateHome();
    SecureStore::resetInstance(SecureStore::Mode::Memory); // a benchmark never touches the keyring
    const QStringList args = app.arguments();
    const bool onlyWith = args.contains("--with-index");
    const bool onlyWithout = args.contains("--without-index");
    const qsizetype at = args.indexOf(QStringLiteral("--messages"));
    const int total = at >= 0 && at + 1 < args.size() ? std::max(1000, args.at(at + 1).toInt()) : 100000;
    try {
        if (!onlyWithout) runVariant(root, true, total);
        if (!onlyWith) runVariant(root, false, total);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_chat_db failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
