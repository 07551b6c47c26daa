// What a streamed reply costs through the message manager: a chat of 10,000 messages, 2,000
// content-only updates of the newest message with a window of 1 page and of 50 pages, and
// one addMessage (which reloads the window) for comparison. Prints mean and p99 per write.
// `--messages N` and `--writes N` change the sizes.

#include "BenchKit.h"
#include "BenchTask.h"
#include "core/TimeText.h"
#include "core/Uuid.h"
#include "platform/Preferences.h"
#include "platform/SecureStore.h"
#include "services/chat/messages/MessageManager.h"
#include "services/database/DbService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <numeric>

using BenchKit::run;

namespace {

// Times single writes through MessageManager on one chat. bench first stores the chat and its
// messages through DbService, then gets the manager, loads a window and streams into the newest
// message; it then widens the window and streams into the same message again. streamInto times
// each write on its own and hands the samples to printMeanAndP99. The steps depend on their order,
// because each one works on the window that the step before it left loaded.
void printMeanAndP99(const char *name, std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const double mean = std::accumulate(samples.begin(), samples.end(), 0.0) / double(samples.size());
    // Needs at least one sample, since size() - 1 would wrap on an empty vector; streamInto makes
    // sure of it by doing at least one write. For 2,000 samples the index is 1,980, with 19 slower
    // ones above it.
    const double p99 = samples[std::min(samples.size() - 1, size_t(double(samples.size()) * 0.99))];
    std::printf("%s: mean %.3f ms, p99 %.3f ms (n=%zu)\n", name, mean, p99, samples.size());
    BenchKit::figure(QString::fromUtf8(name) + QStringLiteral(", mean"), mean);
    std::fflush(stdout);
}

void streamInto(MessageManager &manager, const QString &messageId, const char *name) {
    const int writes = std::max(1, BenchKit::intOption("writes", 2000));
    std::vector<double> samples;
    samples.reserve(size_t(writes));
    // Starts empty in each call, so the first write replaces the message's old content and both
    // window sizes receive the same texts. Write n carries 6n characters, which makes 12,000 in
    // the 2,000th.
    QString text;
    for (int i = 0; i < writes; ++i) {
        text += QStringLiteral("token ");
        // The timer starts after the text has grown, so building the string is not counted.
        QElapsedTimer timer;
        timer.start();
        run(manager.updateMessageContentById(messageId, text, true, false));
        samples.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    printMeanAndP99(name, std::move(samples));
}

void bench() {
    const QString chatId = uuidV4();
    DbService db;
    run(db.chats().saveChatMetaDataFromRecord(Json{{"id", chatId.toStdString()}, {"title", "Benchmark"}}));
    std::vector<Json> messages;
    const int count = std::max(1, BenchKit::intOption("messages", 10000));
    messages.reserve(size_t(count));
    // Timestamps rise by one second a message, so the last one built is also the newest.
    for (int i = 0; i < count; ++i) {
        messages.push_back({{"role", i % 2 ? "assistant" : "user"},
                            {"content", "message " + std::to_string(i) + " with some ordinary words in it"},
                            {"timestamp", TimeText::fromEpochMicros((1710000000LL + i) * 1000000LL).toStdString()},
                            {"uuid", uuidV4().toStdString()}});
    }
    run(db.chats().saveChatMessages(chatId, std::move(messages)));

    auto manager = MessageManager::instance(chatId);
    // Counts the calls that bring a non-empty list, not the messages in them: the comparison adds
    // 0 or 1.
    std::size_t notified = 0;
    auto listening = manager->listen({[&](const std::vector<Json> &list) { notified += list.size() > 0; }, {}, {}});
    run(manager->refreshMessages());
    // The rows were built with a uuid but no id, so the id that the updates need is read back from
    // the loaded window.
    const QString newest = QString::fromStdString(manager->messages().back().at("id").get<std::string>());
    std::printf("window %zu messages (loadedPages %d)\n", manager->messages().size(), manager->loadedPages());
    streamInto(*manager, newest, "streamed write, loadedPages 1");

    while (manager->loadedPages() < 50) run(manager->loadMoreMessages());
    std::printf("window %zu messages (loadedPages %d)\n", manager->messages().size(), manager->loadedPages());
    streamInto(*manager, newest, "streamed write, loadedPages 50");

    QElapsedTimer timer;
    timer.start();
    // The timestamp lies after those of the seeded messages, which start at 1710000000 and end
    // 9,999 seconds later by default, so this message becomes the newest.
    run(manager->addMessage(Json{{"role", "user"},
                                 {"content", "one more"},
                                 {"timestamp", TimeText::fromEpochMicros(1720000000LL * 1000000LL).toStdString()}}));
    std::printf("addMessage, loadedPages 50 (reloads the window): %.3f ms\n", double(timer.nsecsElapsed()) / 1e6);
    BenchKit::figure(QStringLiteral("addMessage, loadedPages 50"), double(timer.nsecsElapsed()) / 1e6);
    std::printf("(notifications: %zu)\n", notified);
    // The listener goes first, since its lambda writes to the local counter. The manager's
    // instance is released next, and the database is closed last.
    listening.reset();
    MessageManager::releaseInstance(chatId);
    run(db.close());
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    BenchKit::privateHome();
    SecureStore::resetInstance(SecureStore::Mode::Memory); // a benchmark never touches the keyring
    try {
        bench();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_message_stream_write failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
