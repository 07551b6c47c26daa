// What the chat page's background layers cost at 1280 x 800 with 20 bubbles in view: the
// page's paint per frame of a playing 1080p video (mean and p95), one streamed-chunk repaint
// over a picture, and the process's CPU share while the video plays and nothing else changes.
// Needs ffmpeg for the clip. `--messages N` changes the chat's 40 messages.

#include "BenchKit.h"
#include "BenchTask.h"
#include "VideoClips.h"
#include "core/TimeText.h"
#include "core/Uuid.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/chat_page/ChatDetailPage.h"
#include "pages/chat_page/ChatMessageArea.h"
#include "platform/Preferences.h"
#include "platform/SecureStore.h"
#include "services/chat/messages/MessageManager.h"
#include "services/chat/page/ChatConversationEdits.h"
#include "services/database/DbService.h"
#include "services/storage/StorageService.h"
#include "utils/files/PathUtils.h"
#include "widgets/chat/ChatMessageList.h"
#include "widgets/media/BackgroundVideo.h"
#include "widgets/media/ChatBackgroundLayers.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLoggingCategory>
#include <QVideoSink>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <numeric>

using BenchKit::run;

namespace {

// Seeds chats in a private home, opens real chat pages on them and times their repaints from the
// event loop's thread. After main has set up the process-wide services, bench takes its
// measurements in a fixed order: chunk repaints, paints driven by the video sink, then process CPU
// time, which needs the video page of the step before it still open. openPage stores the records
// that a page then loads, and waitUntil keeps events flowing until a page or video reaches the
// wanted state. Without ffmpeg or a clip, only the chunk figure is produced.
void waitUntil(const std::function<bool()> &condition) {
    while (!condition()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void printMeanAndP95(const char *name, std::vector<double> samples) {
    // With no samples the mean would divide by zero and size() - 1 would wrap around.
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    const double mean = std::accumulate(samples.begin(), samples.end(), 0.0) / double(samples.size());
    // For 200 samples the index is 190 in the sorted list, which leaves nine slower samples above
    // it.
    const double p95 = samples[std::min(samples.size() - 1, size_t(double(samples.size()) * 0.95))];
    std::printf("%s: mean %.3f ms, p95 %.3f ms (n=%zu)\n", name, mean, p95, samples.size());
    BenchKit::figure(QString::fromUtf8(name) + QStringLiteral(", p95"), p95);
    std::fflush(stdout);
}

// Stores a chat with its messages, opens a page on it and returns once the page has loaded and
// made its first scroll, so that no loading work falls into a sample. The paths in role choose the
// background layers. The caller deletes the page.
ChatDetailPage *openPage(const Json &role) {
    const QString chatId = uuidV4();
    Json record = {{"id", chatId.toStdString()}, {"title", "Benchmark"}, {"chat_display_ratio", 100}, {"role", role}};
    StorageService storage(Preferences::instance());
    // The save gets its own copy, so whatever it does to its argument, the page opens with the
    // record as built here.
    Json copy = record;
    run(storage.chats().saveChatRecord(copy));
    std::vector<Json> rows;
    // At least one message is written, because bench reads messages().back(). Timestamps rise by
    // one second a row, and roles alternate from "user" at index 0, so with 40 rows the last one,
    // index 39, is an assistant reply.
    for (int i = 0, count = std::max(1, BenchKit::intOption("messages", 40)); i < count; ++i)
        rows.push_back({{"role", i % 2 ? "assistant" : "user"},
                        {"content", "A line of *ordinary* words, " + std::to_string(i)},
                        {"timestamp", TimeText::fromEpochMicros((1700000000LL + i) * 1000000LL).toStdString()},
                        {"uuid", uuidV4().toStdString()}});
    DbService db;
    run(db.chats().saveChatMessages(chatId, std::move(rows)));
    ChatDetailPage *page = ChatDetailPage::open(record);
    page->resize(1280, 800);
    page->show();
    auto *area = page->findChild<ChatMessageArea *>(QStringLiteral("messageArea"));
    waitUntil([&] { return area->initialScrollDone() && !page->isInitialLoading(); });
    return page;
}

void bench(const QString &home) {
    QImage back(1920, 1080, QImage::Format_RGB32);
    back.fill(QColor(40, 70, 120));
    QDir().mkpath(home + QStringLiteral("/bg"));
    back.save(home + QStringLiteral("/bg/back.jpg"), "JPG");

    // One streamed chunk over the picture.
    {
        ChatDetailPage *page = openPage(Json{{"name", "Aria"}, {"background", "rel://bg/back.jpg"}});
        auto manager = page->messageManager();
        const QString id = ChatConversationEdits::messageId(page->messages().back()).value_or(QString());
        // The text starts from the stored content and gains six characters a turn, so the bubble
        // is 1,200 characters longer by the last sample.
        QString text = QString::fromStdString(page->messages().back().at("content").get<std::string>());
        auto *list = page->findChild<ChatMessageList *>(QStringLiteral("chatMessageList"));
        std::vector<double> samples;
        for (int i = 0; i < 200; ++i) {
            text += QStringLiteral(" token");
            // The update runs before the timer starts: a sample holds the list's flush and the
            // paint, not the write.
            run(manager->updateMessageContentById(id, text, false, true));
            QElapsedTimer timer;
            timer.start();
            list->flushPendingUpdates();
            // repaint() paints before it returns, while update() would only queue a paint that the
            // timer could miss.
            page->repaint();
            samples.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        printMeanAndP95("streamed-chunk repaint over a picture, 1280 x 800", std::move(samples));
        delete page;
        // Events still queued after the page is gone run here and not during the next page's
        // measurements.
        QCoreApplication::processEvents();
    }

    if (!TestKit::haveFfmpeg()) {
        std::printf("ffmpeg missing: the video figures are skipped\n");
        return;
    }
    const QString clip = home + QStringLiteral("/v/hd.mp4");
    if (!TestKit::makeClip(clip, QStringLiteral("0x3070c0"), 10.0, QStringLiteral("1920x1080"))) {
        std::printf("the 1080p clip could not be made\n");
        return;
    }
    ChatDetailPage *page = openPage(
        Json{{"name", "Aria"}, {"background", "rel://bg/back.jpg"}, {"standing_video", "rel://v/hd.mp4"}});
    auto *video = page->findChild<BackgroundVideo *>(QStringLiteral("standingVideo"));
    waitUntil([&] { return video->isReady(); });
    auto *sink = video->findChild<QVideoSink *>();
    std::vector<double> samples;
    // With page as the context object, the connection ends when the page is deleted, while the
    // captured samples vector still exists.
    QObject::connect(sink, &QVideoSink::videoFrameChanged, page, [&] {
        // The connection outlives this measurement, so from 200 samples on the slot returns at
        // once and adds no forced repaint to the CPU measurement below.
        if (samples.size() >= 200) return;
        QElapsedTimer timer;
        timer.start();
        page->repaint();
        samples.push_back(double(timer.nsecsElapsed()) / 1e6);
    });
    waitUntil([&] { return samples.size() >= 200; });
    // The vector is copied here, not moved: the slot above still checks its size, and an emptied
    // vector would start the forced repaints again.
    printMeanAndP95("page paint per 1080p video frame, 1280 x 800, 20 bubbles", samples);

    // The CPU share of the playing video alone.
    const std::clock_t cpuStart = std::clock();
    QElapsedTimer wall;
    wall.start();
    while (wall.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // std::clock counts the CPU time of all threads of the process, so the share can pass 100 %: 6
    // s of CPU time in 5 s of wall time gives 120 % of one core.
    const double cpu = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    std::printf("CPU share while the 1080p video plays: %.1f %% of one core\n",
                100.0 * cpu / (double(wall.elapsed()) / 1000));
    BenchKit::figure(QStringLiteral("CPU share while the 1080p video plays"),
                     100.0 * cpu / (double(wall.elapsed()) / 1000), QStringLiteral("percent"));
    delete page;
    QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char **argv) {
    // Qt picks its platform plugin when QApplication is constructed, so this must come first. A
    // value already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    const QString home = BenchKit::privateHome();
    SecureStore::resetInstance(SecureStore::Mode::Memory);
    PathUtils::init();
    GlobalLocalizationService::instance().initialize();
    ChatBackgroundLayers::registerFactory();
    // An exception out of bench gives exit code 1, while a skipped video part returns normally and
    // gives 0.
    try {
        bench(home);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_media_layers failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
