// What a chat's download costs locally: merging 10,000 downloaded messages (half of them
// updates of stored rows, half new) into a chat of 10,000 in one transaction, and reading
// the incremental download's watermark over the 15,000 rows that result. `--messages N` changes
// the 10,000.

#include "BenchKit.h"
#include "BenchTask.h"
#include "services/chat_settings/ChatCloudTransfers.h"
#include "services/database/DbService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <algorithm>
#include <cstdio>

using BenchKit::run;

namespace {

std::string timeAt(int seconds) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "2024-01-%02dT%02d:%02d:%02d.000", 1 + seconds / 86400, (seconds / 3600) % 24,
                  (seconds / 60) % 60, seconds % 60);
    return buf;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\n*.warning=false"));
    BenchKit::privateHome();
    const QString chat = QStringLiteral("bench-chat");
    // The stored chat's length and the download's (half of it updates of stored rows).
    const int count = std::max(2, BenchKit::intOption("messages", 10000));
    const int half = count / 2;

    DbService db;
    std::vector<Json> stored;
    for (int i = 0; i < count; ++i)
        stored.push_back(Json{{"role", i % 2 ? "assistant" : "user"},
                              {"content", "stored message " + std::to_string(i)},
                              {"timestamp", timeAt(i * 2)},
                              {"uuid", "u" + std::to_string(i)}});
    run(db.chats().saveChatMessages(chat, std::move(stored)));

    // Every other stored row comes back changed; the rest of the download is new.
    std::vector<Json> downloaded;
    for (int i = 0; i < count; ++i) {
        const bool update = i < half;
        const int n = update ? i * 2 : count + i;
        downloaded.push_back(Json{{"id", "u" + std::to_string(n)},
                                  {"role", "assistant"},
                                  {"content", "downloaded message " + std::to_string(n)},
                                  {"timestamp", timeAt(n * 2 + 1)},
                                  {"is_deleted", 0},
                                  {"updated_at", timeAt(n * 2 + 1)}});
    }
    QElapsedTimer timer;
    timer.start();
    run(ChatCloudTransfers::mergeDownloaded(chat, std::move(downloaded)));
    const QString n = BenchKit::countText(count);
    std::printf("merge %s downloaded messages (%s updates) into %s: %.1f ms\n", qPrintable(n),
                qPrintable(BenchKit::countText(half)), qPrintable(n), double(timer.nsecsElapsed()) / 1e6);
    BenchKit::figure(QStringLiteral("merge %1 downloaded messages into %1").arg(n), double(timer.nsecsElapsed()) / 1e6);

    BenchKit::measure(QStringLiteral("watermark over %1 rows").arg(BenchKit::countText(count + (count - half))), 50, [&] {
        const auto latest = run(ChatCloudTransfers::latestMessageTime(chat));
        Q_UNUSED(latest);
    });
    return 0;
}
