// The native side of opening a LivePage and of its bridge calls: preparing a 50 KB and a
// 3 MB page (environment with a chat's history, and the injection; the first opening of the
// run apart, it opens the database), and the round trip of 1,000 kvdata_get calls through
// the web-channel object (argument text in, answer text out), without a web view.
// `--small-kb N`, `--large-kb N` and `--calls N` change the sizes.
#include "BenchKit.h"
#include "BenchTask.h"
#include "platform/Preferences.h"
#include "platform/SecureStore.h"
#include "services/livepage/LivePageBridgeObject.h"
#include "services/livepage/LivePageSession.h"
#include "services/storage/StorageService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>

namespace {

// Whole rows are added until the size is reached, so the page ends up larger by less than one row
// plus the closing tags. The text is plain ASCII, so characters and UTF-8 bytes count the same.
QString pageOf(qsizetype bytes) {
    QString html = QStringLiteral("<html><head><title>bench</title></head><body>");
    const QString row = QStringLiteral("<div class=\"row\">A row of the bench page with some text</div>\n");
    while (html.size() < bytes) html += row;
    return html + QStringLiteral("</body></html>");
}

LivePageSession::Inputs inputsOf(const QString &html) {
    LivePageSession::Inputs in;
    in.slug = QStringLiteral("bench");
    in.name = QStringLiteral("Bench");
    in.htmlCode = html;
    in.data = Json{{"title", "Hello"}, {"items", Json::array({1, 2, 3})}};
    // Has to be the id of the record that main() saves, as the chat's history is stored under it.
    in.chatId = QStringLiteral("bench-chat");
    in.chatEnvironment = Json{{"role", Json{{"name", "R"}, {"avatar", "file:///a.png"}}}, {"mask", nullptr}};
    in.seedColor = 0xFFD4AF37;
    return in;
}

// The clock covers building the inputs, the session's constructor and prepare(). The session is
// destroyed only after the return value is computed, so its teardown does not count.
double prepareMs(const QString &html) {
    QElapsedTimer clock;
    clock.start();
    LivePageSession session(inputsOf(html));
    BenchKit::run(session.prepare());
    return double(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    BenchKit::privateHome();
    SecureStore::resetInstance(SecureStore::Mode::Memory);
    {
        // The block destroys this storage object once the chat and the variables are saved, so it
        // is not alive beside the sessions measured below.
        StorageService storage(Preferences::instance());
        Json record = Json{{"id", "bench-chat"}, {"title", "t"}, {"messages", Json::array()}};
        BenchKit::run(storage.chats().saveChatRecord(record));
        // Even numbers are the user's messages, odd ones the assistant's. The number is also the
        // timestamp's seconds, padded to two digits (7 gives 00:00:07.000), so the count must stay
        // at 60 or below.
        for (int i = 0; i < 50; ++i)
            BenchKit::run(storage.chats().appendChatMessage(
                QStringLiteral("bench-chat"),
                Json{{"id", "m" + std::to_string(i)},
                     {"role", i % 2 ? "assistant" : "user"},
                     {"content", "message text " + std::to_string(i)},
                     {"timestamp", "2024-01-01T00:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".000"}}));
        BenchKit::run(storage.livePages().saveLivePageEnvVariables(Json{{"a", "42"}, {"b", "#FF0000"}}));
    }

    const int smallKb = std::max(1, BenchKit::intOption("small-kb", 50));
    const int largeKb = std::max(1, BenchKit::intOption("large-kb", 3 * 1024));
    const QString small = pageOf(smallKb * 1024);
    const QString large = pageOf(largeKb * 1024);
    // Only whole megabytes are named in MB: 3072 gives "3 MB", 1536 stays "1536 KB".
    auto sizeText = [](int kb) {
        return kb % 1024 == 0 ? QStringLiteral("%1 MB").arg(kb / 1024) : QStringLiteral("%1 KB").arg(kb);
    };
    // Must stay ahead of the loops below: the process's first preparation carries one-time costs
    // that would distort the median of the repeated runs.
    BenchKit::report(QStringLiteral("livepage first preparation (%1)").arg(sizeText(smallKb)), {prepareMs(small)});
    std::vector<double> smallRuns, largeRuns;
    for (int i = 0; i < 20; ++i) smallRuns.push_back(prepareMs(small));
    for (int i = 0; i < 10; ++i) largeRuns.push_back(prepareMs(large));
    BenchKit::report(QStringLiteral("livepage preparation %1").arg(sizeText(smallKb)), smallRuns);
    BenchKit::report(QStringLiteral("livepage preparation %1").arg(sizeText(largeKb)), largeRuns);

    LivePageSession session(inputsOf(small));
    BenchKit::run(session.prepare());
    LivePageBridgeObject *channel = session.channelObject();
    // Stores the value under the key that the loop reads, so that the timed calls ask for an entry
    // that was set.
    BenchKit::run(session.call(QStringLiteral("kvdata_set"), Json::array({"k", "value"})));
    int answered = 0;
    // The answer's id and text are ignored. Counting is enough because the loop sends the next
    // call only after the previous one was answered.
    QObject::connect(channel, &LivePageBridgeObject::answered, [&answered](int, const QString &) { ++answered; });
    std::vector<double> trips;
    QElapsedTimer clock;
    const int calls = std::max(1, BenchKit::intOption("calls", 1000));
    for (int i = 0; i < calls; ++i) {
        clock.restart();
        // The count is taken before invoke(), so an answer that arrives during the call itself is
        // noticed as well and the wait ends at once.
        const int before = answered;
        channel->invoke(i, QStringLiteral("kvdata_get"), QStringLiteral(R"(["k","livepage"])"));
        while (answered == before) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        trips.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    BenchKit::report(QStringLiteral("livepage kvdata_get round trip"), trips, true);
    return 0;
}
